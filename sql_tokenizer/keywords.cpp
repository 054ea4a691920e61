// Keyword classification: full Unicode upper-casing, then a lookup in the
// sorted keyword table.
#include <algorithm>
#include <cstring>

#include "common/unicode.h"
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

  // Full case mapping may lengthen the text (sharp s becomes SS); a result
  // longer than a keyword, or not all ASCII, is not one. Invalid UTF-8 is not
  // a keyword either.
  char upper[max_keyword_length];
  std::size_t upper_len = 0;
  for (std::size_t i = 0; i < word.size();) {
    char32_t cp;
    const std::size_t size = quorlin::unicode::decode_utf8(word, i, cp);
    if (size == 0) return no_keyword;
    i += size;
    char32_t mapped[3];
    const std::size_t count = quorlin::unicode::to_upper(cp, mapped);
    for (std::size_t k = 0; k < count; ++k) {
      if (mapped[k] >= 0x80 || upper_len == max_keyword_length) return no_keyword;
      upper[upper_len++] = static_cast<char>(mapped[k]);
    }
  }
  return lookup_upper(std::string_view(upper, upper_len));
}

}  // namespace sql_tokenizer
