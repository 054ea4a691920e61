// Small building blocks shared by every library of quorlin: a result type with
// std::expected's member names, errors that carry their number beside their
// text, the error texts that several modules report, the display text of a
// path and the UTF-8 check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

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
  own_file_is_link,          ///< a symbolic link where quorlin keeps a file of its own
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

/// The letters of hex digits (append_hex).
enum class HexLetters : std::uint8_t { lower, upper };

/// Appends `value` in hex digits, at least `width` of them (zeros in front).
void append_hex(std::string& out, std::uint32_t value, std::size_t width = 1,
                HexLetters letters = HexLetters::lower);

/// Appends the short backslash escape of `c` where it has one of \" \\ \t \n
/// and \r, and returns true; returns false, appending nothing, for any other
/// character. The writers of quoted texts share it and add their own escapes.
bool append_short_escape(std::string& out, char32_t c);

/// Appends `text` with each control character (U+0000 to U+001F and U+007F)
/// written as an escape: \n, \t and \r for those three, \xHH (two
/// lower-case hex digits, as \x1b) for the others. Everything else, a backslash
/// included, is appended unchanged, so a text without control characters
/// reads exactly as it is. Messages use it for the texts they carry (paths,
/// values read from outside), so that no name starts a line of its own or
/// drives a terminal.
void append_escaped(std::string& out, std::string_view text);

/// True when `bytes` is valid UTF-8 (the decoder of common/unicode.h, with
/// a fast path for runs of ASCII).
bool is_valid_utf8(std::string_view bytes);

}  // namespace common
