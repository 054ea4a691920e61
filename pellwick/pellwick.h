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

/// Packs `file` into a new archive "<get_time()>.zip" in `folder` (or
/// "<get_time()> (1).zip", "(2)"... when the name is taken: no file is ever
/// overwritten), then deletes `file`. The archive holds one Deflate entry
/// named after the file, stamped with the packing moment in UTC. The error
/// of the step that failed comes back; after a failure `file` is still there
/// and no archive of it remains. Files of 4 GiB or more cannot be packed,
/// nor is a symbolic link: `file` must be the log itself (ELOOP otherwise).
common::Status compress_to_zip(const std::filesystem::path& file,
                               const std::filesystem::path& folder);

}  // namespace utils

namespace logs {

/// <folder>/logs.txt of the innermost RunFolder alive on this thread; else
/// $PELLWICK_DIR/logs.txt, or "logs.txt" (relative to the current folder)
/// when the variable is missing or not valid UTF-8. Computed anew each call.
std::filesystem::path get_log_path();

/// Sends the entries written on this thread while it lives to
/// `folder`/logs.txt, whatever PELLWICK_DIR says: several runs in one
/// process, each with its own folder, then log into their own folders. A
/// run keeps one on its own thread and one in each task it gives to workers.
/// They nest; each must be destroyed on the thread that made it, in reverse
/// order. The text `folder` must outlive it.
class RunFolder {
 public:
  explicit RunFolder(std::string_view folder);
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();

 private:
  std::string_view folder_;
  const RunFolder* outer_;

  friend std::filesystem::path get_log_path();
};

/// Appends `line` unchanged to the log file, never through a symbolic link.
/// Never fails towards the caller; when the file cannot be opened (a link
/// in its place among the causes), one line goes to standard output.
void write_log(std::string line);

/// Creates the log folder (with its parents), checks the two limits, sets
/// PELLWICK_DIR to `folder` as given and tidies the folder on the worker
/// pool: "logs.txt" is packed once it has `file_size` bytes, and the
/// archives made of it ("<get_time()>.zip", "<get_time()> (N).zip") are
/// deleted once older than `duration`; other files, and symbolic links of
/// any name, are never touched. A symbolic link named "logs.txt" in the
/// folder fails the call before anything is done
/// (Failure::own_file_is_link, then " : " and its path). Returns the error
/// text on failure (the paths in it escaped as common::append_escaped
/// escapes); problems with single entries are never reported. With
/// `created`, whether this call created the folder is stored there.
common::Status init(std::string folder, std::string file_size, std::string duration,
                    bool* created = nullptr);

/// Builds "[time] [ERROR] [source_tag] : message\n", the message's control
/// characters escaped (common::append_escaped) so that the entry is one
/// line, and writes it. Called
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
