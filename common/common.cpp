/*
 * Builds the texts and records that failures are reported with, and checks, repairs and escapes
 * bytes meant for messages. A failure becomes an ErrorRecord first, and its place, if it has one,
 * is added only when text() is called. UTF-8 checking and repair share one decoder, so
 * display_text copies its input whole when is_valid_utf8 accepts it and goes sequence by sequence
 * otherwise. The append functions write to the end of the caller's string and leave what it
 * already holds. No state is kept between calls.
 */
#include "common/common.h"

#include <cstdint>
#include <cstring>

#include "common/unicode.h"

namespace common {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the message, which may not live in `buffer`.
  const char* message = ::strerror_r(errnum, buffer, sizeof buffer);
  // Copied before returning, because the message may also point into `buffer`, which ends with
  // this call.
  std::string text(message);
  text += " (os error ";
  text += std::to_string(errnum);
  text += ')';
  return text;
}

std::string_view failure_text(Failure failure) {
  switch (failure) {
    case Failure::invalid_utf8:
      return "stream did not contain valid UTF-8";
    case Failure::not_regular_file:
      return "not a regular file";
    case Failure::changed_while_formatting:
      return "the file changed while it was being formatted, so it was left as it is";
    case Failure::own_file_is_link:
      return "A symbolic link stands where quorlin keeps its own file, so nothing was written";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new one lacks its text.
  return {};
}

ErrorRecord failure_error(Failure failure, int errnum) {
  // With an errno the record belongs to the system domain, so is(ErrorDomain::common, failure) is
  // false for it and only the message still tells which Failure it was.
  if (errnum != 0) {
    return ErrorRecord{std::string(failure_text(failure)), 0, 0, ErrorDomain::system, errnum};
  }
  return ErrorRecord{std::string(failure_text(failure)), 0, 0, ErrorDomain::common,
                     static_cast<int>(failure)};
}

std::string ErrorRecord::text() const {
  if (line == 0) return message;
  if (domain != ErrorDomain::settings) return text_at(message, line, column);
  // The settings reader's place, as its messages have always named it.
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

std::string text_at(std::string_view message, std::uint32_t line, std::uint32_t column) {
  std::string out(message);
  out.append(" at Line: ");
  out.append(std::to_string(line));
  out.append(", Column: ");
  out.append(std::to_string(column));
  return out;
}

// A fast path for the ASCII that SQL mostly is, 32 and 8 bytes at a time.
// An ASCII byte never continues a sequence, so only the bytes from the first
// non-ASCII one of a run on are decoded.
bool is_valid_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // A set top bit marks a non-ASCII byte. With 40 bytes and the first such byte at 20, this loop
    // stops at 0, the next at 16, and the bytewise one reaches 20.
    for (; i + 32 <= n; i += 32) {
      std::uint64_t chunk[4];
      std::memcpy(chunk, bytes.data() + i, 32);
      if (((chunk[0] | chunk[1] | chunk[2] | chunk[3]) & 0x8080808080808080ULL) != 0) break;
    }
    for (; i + 8 <= n; i += 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, bytes.data() + i, 8);
      if ((chunk & 0x8080808080808080ULL) != 0) break;
    }
    while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    while (i < n && static_cast<unsigned char>(bytes[i]) >= 0x80) {
      char32_t cp;
      const std::size_t size = unicode::decode_utf8(bytes, i, cp);
      if (size == 0) return false;
      i += size;
    }
  }
  return true;
}

void append_hex(std::string& out, std::uint32_t value, std::size_t width, HexLetters letters) {
  const std::string_view digits =
      letters == HexLetters::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Eight digits are enough for 32 bits; padding goes straight to `out`, so a larger `width` can't
  // overrun this.
  char buffer[8];
  std::size_t n = 0;
  // Digits come out lowest first and are reversed below; the body runs once even for 0, which
  // gives "0".
  do {
    buffer[n++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (; n < width; --width) out += '0';
  while (n > 0) out += buffer[--n];
}

bool append_short_escape(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    default:
      return false;
  }
}

void append_escaped(std::string& out, std::string_view text) {
  // Start of the unchanged run not yet appended.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up don't compare as negative and get escaped as controls.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    out.append(text.substr(from, i - from));
    from = i + 1;
    // Only control characters come here, so the quote and the backslash
    // stay as they are.
    if (!append_short_escape(out, c)) {
      out += "\\x";
      append_hex(out, c, 2);
    }
  }
  out.append(text.substr(from));
}

std::string display_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    std::size_t maximal;
    const std::size_t n = unicode::decode_utf8(bytes, i, cp, maximal);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skips just the invalid part, so decoding resumes right behind it; the loop needs `maximal`
      // to be at least 1 here to advance.
      i += maximal;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}
}  // namespace common
