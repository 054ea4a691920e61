#include "common/unicode.h"

#include <cstdint>
#include <iterator>

namespace common::unicode {

namespace {

// The flags of a record; tools/unicode_tables.cpp writes them.
enum Flag : std::uint8_t {
  alphabetic = 1,
  mark = 2,
  white_space = 4,
  cased = 8,
  case_ignorable = 16,
};

// One class of code points: flags and both full case mappings. A mapping of
// size 1 is the difference to the code point; a longer one is the index of
// its first code point in `sequences`.
struct CaseRecord {
  std::uint8_t flags;
  std::uint8_t upper_size;
  std::uint8_t lower_size;
  std::int32_t upper;
  std::int32_t lower;
};

#include "unicode_tables.inc"

static_assert(std::size(block_of) << block_bits == 0x110000);

const CaseRecord& record(char32_t cp) {
  if (cp > 0x10FFFF) cp = 0xFFFD;
  const std::uint32_t block = block_of[cp >> block_bits];
  return records[record_of[(block << block_bits) | (cp & ((1u << block_bits) - 1))]];
}

std::size_t mapping(char32_t cp, bool upper, char32_t out[3]) {
  const CaseRecord& r = record(cp);
  const std::size_t size = upper ? r.upper_size : r.lower_size;
  const std::int32_t value = upper ? r.upper : r.lower;
  if (size == 1) {
    out[0] = static_cast<char32_t>(static_cast<std::int32_t>(cp) + value);
    return 1;
  }
  for (std::size_t i = 0; i < size; ++i) out[i] = sequences[static_cast<std::size_t>(value) + i];
  return size;
}

// The start of the code point that ends just before `end`, or `end` when no
// valid one does.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  char32_t cp;
  return start < end && decode_utf8(text, start, cp) == end - start ? start : end;
}

// Whether a cased letter comes next in the given direction, skipping the
// case-ignorable ones; the context of the final sigma.
bool cased_letter_before(std::string_view text, std::size_t end) {
  while (end > 0) {
    const std::size_t start = previous_start(text, end);
    if (start == end) return false;
    char32_t cp;
    decode_utf8(text, start, cp);
    const std::uint8_t flags = record(cp).flags;
    if ((flags & case_ignorable) == 0) return (flags & cased) != 0;
    end = start;
  }
  return false;
}

bool cased_letter_after(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    char32_t cp;
    const std::size_t size = decode_utf8(text, i, cp);
    if (size == 0) return false;
    const std::uint8_t flags = record(cp).flags;
    if ((flags & case_ignorable) == 0) return (flags & cased) != 0;
    i += size;
  }
  return false;
}

template <class Map>
void append_mapped(std::string& into, std::string_view text, Map map) {
  into.reserve(into.size() + text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t size = decode_utf8(text, i, cp);
    if (size == 0) {
      into.push_back(text[i]);
      ++i;
      continue;
    }
    char32_t out[3];
    const std::size_t count = map(cp, i, size, out);
    for (std::size_t k = 0; k < count; ++k) append_utf8(into, out[k]);
    i += size;
  }
}

}  // namespace

std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp, std::size_t& maximal) {
  maximal = 1;
  if (i >= text.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const std::size_t available = text.size() - i;
  const unsigned c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte sets the length and the range of the second byte, which
  // rules out overlong forms, surrogates and code points past U+10FFFF.
  std::size_t size;
  std::uint32_t value;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    size = 2, value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    size = 3, value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    size = 4, value = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < size; ++k) {
    if (k >= available) return 0;
    const unsigned b = p[k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    value = (value << 6) | (b & 0x3F);
    maximal = k + 1;
  }
  cp = value;
  return size;
}

std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  std::size_t maximal;
  return decode_utf8(text, i, cp, maximal);
}

void append_utf8(std::string& into, char32_t cp) {
  if (cp < 0x80) {
    into.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    into.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    into.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    into.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    into.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    into.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    into.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    into.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    into.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    into.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_alphabetic(char32_t cp) { return (record(cp).flags & alphabetic) != 0; }
bool is_mark(char32_t cp) { return (record(cp).flags & mark) != 0; }
bool is_white_space(char32_t cp) { return (record(cp).flags & white_space) != 0; }

std::size_t to_upper(char32_t cp, char32_t out[3]) { return mapping(cp, true, out); }

void append_upper(std::string& into, std::string_view text) {
  append_mapped(into, text, [](char32_t cp, std::size_t, std::size_t, char32_t out[3]) {
    return mapping(cp, true, out);
  });
}

void append_lower(std::string& into, std::string_view text) {
  append_mapped(into, text, [text](char32_t cp, std::size_t i, std::size_t size, char32_t out[3]) {
    // The one mapping of the root locale that depends on its context.
    if (cp == 0x03A3 && cased_letter_before(text, i) && !cased_letter_after(text, i + size)) {
      out[0] = 0x03C2;
      return std::size_t{1};
    }
    return mapping(cp, false, out);
  });
}

}  // namespace common::unicode
