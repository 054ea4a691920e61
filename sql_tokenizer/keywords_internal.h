// Keyword lookup in the sorted keyword table.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <string_view>

#include "sql_tokenizer/sql_tokenizer.h"

namespace sql_tokenizer {

constexpr std::size_t longest_keyword() {
  std::size_t longest = 0;
  for (const std::string_view k : keywords) longest = k.size() > longest ? k.size() : longest;
  return longest;
}
inline constexpr std::size_t max_keyword_length = longest_keyword();

/// A keyword (or a word) of at most 32 bytes as four big-endian 64-bit
/// numbers, zero-padded: comparing keys compares the texts in byte order,
/// without a call to memcmp.
struct KeywordKey {
  std::uint64_t part[4] = {0, 0, 0, 0};
  constexpr bool operator==(const KeywordKey&) const = default;
  constexpr bool operator<(const KeywordKey& o) const {
    for (int i = 0; i < 4; ++i) {
      if (part[i] != o.part[i]) return part[i] < o.part[i];
    }
    return false;
  }
};

/// The key of an upper-case text of at most 32 bytes.
constexpr KeywordKey make_key(std::string_view upper) {
  KeywordKey key;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    key.part[i / 8] |= static_cast<std::uint64_t>(static_cast<unsigned char>(upper[i])) << (56 - 8 * (i % 8));
  }
  return key;
}

constexpr std::array<KeywordKey, keywords.size()> make_keyword_keys() {
  std::array<KeywordKey, keywords.size()> keys{};
  for (std::size_t i = 0; i < keywords.size(); ++i) keys[i] = make_key(keywords[i]);
  return keys;
}
inline constexpr std::array<KeywordKey, keywords.size()> keyword_keys = make_keyword_keys();

constexpr std::array<std::uint64_t, keywords.size()> make_keyword_heads() {
  std::array<std::uint64_t, keywords.size()> heads{};
  for (std::size_t i = 0; i < keywords.size(); ++i) heads[i] = keyword_keys[i].part[0];
  return heads;
}
/// The first eight bytes of every keyword's key, packed for the search.
inline constexpr std::array<std::uint64_t, keywords.size()> keyword_heads = make_keyword_heads();

/// Keywords are made of A-Z, 0-9, '_' and '-'. Their first two characters
/// (a word's end counting as a character) select a bucket: a range of the
/// sorted table and the lengths of the keywords in it.
inline constexpr std::uint32_t key_codes = 40;
inline constexpr std::uint32_t code_end = 39;
inline constexpr std::uint32_t code_none = 0;  // no keyword holds this character
constexpr std::uint32_t key_code(unsigned char upper) {
  if (upper >= 'A' && upper <= 'Z') return 1 + (upper - 'A');
  if (upper >= '0' && upper <= '9') return 27 + (upper - '0');
  if (upper == '_') return 37;
  if (upper == '-') return 38;
  return code_none;
}

struct KeywordBucket {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  std::uint32_t lengths = 0;  // bit L-1 set: a keyword of length L
};
static_assert(longest_keyword() <= 32);

constexpr std::array<KeywordBucket, key_codes * key_codes> make_keyword_buckets() {
  std::array<KeywordBucket, key_codes * key_codes> buckets{};
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    const std::string_view k = keywords[i];
    const std::uint32_t second = k.size() > 1 ? key_code(static_cast<unsigned char>(k[1])) : code_end;
    KeywordBucket& b = buckets[key_code(static_cast<unsigned char>(k[0])) * key_codes + second];
    if (b.first == b.last) b.first = static_cast<std::uint16_t>(i);
    b.last = static_cast<std::uint16_t>(i + 1);
    b.lengths |= std::uint32_t{1} << (k.size() - 1);
  }
  return buckets;
}
inline constexpr std::array<KeywordBucket, key_codes * key_codes> keyword_buckets =
    make_keyword_buckets();

constexpr bool every_keyword_has_codes() {
  for (const std::string_view k : keywords) {
    for (const char c : k) {
      if (key_code(static_cast<unsigned char>(c)) == code_none) return false;
    }
  }
  return true;
}
static_assert(every_keyword_has_codes());

/// The keyword whose upper-case text of `size` bytes (1 to 32) has the key
/// `key` and the first two characters' codes `first` and `second`, or
/// no_keyword: a branch-free binary search on the first eight bytes within
/// the bucket's range of the sorted table, then the entries that share them.
constexpr KeywordId lookup_key(const KeywordKey& key, std::uint32_t first, std::uint32_t second,
                               std::size_t size) {
  const KeywordBucket b = keyword_buckets[first * key_codes + second];
  if (!((b.lengths >> (size - 1)) & 1)) return no_keyword;
  const std::uint64_t head = key.part[0];
  std::size_t lo = b.first;
  std::size_t count = b.last - b.first;
  // Halve the range while it is long; then count the entries below the key
  // in one pass of independent comparisons instead of a chain of loads.
  while (count > 8) {
    const std::size_t half = count / 2;
    lo += half * static_cast<std::size_t>(keyword_heads[lo + half - 1] < head);
    count -= half;
  }
  std::size_t below = 0;
  for (std::size_t i = 0; i < count; ++i) below += static_cast<std::size_t>(keyword_heads[lo + i] < head);
  lo += below;
  for (; lo < b.last && keyword_heads[lo] <= head; ++lo) {
    if (keyword_keys[lo] == key) return static_cast<KeywordId>(lo);
  }
  return no_keyword;
}

/// The keyword whose text is exactly `upper`, or no_keyword.
constexpr KeywordId lookup_upper(std::string_view upper) {
  if (upper.empty() || upper.size() > max_keyword_length) return no_keyword;
  const std::uint32_t first = key_code(static_cast<unsigned char>(upper[0]));
  const std::uint32_t second = upper.size() > 1 ? key_code(static_cast<unsigned char>(upper[1])) : code_end;
  if (first == code_none || second == code_none) return no_keyword;
  return lookup_key(make_key(upper), first, second, upper.size());
}
static_assert(lookup_upper("SELECT") == keyword_select);
static_assert(lookup_upper("FROM") == keyword_from);
static_assert(lookup_upper("WHERE") == keyword_where);
static_assert(lookup_upper("SELECTX") == no_keyword);

/// classify() for a word of ASCII characters only: no ICU, no allocation.
KeywordId classify_ascii(std::string_view word);

/// Eight bytes of ASCII text from p, the first `size` (1 to 8) of them kept,
/// upper-cased and in big-endian order: one part of a key.
inline std::uint64_t upper_part(const char* p, std::size_t size) {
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

/// classify_ascii() for a word of ASCII name characters (letters, digits,
/// '_', '$', '@', '#') that may read up to `readable` bytes from its start
/// (at least its size): eight bytes at a time where they can be read.
inline KeywordId classify_name(std::string_view word, std::size_t readable) {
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

}  // namespace sql_tokenizer
