// The facts of Unicode that the tokenizer asks for, in one place: whether a
// code point is a letter or a combining mark, and the upper case of a word
// that may spell a keyword.
#pragma once

#include <cstddef>
#include <string_view>

namespace sql_tokenizer::unicode {

/// Whether the code point is alphabetic.
bool is_letter(char32_t code_point);

/// Whether the code point is a non-spacing, spacing combining or enclosing
/// mark.
bool is_mark(char32_t code_point);

/// Writes the full upper case of the UTF-8 `word` (the root locale's
/// mapping: a sharp s becomes "SS") into `out` and returns its size, when it
/// is all ASCII and at most `capacity` bytes; otherwise, or when `word` is
/// not valid UTF-8, returns a size above `capacity`.
std::size_t upper_case_ascii(std::string_view word, char* out, std::size_t capacity);

}  // namespace sql_tokenizer::unicode
