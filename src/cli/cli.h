// The command: reads the arguments, sets up logging and settings, then prints
// a report or formats every named .sql file in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "src/settings/settings.h"

namespace quorlin::cli {

/// One run of the command with its argument list (without the program name).
/// Prints everything the user learns and returns the exit status: 0 when the
/// run did what it was asked, 1 when the set-up failed, the settings were
/// refused, a file failed, or (with --check or --diff) a file would change.
/// Only an internal failure (a bug, out of memory) escapes as an exception.
int main(std::vector<std::string> args);

/// The .sql files of `folder` and, recursively, of its subfolders, in listing
/// order. A folder that cannot be listed is logged and contributes nothing.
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
/// in check and diff mode a summary line follows.
Tally format_scripts(const Settings& settings, const std::unordered_set<std::string>& folders,
                     const std::unordered_set<std::string>& files, Mode mode = Mode::write);

}  // namespace quorlin::cli
