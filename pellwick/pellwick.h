// pellwick: a small logging library. `logs` writes dated error entries to
// logs.txt in the log folder; `utils` holds the time stamp, the limit parsers
// and the packing of old logs into ZIP archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/common.h"

namespace pellwick {

namespace utils {

/// The current local date and time, "%Y-%m-%d %H:%M:%S".
std::string get_time();

/// A size such as "1MB" or " 1 mib " in bytes, or nullopt when invalid.
std::optional<std::uint64_t> parse_file_size(std::string_view text);

/// A duration such as "7days" or "90m" in seconds, or nullopt when invalid.
std::optional<std::uint64_t> parse_duration(std::string_view text);

/// Packs `file` into a new archive "<get_time()>.zip" in `folder`, then
/// deletes `file`. The error of the step that failed comes back.
quorlin::Status compress_to_zip(const std::filesystem::path& file,
                                const std::filesystem::path& folder);

}  // namespace utils

namespace logs {

/// $PELLWICK_DIR/logs.txt, or "logs.txt" when the variable is missing.
std::filesystem::path get_log_path();

/// Appends `line` unchanged to the log file. Never fails towards the caller;
/// when the file cannot be opened, one line goes to standard output.
void write_log(std::string line);

/// Creates the log folder, checks the two limits, publishes the folder in
/// PELLWICK_DIR and tidies the folder. Returns the error text on failure.
quorlin::Status init(std::string folder, std::string file_size, std::string duration);

/// Builds "[time] [ERROR] [source_tag] : message\n" and writes it. Called
/// through PELLWICK_LOG_ERROR, which fixes the source tag at the call site.
void log_error_at(std::string_view source_tag, std::string_view message);

}  // namespace logs

}  // namespace pellwick

#define PELLWICK_STRINGIFY_INNER(x) #x
#define PELLWICK_STRINGIFY(x) PELLWICK_STRINGIFY_INNER(x)

/// Logs `message` as an error entry tagged with this call site's source path
/// (relative to the project root) and line.
#define PELLWICK_LOG_ERROR(message) \
  ::pellwick::logs::log_error_at(__FILE__ ":" PELLWICK_STRINGIFY(__LINE__), (message))
