#include "sql_tokenizer/unicode.h"

#include "common/unicode.h"

namespace sql_tokenizer::unicode {

bool is_letter(char32_t code_point) { return common::unicode::is_alphabetic(code_point); }

bool is_mark(char32_t code_point) { return common::unicode::is_mark(code_point); }

std::size_t upper_case_ascii(std::string_view word, char* out, std::size_t capacity) {
  const std::size_t too_long = capacity + 1;
  // Every code point upper-cases to at least one character, so a word of
  // more code points than `capacity` has no upper case that fits.
  std::size_t code_points = 0;
  for (const char c : word) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++code_points;
  }
  if (code_points > capacity) return too_long;

  // Full case mapping may lengthen the text (a sharp s becomes "SS"); a
  // result longer than `capacity`, or not all ASCII, does not fit.
  std::size_t size = 0;
  for (std::size_t i = 0; i < word.size();) {
    char32_t code_point;
    const std::size_t read = common::unicode::decode_utf8(word, i, code_point);
    if (read == 0) return too_long;
    i += read;
    char32_t mapped[3];
    const std::size_t count = common::unicode::to_upper(code_point, mapped);
    for (std::size_t k = 0; k < count; ++k) {
      if (mapped[k] >= 0x80 || size == capacity) return too_long;
      out[size++] = static_cast<char>(mapped[k]);
    }
  }
  return size;
}

}  // namespace sql_tokenizer::unicode
