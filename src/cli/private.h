// Pieces of the command shared by its source files; not part of its interface.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "src/cli/cli.h"
#include "src/formater/formater.h"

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

/// What the pipe names its text and how much of it it formats.
struct PipeRequest {
  /// The text's name in messages and diff headers.
  std::string_view name = "-";
  /// Only the statements that touch these lines are formatted; all when empty.
  std::span<const formater::LineRange> ranges;
  /// Errors are logged as well as printed.
  bool log = true;
};

/// Formats standard input to its end and writes the result to standard
/// output (write mode), nothing (check mode) or its diff (diff mode). An
/// error is printed (and logged when `request` says so), and nothing goes to
/// standard output. Returns the run's exit status: 0, or 1 after an error or,
/// in check and diff mode, when the text would change.
int format_pipe(const settings::Settings& settings, Mode mode, const PipeRequest& request);

/// format_pipe() for standard input that stands for the file `name`: its
/// settings are `settings_path` when given, else the nearest
/// quorlin/settings.json above `name`'s folder, else the defaults, read in
/// memory; nothing is created, written or logged.
int format_named_pipe(const std::string& name, const std::string& settings_path, Mode mode,
                      std::span<const formater::LineRange> ranges);

/// "\nParsed paths :\nLogs path : <logs>\nSettings path : <settings>\n\n".
std::string status_report(std::string_view logs_path, std::string_view settings_path);

}  // namespace quorlin::cli::detail
