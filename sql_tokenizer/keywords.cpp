// Keyword lookup beyond the inline path: words of more than 16 bytes, words
// near the end of a text, and words beyond ASCII (full Unicode upper-casing
// first).
#include <algorithm>
#include <cstring>

#include "sql_tokenizer/inline_loop.h"
#include "sql_tokenizer/unicode.h"

namespace sql_tokenizer {

std::string_view keyword_text(KeywordId id) { return keyword_table::texts[id]; }

namespace detail {

KeywordId find_keyword_out_of_line(std::string_view word) {
  const std::size_t size = word.size();
  if (size <= keyword_hash::longest_short) {
    // Too near the end of the text to read 16 bytes: from a copy.
    char copy[keyword_hash::longest_short] = {};
    std::memcpy(copy, word.data(), size);
    return find_keyword(std::string_view(copy, size), sizeof copy);
  }
  if (size > keyword_ids::longest) return no_keyword;
  char upper[keyword_ids::longest];
  for (std::size_t i = 0; i < size; ++i) {
    const char c = word[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
  }
  const std::string_view key(upper, size);
  const auto& ids = keyword_table::long_ids;
  const auto found = std::lower_bound(
      ids.begin(), ids.end(), key,
      [](KeywordId id, std::string_view k) { return keyword_table::texts[id] < k; });
  return found != ids.end() && keyword_table::texts[*found] == key ? *found : no_keyword;
}

}  // namespace detail

KeywordId classify(std::string_view word) {
  // No keyword holds a NUL, and the lookup's keys take one for padding.
  if (word.find('\0') != std::string_view::npos) return no_keyword;
  if (std::all_of(word.begin(), word.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return find_keyword(word, word.size());
  }
  char upper[keyword_ids::longest];
  const std::size_t size = unicode::upper_case_ascii(word, upper, sizeof upper);
  if (size > sizeof upper) return no_keyword;
  return find_keyword(std::string_view(upper, size), size);
}

}  // namespace sql_tokenizer
