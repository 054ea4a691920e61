#include "sql_tokenizer/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <iterator>

namespace sql_tokenizer::unicode {

bool is_letter(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ALPHABETIC);
}

bool is_mark(char32_t code_point) {
  const std::int8_t type = u_charType(static_cast<UChar32>(code_point));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

std::size_t upper_case_ascii(std::string_view word, char* out, std::size_t capacity) {
  const std::size_t too_long = capacity + 1;
  // Every code point upper-cases to at least one character, so a word of
  // more code points than `capacity` has no upper case that fits.
  std::size_t code_points = 0;
  for (const char c : word) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++code_points;
  }
  if (code_points > capacity || capacity > 64) return too_long;

  // At most 64 code points: they fit in 128 UTF-16 units.
  UChar utf16[2 * 64 + 2];
  std::int32_t utf16_len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(utf16, static_cast<std::int32_t>(std::size(utf16)), &utf16_len, word.data(),
                static_cast<std::int32_t>(word.size()), &status);
  if (U_FAILURE(status)) return too_long;

  // Full case mapping may lengthen the text; a result longer than
  // `capacity` does not fit.
  UChar upper16[4 * 64];
  status = U_ZERO_ERROR;
  const std::int32_t upper_len = u_strToUpper(upper16, static_cast<std::int32_t>(std::size(upper16)),
                                              utf16, utf16_len, "", &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING ||
      upper_len > static_cast<std::int32_t>(capacity)) {
    return too_long;
  }
  for (std::int32_t i = 0; i < upper_len; ++i) {
    if (upper16[i] >= 0x80) return too_long;
    out[i] = static_cast<char>(upper16[i]);
  }
  return static_cast<std::size_t>(upper_len);
}

}  // namespace sql_tokenizer::unicode
