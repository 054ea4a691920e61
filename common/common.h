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

template <class T, class E>
class Result;

namespace detail {
template <class U>
inline constexpr bool is_result = false;
template <class T, class E>
inline constexpr bool is_result<Result<T, E>> = true;
}  // namespace detail

/// A value or an error; member names follow std::expected so that moving to
/// C++23 is a rename.
template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                  !detail::is_result<std::decay_t<U>>>>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}
  /// The value or the error of a result of other types that these are made
  /// from (std::expected's converting constructor).
  template <
      class U, class G,
      class = std::enable_if_t<!std::is_same_v<Result<U, G>, Result> &&
                               std::is_constructible_v<T, U&&> && std::is_constructible_v<E, G&&>>>
  Result(Result<U, G>&& other)
      : v_(other.has_value()
               ? std::variant<T, E>(std::in_place_index<0>, std::move(other).value())
               : std::variant<T, E>(std::in_place_index<1>, std::move(other).error())) {}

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

/// Whose code an ErrorRecord carries: each module that fails has a small
/// enum of its own, and failures of the system carry their errno.
enum class ErrorDomain : std::uint8_t {
  none,      ///< no code: the message is all there is
  system,    ///< an errno value
  common,    ///< common::Failure
  lexer,     ///< sql_tokenizer::LexError
  settings,  ///< settings::SettingsFailure
};

/// The one record of a failure, whichever module reports it: the code that
/// decisions read (`code` in `domain`), the message for people, and where in
/// a text it happened (`line` from 1, `column` as the domain counts it; both
/// 0 when the failure has no place). The message comes from the table of
/// its domain (failure_text, os_error_text, the lexer's and the settings
/// reader's texts), with the detail that only the failing module knows.
struct ErrorRecord {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  ErrorDomain domain = ErrorDomain::none;
  int code = 0;

  /// The message, then its place when it has one: " at line L column C" for
  /// the settings reader, " at Line: L, Column: C" (text_at) for every other
  /// domain.
  std::string text() const;
  /// The errno of a system failure; 0 for any other.
  int system_error() const { return domain == ErrorDomain::system ? code : 0; }
  /// True when the record carries `code` of `domain`.
  template <class Code>
  bool is(ErrorDomain in, Code wanted) const {
    return domain == in && code == static_cast<int>(wanted);
  }
};

/// An ErrorRecord as text and number, for the callers that read only those:
/// its text (ErrorRecord::text) and its system error number (errno; 0 when it
/// has none). A Result of records converts to a Result of these. Decisions
/// read the number; the text is for people.
struct Error {
  std::string text;
  int number = 0;

  Error() = default;
  Error(std::string message, int errnum = 0) : text(std::move(message)), number(errnum) {}
  Error(const ErrorRecord& record) : text(record.text()), number(record.system_error()) {}
};

/// Success, or an error record. For failures without a place in a text (the
/// system's, a file's): error() is the message alone; one with a place
/// travels as the ErrorRecord of a Result.
class [[nodiscard]] Status {
 public:
  Status() = default;
  template <class G>
  Status(Unexpected<G> u) : error_(ErrorRecord{std::string(std::move(u.error))}) {}
  Status(Unexpected<ErrorRecord> u) : error_(std::move(u.error)) {}
  Status(Unexpected<Error> u)
      : error_(ErrorRecord{std::move(u.error.text), 0, 0,
                           u.error.number != 0 ? ErrorDomain::system : ErrorDomain::none,
                           u.error.number}) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  /// The message of the failure.
  const std::string& error() const& { return error_->message; }
  std::string&& error() && { return std::move(error_->message); }
  /// The system error number of the failure; 0 when it has none.
  int error_number() const { return error_->system_error(); }
  /// The whole record of the failure.
  const ErrorRecord& record() const& { return *error_; }
  ErrorRecord&& record() && { return std::move(*error_); }

 private:
  std::optional<ErrorRecord> error_;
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

/// The record of the system error `errnum`: its text (os_error_text) and
/// its number.
inline ErrorRecord os_error(int errnum) {
  return ErrorRecord{os_error_text(errnum), 0, 0, ErrorDomain::system, errnum};
}

/// os_error() as the error half of a result.
inline Unexpected<ErrorRecord> os_failure(int errnum) { return {os_error(errnum)}; }

/// The record of the fixed failure `failure` (failure_text), carrying the
/// system error number `errnum` where callers decide by one (0: none).
ErrorRecord failure_error(Failure failure, int errnum = 0);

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
