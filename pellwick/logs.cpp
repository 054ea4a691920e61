#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "file_safety/file_safety.h"
#include "pellwick/pellwick.h"
#include "worker_pool/worker_pool.h"

namespace pellwick::logs {

namespace {

// The name of an error's kind, so that the "cannot write log" line says what
// went wrong in a word as well as in the system's own message.
std::string_view error_kind_name(int errnum) {
  switch (errnum) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ENOSPC:
      return "StorageFull";
    case EDQUOT:
      return "FilesystemQuotaExceeded";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case ELOOP:
      return "FilesystemLoop";
    case EMFILE:
    case ENFILE:
      return "TooManyOpenFiles";
    case ENOMEM:
      return "OutOfMemory";
    case EINTR:
      return "Interrupted";
    case EINVAL:
      return "InvalidInput";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EBUSY:
      return "ResourceBusy";
    case EFBIG:
      return "FileTooLarge";
    case EIO:
      return "Io";
    case EAGAIN:
      return "WouldBlock";
    default:
      return "Uncategorized";
  }
}

// "<message> (os error <n>, kind: <Kind>)".
std::string detailed_error(int errnum) {
  std::string text = common::os_error_text(errnum);
  // os_error_text ends in ")": the kind goes inside the same parentheses.
  text.pop_back();
  text += ", kind: ";
  text += error_kind_name(errnum);
  text += ')';
  return text;
}

// Guards PELLWICK_DIR between init, which sets it, and the log writer, which
// reads it from any thread.
std::shared_mutex& environment_lock() {
  static std::shared_mutex lock;
  return lock;
}

enum class Role { none, log, archive };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `name` is one that compress_to_zip gives its archives:
// "YYYY-MM-DD HH:MM:SS.zip", or "YYYY-MM-DD HH:MM:SS (N).zip" with N a
// positive number written without leading zeros.
bool is_archive_name(std::string_view name) {
  constexpr std::string_view stamp_pattern = "0000-00-00 00:00:00";
  constexpr std::string_view extension = ".zip";
  if (name.size() < stamp_pattern.size() + extension.size()) return false;
  for (std::size_t i = 0; i < stamp_pattern.size(); ++i) {
    if (stamp_pattern[i] == '0' ? !is_digit(name[i]) : name[i] != stamp_pattern[i]) return false;
  }
  if (name.substr(name.size() - extension.size()) != extension) return false;
  std::string_view rest =
      name.substr(stamp_pattern.size(), name.size() - stamp_pattern.size() - extension.size());
  if (rest.empty()) return true;
  // " (N)"
  if (rest.size() < 4 || rest.substr(0, 2) != " (" || rest.back() != ')') return false;
  const std::string_view number = rest.substr(2, rest.size() - 3);
  if (number.front() == '0') return false;
  for (const char c : number) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Only the folder's own files have a role: the log the writer appends to and
// the archives made of it. The folder may be one the user also keeps other
// files in; those are never packed or deleted, whatever their name ends in.
Role role_of(std::string_view name) {
  if (name == "logs.txt") return Role::log;
  if (is_archive_name(name)) return Role::archive;
  return Role::none;
}

// `later - earlier` in whole seconds, fractions dropped; `later` must not lie
// before `earlier`.
std::uint64_t whole_seconds_between(const timespec& earlier, const timespec& later) {
  std::int64_t seconds =
      static_cast<std::int64_t>(later.tv_sec) - static_cast<std::int64_t>(earlier.tv_sec);
  if (later.tv_nsec < earlier.tv_nsec) --seconds;
  return static_cast<std::uint64_t>(seconds);
}

bool is_after(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

struct Limits {
  std::uint64_t file_size;
  std::uint64_t max_age_seconds;
  timespec now;
};

// The tidying of one folder entry. Nothing here is reported: an entry that
// cannot be handled is left as it is.
void tidy_entry(const std::filesystem::path& folder, const std::string& name,
                const Limits& limits) {
  const Role role = role_of(name);
  if (role == Role::none) return;
  const std::filesystem::path path = folder / name;
  // A link is never followed: what it leads to is no log or archive of ours,
  // and its data must not go into an archive here.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (role == Role::log) {
    if (static_cast<std::uint64_t>(st.st_size) >= limits.file_size) {
      (void)utils::compress_to_zip(path, folder);
    }
    return;
  }
  if (is_after(st.st_mtim, limits.now)) return;
  if (whole_seconds_between(st.st_mtim, limits.now) > limits.max_age_seconds) {
    ::unlink(path.c_str());
  }
}

// The folder is the user's text: shown escaped, so that the message keeps
// its own two lines.
std::string with_system_error(std::string text, const std::string& folder, int errnum) {
  common::append_escaped(text, folder);
  text += '\n';
  text += common::os_error_text(errnum);
  return text;
}

}  // namespace

common::Status init(std::string folder, std::string file_size, std::string duration,
                    bool* created) {
  constexpr std::string_view create_failed_text = "Failed when try to create the folder : ";
  constexpr std::string_view read_failed_text = "Failed when try to read the directory : ";

  // No system call can take a path with a NUL in it, nor can the environment
  // hold it; anything done with the text cut short would touch another folder.
  if (folder.find('\0') != std::string::npos) {
    std::string text(create_failed_text);
    common::append_escaped(text, folder);
    text += "\nthe folder text contains a NUL character";
    return common::unexpected(std::move(text));
  }

  // The log file is quorlin's own, in whatever folder: the writer never
  // appends through a link, and a link there ends the set-up before anything
  // is written.
  const std::filesystem::path log_file = std::filesystem::path(folder) / "logs.txt";
  struct stat st {};
  if (::lstat(log_file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::string text(common::failure_text(common::Failure::own_file_is_link));
    text += " : ";
    common::append_escaped(text, log_file.native());
    return common::unexpected(std::move(text));
  }

  if (::stat(folder.c_str(), &st) != 0) {
    std::error_code ec;
    const bool made = std::filesystem::create_directories(folder, ec);
    if (ec)
      return common::unexpected(
          with_system_error(std::string(create_failed_text), folder, ec.value()));
    if (created != nullptr) *created = made;
  }

  const auto size_limit = utils::parse_file_size(file_size);
  if (!size_limit) return common::unexpected("Invalid file_size : " + file_size);
  const auto age_limit = utils::parse_duration(duration);
  if (!age_limit) return common::unexpected("Invalid duration : " + duration);

  // Set before any parallel work of this run. Another run in the same
  // process may be logging from its workers right now, so the change is made
  // under the lock that every reader takes.
  int set_result;
  {
    const std::unique_lock lock(environment_lock());
    set_result = ::setenv("PELLWICK_DIR", folder.c_str(), 1);
  }
  if (set_result != 0) {
    std::string text = "Failed when try to set PELLWICK_DIR : ";
    text += common::os_error_text(errno);
    return common::unexpected(std::move(text));
  }

  auto listing = file_safety::list_folder(folder);
  if (!listing) {
    return common::unexpected(
        with_system_error(std::string(read_failed_text), folder, listing.error().system_error()));
  }
  const std::vector<std::string>& names = listing->names;

  Limits limits{*size_limit, *age_limit, {}};
  ::clock_gettime(CLOCK_REALTIME, &limits.now);
  const std::filesystem::path folder_path(folder);
  worker_pool::for_each_index(names.size(),
                              [&](std::size_t i) { tidy_entry(folder_path, names[i], limits); });
  return {};
}

namespace {
thread_local const RunFolder* run_folder = nullptr;
}  // namespace

RunFolder::RunFolder(std::string_view folder) : folder_(folder), outer_(run_folder) {
  run_folder = this;
}

RunFolder::~RunFolder() { run_folder = outer_; }

std::filesystem::path get_log_path() {
  if (const RunFolder* folder = run_folder) {
    if (!common::is_valid_utf8(folder->folder_)) return std::filesystem::path("logs.txt");
    return std::filesystem::path(folder->folder_) / "logs.txt";
  }
  // setenv may move the environment while a concurrent run sets its own
  // folder; the value is copied under the lock that init takes to set it.
  const std::shared_lock lock(environment_lock());
  const char* dir = std::getenv("PELLWICK_DIR");
  if (dir == nullptr || !common::is_valid_utf8(dir)) return std::filesystem::path("logs.txt");
  return std::filesystem::path(dir) / "logs.txt";
}

void write_log(std::string line) {
  const std::filesystem::path path = get_log_path();
  file_safety::FileHandle file;
  do {
    file = file_safety::FileHandle(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  } while (!file && errno == EINTR);
  if (!file) {
    std::string message = "Error when try to write log : ";
    message += detailed_error(errno);
    message += '\n';
    // The one line this library prints; one write so that it never mixes
    // with the output of other threads.
    (void)file_safety::write_all(STDOUT_FILENO, message);
    return;
  }
  // An O_APPEND write lands at the end the file has at that moment, so entries
  // from several threads stay whole without a lock. A failure after the open
  // loses the entry silently, as promised.
  (void)file_safety::write_all(file.get(), line);
}

void log_error_at(std::string_view source_tag, std::string_view message) {
  std::string time = utils::get_time();
  std::string entry;
  entry.reserve(1 + time.size() + 11 + source_tag.size() + 4 + message.size() + 1);
  entry += '[';
  entry += time;
  entry += "] [ERROR] [";
  entry += source_tag;
  entry += "] : ";
  // An entry is one line: a line feed or a terminal's escape sequence in a
  // message (a file's name, a value read from a settings file) is written
  // as an escape, so that no text can start an entry of its own.
  common::append_escaped(entry, message);
  entry += '\n';
  write_log(std::move(entry));
}

}  // namespace pellwick::logs
