// The command: reads the arguments, sets up logging and settings, then prints
// a report or formats every named .sql file in parallel.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "src/settings/settings.h"

namespace quorlin::cli {

/// One run of the command with its argument list (without the program name).
/// An argument is the bytes the user gave: a path is opened by them, while
/// messages show its display text and option values are read as theirs.
/// A standard stream that is closed gets /dev/null in its place first.
/// Prints everything the user learns; never reports to the caller. Only an
/// internal failure (a bug, out of memory) escapes as an exception.
void main(std::vector<std::string> args);

/// The .sql files of `folder` and, recursively, of its subfolders, in listing
/// order. A folder that cannot be listed is logged and contributes nothing. A
/// symbolic link inside is followed only when it leads inside `folder`; one
/// that leads outside is logged and skipped.
std::vector<std::filesystem::path> get_scripts(std::filesystem::path folder);

/// Formats the files of the folder set and the file set on the worker pool,
/// printing one line per file.
void format_scripts(const Settings& settings, const std::unordered_set<std::string>& folders,
                    const std::unordered_set<std::string>& files);

}  // namespace quorlin::cli
