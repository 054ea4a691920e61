// Small building blocks shared by every library of quorlin: a result type with
// std::expected's member names, the display text of a path, the text of a
// system error and a data-safe whole-file rewrite.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorlin {

/// The error half of a Result, as std::unexpected will be in C++23.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

/// A value or an error; member names follow std::expected so that moving to
/// C++23 is a rename.
template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                  !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

/// A failure: its text, and the system error number behind it (errno; 0
/// when it has none). Decisions read the number; the text is for people.
struct Error {
  std::string text;
  int number = 0;
};

/// Success, or an error: its text and its number (Error).
class [[nodiscard]] Status {
 public:
  Status() = default;
  template <class G>
  Status(Unexpected<G> u) : error_(Error{std::string(std::move(u.error))}) {}
  Status(Unexpected<Error> u) : error_(std::move(u.error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  const std::string& error() const& { return error_->text; }
  std::string&& error() && { return std::move(error_->text); }
  /// The system error number of the failure; 0 when it has none.
  int error_number() const { return error_->number; }

 private:
  std::optional<Error> error_;
};

/// The fixed error texts that more than one module reports, each written
/// once (failure_text).
enum class Failure : std::uint8_t {
  invalid_utf8,              ///< a text that is not valid UTF-8
  not_regular_file,          ///< a pipe, socket or device where a file was expected
  changed_while_formatting,  ///< a file written by another program meanwhile
};

/// The text of `failure`.
std::string_view failure_text(Failure failure);

/// "`message` at Line: L, Column: C": the text of an error at a place of a
/// text (both counted from 1).
std::string text_at(std::string_view message, std::uint32_t line, std::uint32_t column);

/// "<strerror text> (os error <errnum>)", the text of a system error.
std::string os_error_text(int errnum);

/// The error of the system error `errnum`: its text (os_error_text) and
/// its number.
inline Unexpected<Error> os_failure(int errnum) { return {Error{os_error_text(errnum), errnum}}; }

/// The text itself where it is valid UTF-8; each invalid byte sequence is
/// replaced by U+FFFD.
std::string display_text(std::string_view bytes);

/// The display text of a path.
inline std::string display_text(const std::filesystem::path& path) {
  return display_text(std::string_view(path.native()));
}

/// True when `bytes` is valid UTF-8 (the decoder of common/unicode.h, with
/// a fast path for runs of ASCII).
bool is_valid_utf8(std::string_view bytes);

/// Writes all of `data` to `fd`, continuing after partial writes and
/// repeating interrupted ones. Returns 0, or the errno of the failing write
/// (EIO when the system accepted nothing).
int write_all(int fd, std::string_view data);

/// What tells that a file is still the one that was read: its identity, its
/// size and its modification time, as they were before the reading.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;

  bool operator==(const FileStamp&) const = default;
};

/// How replace_file treats a missing target.
enum class MissingTarget : std::uint8_t {
  fail,    ///< the target must exist: a vanished file is not created again
  create,  ///< a missing target is created with permission bits 0666 & ~umask
};

/// Replaces the content of the file at `path` by `content` without ever
/// leaving it half written: the text goes completely into a new file in the
/// same folder, which then takes the place of the old one by rename. The new
/// file has no name until it is complete where the file system allows
/// (otherwise a hidden ".NAME.quorlin-XXXXXX"), so an interrupted process
/// leaves nothing behind. A symbolic link is followed and kept. An existing
/// file that the process may not open for writing fails with the error that
/// opening it would give. Its permission bits (set-id bits included), owner
/// and group (where the process may set them), ACL and other extended
/// attributes are kept; an attribute that cannot be copied fails the file.
/// With `expected`, the file must still have that stamp just before it is
/// replaced (Failure::changed_while_formatting otherwise). On any failure the
/// new file is removed, the old file stays byte for byte as it was, and the
/// error text comes back.
Status replace_file(const std::filesystem::path& path, std::string_view content,
                    MissingTarget missing, const FileStamp* expected = nullptr);

/// An open file descriptor that closes itself.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Gives up the descriptor without closing it.
  int release() { return std::exchange(fd_, -1); }
  /// Closes the descriptor now, if there is one.
  void reset();

 private:
  int fd_ = -1;
};

/// Reads a whole file. The error is the system error text, or "not a regular
/// file" for a pipe, socket or device (which could block forever). With
/// `keep`, the file read stays open in it after a success; with `stamp`, the
/// file's stamp as it was before the reading is stored there.
Result<std::string> read_file(const std::filesystem::path& path, FileHandle* keep = nullptr,
                              FileStamp* stamp = nullptr);

/// Closes `file` on a background thread, soon. Meant for the old content of
/// a file that replace_file has just replaced and that was kept open through
/// the rename: its last close frees its storage, which on some file systems
/// (those mounted to discard freed blocks) waits for the disk. Where many
/// closes are already waiting (close_later_bound()), the file is closed at
/// once instead, so that open descriptors stay few.
void close_later(FileHandle file);

/// How many descriptors close_later holds at most: 64, or an eighth of the
/// process's limit on open files when that is less.
std::size_t close_later_bound();

/// How many more descriptors the process may open now: its limit on open
/// files less those open (a rough count when they cannot be listed).
std::size_t descriptor_room();

/// Waits until every file handed to close_later has been closed.
void wait_closed();

/// replace_file for a file that read_file left open in `old_content`: the
/// old content stays open through the rename, so that the rename only
/// unlinks it, and is then released in the background (close_later). Old
/// contents still waiting for release take room, so a write that runs out of
/// room first waits for them (wait_closed) and tries once more.
Status replace_and_release(const std::filesystem::path& path, std::string_view content,
                           MissingTarget missing, FileHandle old_content,
                           const FileStamp* expected = nullptr);

}  // namespace quorlin
