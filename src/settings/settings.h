// The settings store: the settings record, the JSON settings file and where it
// lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/common.h"

namespace quorlin::settings {

/// Hash for texts that also looks up string_views without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

/// A set of texts with exact, byte-for-byte membership.
using KeywordSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

/// Every formatting choice of one run. Fields are in declaration order, which
/// is also the key order of the settings file: the fourteen members that every
/// file holds, then the opt-in ones, which a file holds only when its user
/// wrote them.
struct Settings {
  std::string database = "generic";
  std::string keywords_case = "uppercase";
  /// "tab1"-style file form in a default-constructed record; the indentation
  /// unit itself (tabs only or spaces only, maybe empty) in a loaded one.
  std::string tabulation_format = "tab1";
  bool linebreak_after_comma = true;
  bool linebreak_after_lparenthesis = true;
  bool linebreak_after_lbrace = true;
  bool linebreak_after_lbracket = false;
  bool linebreak_after_semicolon = true;
  KeywordSet linebreak_after_keywords{"SELECT", "FROM", "WHERE"};
  KeywordSet linebreak_before_keywords;
  bool indentation_parenthesis = true;
  bool indentation_braces = true;
  bool indentation_brackets = false;
  bool indentation_clauses = true;
  /// The input's spaces and tabs at the start of a line are dropped and the
  /// line's first token gets the indentation of its level, so that
  /// formatting a formatted text changes nothing.
  bool stable_indentation = false;
  /// One empty line is kept where the input has one or more.
  bool keep_blank_lines = false;
  /// The width of the width-aware layout (40 to 1000); 0 when not given,
  /// which leaves the layout above.
  std::uint32_t line_length = 0;
  /// Whether the settings file gave the opt-in member of the same name: a
  /// rewrite of the file keeps exactly those it had.
  bool stable_indentation_given = false;
  bool keep_blank_lines_given = false;
  bool line_length_given = false;
  /// Which files a run leaves out and the database by path: opt-in members
  /// that hold a value only when the settings file gave them. Patterns are in
  /// .gitignore syntax, matched against paths relative to the folder that
  /// holds the settings file; `databases` maps patterns to database names in
  /// file order.
  std::optional<std::vector<std::string>> exclude;
  std::optional<bool> respect_gitignore;
  std::optional<bool> force_exclude;
  std::optional<std::vector<std::pair<std::string, std::string>>> databases;
};

/// `Settings { database: "generic", keywords_case: …, … }`: texts quoted with
/// control characters escaped, booleans as true/false, sets as {"A", "B"}.
std::string debug_string(const Settings& settings);

/// A settings record and where it came from.
struct SavedSettings {
  Settings settings;
  /// The settings file's path as display text, or "Invalid : " + the quoted
  /// path that was asked for after a failed load (a text to show: `loaded`
  /// tells which).
  std::string settings_path;
  /// Whether this run created the folder that holds the settings file.
  bool created_folder = false;
  /// Whether the settings were found, created or loaded; false when the load
  /// failed and `settings` holds the defaults that replace them.
  bool loaded = false;

  /// Finds, creates or loads the settings. Never fails: every failure is
  /// logged and replaced by the default record with a one-tab unit.
  static SavedSettings main(std::optional<std::string> requested);

  /// Loads a settings file (or the settings.json of a folder). nullopt after a
  /// failure, whose cause has been logged.
  static std::optional<SavedSettings> from(const std::filesystem::path& path);

