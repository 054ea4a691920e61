// Pieces of the command shared by its source files; not part of its interface.
#pragma once

#include <string>
#include <string_view>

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

/// "\nParsed paths :\nLogs path : <logs>\nSettings path : <settings>\n\n".
std::string status_report(std::string_view logs_path, std::string_view settings_path);

}  // namespace quorlin::cli::detail
