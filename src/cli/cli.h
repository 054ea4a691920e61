// The command: reads the arguments, sets up logging and settings, then prints
// a report or formats every named .sql file in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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
/// order. A folder that cannot be listed is logged and contributes nothing. A
/// symbolic link inside is followed only when it leads inside `folder`; one
/// that leads outside is logged and skipped.
std::vector<std::filesystem::path> get_scripts(std::filesystem::path folder);

/// What the formatting phase does with each file.
enum class Mode : std::uint8_t {
  write,  ///< rewrite it in place
  check,  ///< write nothing; name each file that would change
  diff,   ///< write nothing; print the diff of each file that would change
};

/// How the files of a formatting phase fared.
struct Tally {
  std::size_t changed = 0;    ///< formatted, or (check, diff) would be
  std::size_t unchanged = 0;  ///< check, diff: formatted already
  std::size_t failed = 0;
};

/// Formats the files of the folder set and the file set on the worker pool,
/// printing one line per file (write, check) or one diff per changed file;
/// in check and diff mode a summary line follows. With `ranges`, only the
/// statements that touch those lines are formatted in each file.
Tally format_scripts(const settings::Settings& settings,
                     const std::unordered_set<std::string>& folders,
                     const std::unordered_set<std::string>& files, Mode mode = Mode::write,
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
};

/// Why format_text gave no text.
struct TextError {
  bool settings_refused = false;  ///< the settings were refused, not the text
  std::string message;
  /// A refused text's place (from 1, columns in code points); 0 when none.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  /// The message with its place, as a run prints it.
  std::string text;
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
