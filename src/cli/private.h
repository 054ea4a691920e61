// Pieces of the command shared by its source files; not part of its interface.
#pragma once

#include <string>
#include <string_view>

#include "src/cli/cli.h"

namespace quorlin::cli::detail {

/// Writes `text` to standard output as one piece: one write(2) on the file
/// descriptor, under a lock so that a rare partial write is completed before
/// any other message starts. Errors of the stream are ignored.
void print_out(std::string_view text);

/// The same for standard error.
void print_err(std::string_view text);

/// The usage text, with its final line end.
std::string_view usage_text();

/// The settings help text, with its final line end.
std::string_view settings_help_text();

/// The unified diff (the format of `diff -u`, three lines of context, both
/// headers naming `path`) that turns `before` into `after`; empty when they
/// are equal. A last line without a line end is marked as `diff` marks it.
std::string unified_diff(std::string_view before, std::string_view after, std::string_view path);

/// Formats standard input to its end and writes the result to standard
/// output (write mode), nothing (check mode) or its diff (diff mode). An
/// error is printed and logged, and nothing goes to standard output. Returns
/// the run's exit status: 0, or 1 after an error or, in check and diff mode,
/// when the text would change.
int format_pipe(const settings::Settings& settings, Mode mode);

/// Whether a path or file name names a SQL file: it ends in ".sql".
inline bool ends_with_sql(std::string_view name) {
  return name.size() >= 4 && name.ends_with(".sql");
}

/// "\nParsed paths :\nLogs path : <logs>\nSettings path : <settings>\n\n".
std::string status_report(std::string_view logs_path, std::string_view settings_path);

}  // namespace quorlin::cli::detail
