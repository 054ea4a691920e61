// The command: reads the arguments, sets up logging and settings, then prints
// a report or formats every named .sql file in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/formater/formater.h"
#include "src/settings/settings.h"

namespace quorlin::cli {

/// One run of the command with its argument list (without the program name).
/// An argument is the bytes the user gave: a path is opened by them, while
/// messages show its display text and option values are read as theirs.
/// A standard stream that is closed gets /dev/null in its place first.
/// Prints everything the user learns and returns the exit status: 0 when the
/// run did what it was asked, 1 when the set-up failed, the settings were
/// refused, a file failed, or (with --check or --diff) a file would change.
/// Only an internal failure (a bug, out of memory) escapes as an exception.
int main(std::vector<std::string> args);

/// The .sql files of `folder` and, recursively, of its subfolders, in listing
/// order. A folder that cannot be listed gets an error line ("ERROR : MESSAGE
/// with the folder : PATH", printed and logged) and contributes nothing. A
/// symbolic link inside is followed only when it leads inside `folder` (and,
/// to a file, when that file's own name ends in ".sql"); any other is logged
/// and skipped. The folders are reached by descriptors from `folder`, by
/// their real names (see file_safety::FolderOpener).
std::vector<std::filesystem::path> get_scripts(std::filesystem::path folder);

namespace ignore {
class SearchFilter;
struct PatternList;
}  // namespace ignore

/// What the settings choose by path: the files that `exclude` and
/// `respect_gitignore` leave out, and the database of each file by
/// `databases`. Patterns (.gitignore syntax) are matched against paths
/// relative to `root`, the folder that holds the settings file. Holds
/// `settings` by reference.
class PathRules {
 public:
  PathRules(const settings::Settings& settings, const std::filesystem::path& root);
  ~PathRules();
  PathRules(const PathRules&) = delete;
  PathRules& operator=(const PathRules&) = delete;

  /// The settings to format the file at `path` with (relative to the current
  /// folder, or absolute): those of the first `databases` pattern that
  /// matches it (the settings with that database), else the settings
  /// themselves. The reference lives as long as this object.
  const settings::Settings& rules_for_path(const std::filesystem::path& path) const;

  /// Whether a path named on the command line is left out: only with
  /// force_exclude, when `exclude` or (with respect_gitignore) git leaves
  /// out it or a folder above it.
  bool leaves_out_named(const std::filesystem::path& path, bool is_folder) const;

  /// The filter that a search of the named `folder` asks for each entry;
  /// null when neither `exclude` nor `respect_gitignore` is set.
  std::unique_ptr<ignore::SearchFilter> search_filter(const std::filesystem::path& folder) const;

 private:
  // `path` relative to the root ("" for the root itself, '/'-separated), or
  // nullopt when it lies elsewhere.
  std::optional<std::string> below_root(const std::filesystem::path& path) const;

  const settings::Settings& settings_;
  std::filesystem::path root_;
  std::unique_ptr<ignore::PatternList> exclude_;
  // Per `databases` member: its pattern, and the settings with its database.
  std::vector<std::pair<std::unique_ptr<ignore::PatternList>, settings::Settings>> databases_;
};

/// What the formatting phase does with each file.
enum class Mode : std::uint8_t {
  write,  ///< rewrite it in place
  check,  ///< write nothing; name each file that would change
  diff,   ///< write nothing; print the diff of each file that would change
};

/// How a run reports on its files (--output_format).
enum class OutputFormat : std::uint8_t {
  text,    ///< a line per file for a person (the default)
  github,  ///< GitHub Actions workflow commands
  json,    ///< one JSON document
};

/// How a formatting phase reports, and where the paths it names start from.
struct Output {
  OutputFormat format = OutputFormat::text;
  /// The folder the run started in (absolute): diff headers and the github
  /// and json reports name paths relative to it. Empty: the current folder.
  std::string start_folder;
};

/// How the files of a formatting phase fared.
struct Tally {
  std::size_t changed = 0;    ///< formatted, or (check, diff) would be
  std::size_t unchanged = 0;  ///< check, diff: formatted already
  std::size_t failed = 0;
};

/// Formats the files of the folder set and the file set on the worker pool,
/// reporting on each file in `output`'s format (text: one line per file in
/// write and check mode, one diff per changed file in diff mode, and in
/// check and diff mode a summary line at the end). With `rules`, the
/// searches and the named paths leave out what they say, and each file is
/// formatted with the settings they choose for it. With `ranges`, only the
/// statements that touch those lines are formatted in each file.
Tally format_scripts(const settings::Settings& settings,
                     const std::unordered_set<std::string>& folders,
                     const std::unordered_set<std::string>& files, Mode mode = Mode::write,
                     const Output& output = {}, const PathRules* rules = nullptr,
                     std::span<const formater::LineRange> ranges = {});

/// A value of a settings mapping, as the settings store reads it.
using SettingsValue = quorlin::settings::SettingsValue;

/// Where format_text takes its settings from.
struct TextSettings {
  enum class Source : std::uint8_t {
    defaults,  ///< the default settings
    file,      ///< `path`: a settings file, or a folder holding settings.json
    members,   ///< `members`: the members of a mapping, checked as the file's
  };
  Source source = Source::defaults;
  std::string path;
  std::vector<std::pair<std::string, SettingsValue>> members;
  /// The path of the file that the text is of (relative to the current
  /// folder, or absolute), when given: `databases` chooses the database by
  /// its place below the settings file's folder (the current folder for a
  /// mapping).
  std::optional<std::string> file_path;
};

/// Why format_text gave no text: the formatter's record of a refused text
/// (its message, its place from 1 with columns in code points, 0 when none;
/// text() as a run prints it), or the settings' refusal as a message alone.
struct TextError : common::ErrorRecord {
  bool settings_refused = false;  ///< the settings were refused, not the text
};

/// Formats `text` in memory with the settings of `request`, read and
/// completed as a run reads them but in memory only: nothing is created,
/// written, logged or printed. Safe to call from many threads at once.
common::Result<std::string, TextError> format_text(std::string_view text,
                                                   const TextSettings& request);

/// format_text() into `storage`, whose content it replaces and whose storage
/// it reuses (see formater::format_text_into); the view is into `storage`.
common::Result<std::string_view, TextError> format_text(std::string_view text,
                                                        const TextSettings& request,
                                                        std::string& storage);

/// Gives back the memory of `storage` kept from call to call when it passes
/// 32 MiB, so that a thread holds no more than that between texts.
void trim_kept_storage(std::string& storage);

}  // namespace quorlin::cli
