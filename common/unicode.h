// The few Unicode facts quorlin uses at run time: letter, mark and white
// space classes and the full case mappings of the root locale. The tables
// are generated from ICU when quorlin is built (tools/unicode_tables.cpp),
// so that nothing of ICU is loaded at run time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common::unicode {

/// The code point that starts at `text[i]` in `cp`, and its size in bytes;
/// 0 (and `cp` untouched) where no valid UTF-8 sequence starts there or `i`
/// is at the end.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp);

/// decode_utf8 that also tells, where no valid sequence starts, how long the
/// longest prefix that could still have started one is (`maximal`, at least
/// 1): an invalid run becomes one U+FFFD per such maximal part.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp, std::size_t& maximal);

/// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void append_utf8(std::string& into, char32_t cp);

/// The Alphabetic property.
bool is_alphabetic(char32_t cp);
/// A mark: general category Mn, Mc or Me.
bool is_mark(char32_t cp);
/// The White_Space property.
bool is_white_space(char32_t cp);

/// The full upper-case mapping of `cp` alone (at most 3 code points) into
/// `out`; returns the count.
std::size_t to_upper(char32_t cp, char32_t out[3]);

/// Appends `text` with the full upper-case mapping, as the root locale has
/// it. Bytes that are not part of valid UTF-8 are copied unchanged.
void append_upper(std::string& into, std::string_view text);

/// Appends `text` with the full lower-case mapping, as the root locale has
/// it: a capital sigma at the end of a word (seen within `text` alone)
/// becomes the final form. Bytes that are not part of valid UTF-8 are copied
/// unchanged.
void append_lower(std::string& into, std::string_view text);

}  // namespace common::unicode