  /// Prepares a settings folder (the current directory's "quorlin" when no
  /// folder is given) and loads or creates its settings.json. nullopt after a
  /// failure, whose cause has been logged.
  static std::optional<SavedSettings> init(std::optional<std::filesystem::path> folder);
};

/// The one-line JSON text of a record (no line end): the fourteen members,
/// then each opt-in member that the record says was given.
std::string settings_to_json(const Settings& settings);

/// The failures of the settings reader and its checks: the code of an
/// error record of domain settings. The JSON reader's come first, in the
/// order of their texts (failure_text).
enum class SettingsFailure : std::uint8_t {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  expected_double_quote,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character,
  key_must_be_a_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  invalid_type,      ///< a value of another JSON type than the member's
  invalid_value,     ///< a number out of the member's bounds
  duplicate_field,   ///< a member given twice
  unsupported_case,  ///< a keywords_case that is none of its four values
  count,
};

/// The fixed text of `failure`: the whole message, or its opening where the
/// message goes on with what was read ("invalid type: " then the value
/// found and the type wanted).
std::string_view failure_text(SettingsFailure failure);

/// Reads a settings file's text into a record (file form of
/// tabulation_format). The error is the reader's record: its code (domain
/// settings; Failure::invalid_utf8 of domain common for a text that is not
/// UTF-8), its message and its place (line from 1, column in bytes of the
/// line, 0 when none), which text() adds as " at line L column C".
common::Result<Settings, common::ErrorRecord> read_settings_json(std::string_view text);

/// Reads a settings file's text into a record (file form of
/// tabulation_format). The error is the text of read_settings_json's record:
/// "<message> at line L column C".
common::Result<Settings> settings_from_json(std::string_view text);

/// A value of a settings mapping given in memory (the mapping a Python caller
/// passes), as far as the checks of the file need to see it.
struct SettingsValue {
  enum class Kind : std::uint8_t { null, boolean, integer, floating, text, sequence, map };
  Kind kind = Kind::null;
  bool boolean = false;
  /// text: the string (UTF-8); integer: its decimal digits.
  std::string text;
  double floating = 0;
  /// sequence: its items (the items of a nested sequence are not kept);
  /// map: its values, whose keys are in `keys`, in the same order.
  std::vector<SettingsValue> items;
  std::vector<std::string> keys;
};

/// Reads the members of a settings mapping into a record by the keys, types
/// and messages of the settings file (without a position): an unknown key is
/// skipped, a missing one keeps its default, a value of the wrong type is
/// "invalid type: <found>, expected <wanted>". tabulation_format stays in file
/// form.
common::Result<Settings> settings_from_values(
    const std::vector<std::pair<std::string, SettingsValue>>& members);

/// The checks and completions of a record read from a file or a mapping, made
/// in memory and logged nowhere: keywords_case must be one of its four values
/// ("Unsupported case : '<value>'"), the clause keywords are added when
/// indentation_clauses is on, and tabulation_format becomes the indentation
/// unit (one tab for an unsupported format).
common::Result<Settings> complete_in_memory(Settings read);

/// The settings file at `path` (or the settings.json of a folder) read and
/// completed in memory: nothing is created, written or logged. The error is
/// the text of the I/O error or the reader's message.
common::Result<Settings> read_settings_file(const std::filesystem::path& path);

/// The settings file that serves a file of `folder`: quorlin/settings.json in
/// `folder` (made absolute) or in the nearest of its parents that has one as
/// a regular file (links followed), up to the root; nullopt when none has.
/// Reads, creates and logs nothing.
std::optional<std::filesystem::path> nearest_settings_file(const std::filesystem::path& folder);

/// Writes the JSON text of `settings` to `path` (or to settings.json inside it
/// when it is a folder), keeping the old file whole until the new text is
/// complete. Returns the written file's path as display text, or the error
/// text. Logs nothing.
common::Result<std::string> write_settings(const std::filesystem::path& path,
                                           const Settings& settings);

/// The indentation unit for a tabulation format ("tab2" gives two tabs). An
/// unsupported value is logged and gives one tab. Never fails.
std::string parse_tabulation_format(std::string_view value);

/// The indentation unit for a tabulation format, or nullopt for an
/// unsupported one. Logs nothing.
std::optional<std::string> indentation_unit(std::string_view value);

/// The settings file that SavedSettings::main finds by itself for
/// `requested`: with nothing requested the default folder's settings.json,
/// with a folder (or a path that does not exist yet) the settings.json in
/// it; nullopt when `requested` names a file (the user's choice, followed
/// wherever it leads) or the current folder is unknown. SavedSettings::main
/// never reads or writes this file, nor uses the default folder, through a
/// symbolic link: it logs Failure::own_file_is_link and falls back instead.
std::optional<std::filesystem::path> found_settings_file(
    const std::optional<std::string>& requested);

/// Whose a folder is, as far as its .gitignore goes.
enum class FolderOwner : std::uint8_t {
  user,     ///< a folder quorlin found: git's view of it is the user's to choose
  quorlin,  ///< the default folder, or one that this run created
};

/// Writes a .gitignore holding "*" into a folder of quorlin's (or at `path`
/// itself when it is no folder). A .gitignore holding "*" already is left
/// as it is. A user's folder gets none: its own .gitignore, or the lack of
/// one, is left alone, and one log line says so. Returns the error text on
/// failure.
common::Status write_gitignore(const std::filesystem::path& path, FolderOwner owner);

/// The quoted form of a path: double quotes, backslash before '"' and '\',
/// \t \r \n \0, other non-printable characters as \u{hex}.
std::string quoted_path(std::string_view path);

}  // namespace quorlin::settings
