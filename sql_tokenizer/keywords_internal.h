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

/// The keyword whose text is exactly `upper` (binary search in the sorted
/// table), or no_keyword.
constexpr KeywordId lookup_upper(std::string_view upper) {
  if (upper.empty()) return no_keyword;
  const KeywordRange r = keyword_ranges[static_cast<unsigned char>(upper[0])];
  std::size_t lo = r.first, hi = r.last;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (keywords[mid] < upper) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < r.last && keywords[lo] == upper ? static_cast<KeywordId>(lo) : no_keyword;
}
static_assert(lookup_upper("SELECT") == keyword_select);
static_assert(lookup_upper("FROM") == keyword_from);
static_assert(lookup_upper("WHERE") == keyword_where);
static_assert(lookup_upper("SELECTX") == no_keyword);

/// classify() for a word of ASCII characters only: no ICU, no allocation.
KeywordId classify_ascii(std::string_view word);

}  // namespace sql_tokenizer
