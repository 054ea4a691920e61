// Keyword lookup in the sorted keyword table.
#pragma once

#include <array>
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
static_assert(longest_keyword() <= 32);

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

/// For each first byte, the range [first, last) of the sorted table whose
/// entries begin with it: the binary search then runs over one letter only.
struct KeywordRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
};
constexpr std::array<KeywordRange, 256> make_keyword_ranges() {
  std::array<KeywordRange, 256> ranges{};
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    KeywordRange& r = ranges[static_cast<unsigned char>(keywords[i][0])];
    if (r.first == r.last) r.first = static_cast<std::uint16_t>(i);
    r.last = static_cast<std::uint16_t>(i + 1);
  }
  return ranges;
}
inline constexpr std::array<KeywordRange, 256> keyword_ranges = make_keyword_ranges();

/// The keyword whose key is `key` and whose first byte is `first`, or
/// no_keyword: a binary search on the first eight bytes (no branch to
/// mispredict), then the few entries that share them.
constexpr KeywordId lookup_key(const KeywordKey& key, unsigned char first) {
  const KeywordRange r = keyword_ranges[first];
  std::size_t lo = r.first;
  std::size_t count = r.last - r.first;
  const std::uint64_t head = key.part[0];
  while (count > 0) {
    const std::size_t half = count / 2;
    const bool right = keyword_keys[lo + half].part[0] < head;
    lo = right ? lo + half + 1 : lo;
    count = right ? count - half - 1 : half;
  }
  for (; lo < r.last && keyword_keys[lo].part[0] == head; ++lo) {
    if (keyword_keys[lo] == key) return static_cast<KeywordId>(lo);
  }
  return no_keyword;
}

/// The keyword whose text is exactly `upper`, or no_keyword.
constexpr KeywordId lookup_upper(std::string_view upper) {
  if (upper.empty() || upper.size() > max_keyword_length) return no_keyword;
  return lookup_key(make_key(upper), static_cast<unsigned char>(upper[0]));
}
static_assert(lookup_upper("SELECT") == keyword_select);
static_assert(lookup_upper("FROM") == keyword_from);
static_assert(lookup_upper("WHERE") == keyword_where);
static_assert(lookup_upper("SELECTX") == no_keyword);

/// classify() for a word of ASCII characters only: no ICU, no allocation.
KeywordId classify_ascii(std::string_view word);

}  // namespace sql_tokenizer
