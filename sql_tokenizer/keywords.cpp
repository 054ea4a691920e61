// Keyword classification: full Unicode upper-casing, then a lookup in the
// sorted keyword table.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "sql_tokenizer/keywords_internal.h"

namespace sql_tokenizer {

KeywordId classify_ascii(std::string_view word) {
  const std::size_t size = word.size();
  if (size == 0 || size > max_keyword_length) return no_keyword;
  const auto upper = [](unsigned char c) -> unsigned char {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
  };
  // The key is built in registers: byte stores read back as words would
  // stall the store buffer.
  std::uint64_t parts[4] = {0, 0, 0, 0};
  for (std::size_t part = 0; part * 8 < size; ++part) {
    std::uint64_t value = 0;
    const std::size_t end = std::min(size, part * 8 + 8);
    for (std::size_t i = part * 8; i < end; ++i) {
      value |= std::uint64_t{upper(static_cast<unsigned char>(word[i]))} << (56 - 8 * (i % 8));
    }
    parts[part] = value;
  }
  const KeywordKey key{{parts[0], parts[1], parts[2], parts[3]}};
  return lookup_key(key, size);
}

KeywordId classify(std::string_view word) {
  bool ascii = true;
  for (const char c : word) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return classify_ascii(word);

  // Every code point upper-cases to at least one character, so a word of more
  // code points than the longest keyword cannot spell one.
  std::int32_t code_points = 0;
  for (const char c : word) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++code_points;
  }
  if (code_points > static_cast<std::int32_t>(max_keyword_length)) return no_keyword;

  // At most 32 code points: fits in 64 UTF-16 units; invalid UTF-8 is not a keyword.
  UChar utf16[2 * max_keyword_length + 2];
  std::int32_t utf16_len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(utf16, static_cast<std::int32_t>(std::size(utf16)), &utf16_len, word.data(),
                static_cast<std::int32_t>(word.size()), &status);
  if (U_FAILURE(status)) return no_keyword;

  // Full case mapping may lengthen the text (sharp s becomes SS); a result
  // longer than a keyword is not one.
  UChar upper16[4 * max_keyword_length];
  status = U_ZERO_ERROR;
  const std::int32_t upper_len = u_strToUpper(upper16, static_cast<std::int32_t>(std::size(upper16)),
                                              utf16, utf16_len, "", &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING ||
      upper_len > static_cast<std::int32_t>(max_keyword_length)) {
    return no_keyword;
  }
  char upper[max_keyword_length];
  for (std::int32_t i = 0; i < upper_len; ++i) {
    if (upper16[i] >= 0x80) return no_keyword;
    upper[i] = static_cast<char>(upper16[i]);
  }
  return lookup_upper(std::string_view(upper, static_cast<std::size_t>(upper_len)));
}

}  // namespace sql_tokenizer
