#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pellwick/pellwick.h"
#include "pellwick/private.h"

namespace pellwick::logs {

namespace {

// The name of an error's kind, so that the "cannot write log" line says what
// went wrong in a word as well as in the system's own message.
std::string_view error_kind_name(int errnum) {
  switch (errnum) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case EMFILE:
    case ENFILE: return "TooManyOpenFiles";
    case ENOMEM: return "OutOfMemory";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ETXTBSY: return "ExecutableFileBusy";
    case EBUSY: return "ResourceBusy";
    case EFBIG: return "FileTooLarge";
    case EIO: return "Io";
    case EAGAIN: return "WouldBlock";
    default: return "Uncategorized";
  }
}

// "<message> (os error <n>, kind: <Kind>)".
std::string detailed_error(int errnum) {
  std::string text = quorlin::os_error_text(errnum);
  // os_error_text ends in ")": the kind goes inside the same parentheses.
  text.pop_back();
  text += ", kind: ";
  text += error_kind_name(errnum);
  text += ')';
  return text;
}

}  // namespace

std::filesystem::path get_log_path() {
  // PELLWICK_DIR is set once by init before any parallel work and only read
  // afterwards, so getenv is not racing with setenv here.
  const char* dir = std::getenv("PELLWICK_DIR");
  if (dir == nullptr || !quorlin::is_valid_utf8(dir)) return std::filesystem::path("logs.txt");
  return std::filesystem::path(dir) / "logs.txt";
}

void write_log(std::string line) {
  const std::filesystem::path path = get_log_path();
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    std::string message = "Error when try to write log : ";
    message += detailed_error(errno);
    message += '\n';
    // The one line this library prints; one write so that it never mixes
    // with the output of other threads.
    (void)detail::write_all(STDOUT_FILENO, message);
    return;
  }
  // An O_APPEND write lands at the end the file has at that moment, so entries
  // from several threads stay whole without a lock. A failure after the open
  // loses the entry silently, as promised.
  (void)detail::write_all(fd, line);
  ::close(fd);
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
  entry += message;
  entry += '\n';
  write_log(std::move(entry));
}

}  // namespace pellwick::logs
