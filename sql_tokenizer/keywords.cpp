// Keyword classification: full Unicode upper-casing, then a lookup in the
// sorted keyword table.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "sql_tokenizer/keywords_internal.h"

namespace sql_tokenizer {

KeywordId classify_ascii(std::string_view word) {
  const std::size_t size = word.size();
  if (size == 0 || size > max_keyword_length) return no_keyword;
  const auto upper = [](unsigned char c) -> unsigned char {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
  };
  const std::uint32_t first = key_code(upper(static_cast<unsigned char>(word[0])));
  const std::uint32_t second = size > 1 ? key_code(upper(static_cast<unsigned char>(word[1]))) : code_end;
  if (first == code_none || second == code_none) return no_keyword;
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
  return lookup_key(key, first, second, size);
}

namespace {

// Eight bytes of ASCII text from p, the first `size` (1 to 8) of them kept,
// upper-cased and in big-endian order: the part of a key.
std::uint64_t upper_part(const char* p, std::size_t size) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    if (size < 8) v &= ~std::uint64_t{0} >> (8 * (8 - size));
  } else {
    if (size < 8) v &= ~std::uint64_t{0} << (8 * (8 - size));
  }
  // Every byte is below 0x80, so no sum carries into its neighbour.
  const std::uint64_t at_least_a = v + (0x80 - 'a') * ones;
  const std::uint64_t above_z = v + (0x80 - 'z' - 1) * ones;
  const std::uint64_t lower = at_least_a & ~above_z & (0x80 * ones);
  v -= lower >> 2;  // 0x80 >> 2 == 'a' - 'A'
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

KeywordId classify_name(std::string_view word, std::size_t readable) {
  const std::size_t size = word.size();
  if (size == 0 || size > max_keyword_length) return no_keyword;
  const std::size_t parts = (size + 7) / 8;
  if (readable < parts * 8) return classify_ascii(word);
  KeywordKey key;
  for (std::size_t i = 0; i < parts; ++i) {
    key.part[i] = upper_part(word.data() + 8 * i, std::min<std::size_t>(8, size - 8 * i));
  }
  const std::uint32_t first = key_code(static_cast<unsigned char>(key.part[0] >> 56));
  const std::uint32_t second =
      size > 1 ? key_code(static_cast<unsigned char>(key.part[0] >> 48)) : code_end;
  if (first == code_none || second == code_none) return no_keyword;
  return lookup_key(key, first, second, size);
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
