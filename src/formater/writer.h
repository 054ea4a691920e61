// The writer of the default and the stable layout: it owns the formatted
// text, turns each token's whitespace decision into characters, converts
// keywords to their letter case and remembers what it wrote last. The walk
// (formater.cpp) asks a layout policy (policies.h) for a decision and hands
// it to the writer with the token's text; nothing else writes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/unicode.h"
#include "sql_tokenizer/inline_loop.h"
#include "src/formater/layout_parts.h"
#include "src/settings/settings.h"

namespace quorlin::formater::writing {

enum class LetterCase : std::uint8_t { upper, lower, unsupported };

// Compared exactly: "Upper" is not supported.
inline LetterCase letter_case_of(std::string_view value) {
  if (value == "uppercase" || value == "upper") return LetterCase::upper;
  if (value == "lowercase" || value == "lower") return LetterCase::lower;
  return LetterCase::unsupported;
}

constexpr std::array<char, 256> make_ascii_table(bool upper) {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    int mapped = c;
    if (upper && c >= 'a' && c <= 'z') mapped = c - 'a' + 'A';
    if (!upper && c >= 'A' && c <= 'Z') mapped = c - 'A' + 'a';
    table[static_cast<std::size_t>(c)] = static_cast<char>(mapped);
  }
  return table;
}
inline constexpr std::array<char, 256> ascii_upper = make_ascii_table(true);
inline constexpr std::array<char, 256> ascii_lower = make_ascii_table(false);

// A keyword's spelling in upper or lower case, padded with '\0' to 32 bytes
// so that it is copied with fixed-size stores (sql_tokenizer::keyword_spelling).
using PaddedKeyword = sql_tokenizer::PaddedSpelling;

// Where the writer writes: a cursor into the output text's storage. The
// storage is reserved up front and made part of the text a slice at a time
// (a resize fills what it adds, and a slice is still in the cache when the
// walk writes over it), so appending a token is a copy without a capacity
// check per character, and storage that the text never reaches is never
// touched. The writer keeps this record by value, the walk keeps the writer
// by value and neither lets its address out, so that the compiler may hold
// the pointers in registers: a store of a character could otherwise change
// them, as far as it knows.
struct Output {
  char* begin;
  char* cursor;
  char* end;

  // The writers below expect the room to have been made (Writer::reserve).
  [[gnu::always_inline]] void put(char c) { *cursor++ = c; }
  [[gnu::always_inline]] void put(std::string_view text) {
    // Tokens are mostly a few bytes long: two overlapping fixed-size copies
    // cover every length up to 16 without a loop or a library call.
    char* to = cursor;
    const char* from = text.data();
    const std::size_t n = text.size();
    if (n < 4) {
      if (n != 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
      }
    } else if (n < 8) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n <= 16) {
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else {
      std::memcpy(to, from, n);
    }
    cursor = to + n;
  }
  /// Writes the first `n` characters of a 32-byte padded text with two
  /// fixed-size stores (the slack that reserve() keeps makes room).
  [[gnu::always_inline]] void put_padded(const PaddedKeyword& text, std::size_t n) {
    std::memcpy(cursor, text.data(), 32);
    cursor += n;
  }
  /// put() for a text that may be read 16 bytes past its start (`readable`
  /// bytes are there): a short text is one fixed-size copy, whatever its
  /// length.
  [[gnu::always_inline]] void put_readable(std::string_view text, std::size_t readable) {
    if (text.size() <= 16 && readable >= 16) {
      std::memcpy(cursor, text.data(), 16);
      cursor += text.size();
    } else {
      put(text);
    }
  }
  /// Writes `n` times `c`; up to 16 of them as one fixed-size store, which
  /// the slack that reserve() keeps makes room for.
  [[gnu::always_inline]] void put_repeated(char c, std::size_t n) {
    char* to = cursor;
    if (n <= 16) {
      char run[16];
      std::memset(run, c, sizeof run);
      std::memcpy(to, run, sizeof run);
    } else {
      std::memset(to, c, n);
    }
    cursor = to + n;
  }
};

// Thrown by grow_output when the formatted text would pass its bound; the
// walk is left at once, without a test per token.
struct OutputTooLarge {};

// Makes room in `text` for `n` more characters after the `used` ones
// written, and gives the cursor into the new storage. Throws OutputTooLarge
// when the text would pass `bound` characters. `expected` is the size the
// text was reserved for: storage kept from a larger text before is not
// cleared beyond it a slice at a time.
[[gnu::noinline]] inline Output grow_output(std::string& text, std::size_t used, std::size_t n,
                                            std::size_t bound, std::size_t expected) {
  constexpr std::size_t slice = 64 * 1024;
  // n holds the slack of the fixed-size stores besides what is written.
  if (used + n > bound + 64) throw OutputTooLarge{};
  if (used + n > text.capacity()) {
    // Beyond the reserved storage the storage doubles, as a string's would,
    // up to the bound; only what was written is copied over.
    text.resize(used);
    text.reserve(std::max(used + n, std::min(2 * text.capacity(), bound + 64)));
  }
  // A slice, or what is left of the reserved storage when that is less (a
  // small text then fills only what it reserved).
  const std::size_t planned =
      used < expected ? std::min(expected, text.capacity()) : text.capacity();
  const std::size_t reserved = planned - used;
  text.resize(used + std::max(n, std::min(slice, reserved)));
  Output grown;
  grown.begin = text.data();
  grown.cursor = grown.begin + used;
  grown.end = grown.begin + text.size();
  return grown;
}

// A keyword set with the facts the walk asks of it for every keyword.
class KeywordLookup {
 public:
  /// `upper`: the keyword case that the writer converts to.
  KeywordLookup(const settings::KeywordSet& set, bool upper)
      : set_(set),
        empty_(set.empty()),
        // "*" holds for every keyword, so it is looked up once per text.
        star_(!empty_ && set.find(std::string_view("*")) != set.end()) {
    if (empty_ || star_) return;
    // Which keywords the set holds in their own spelling in the converted
    // case: an entry can only be that spelling when it is ASCII and spells
    // a keyword. So a text asks as many questions as the set has entries,
    // instead of one per keyword it holds.
    for (const std::string& entry : set) {
      if (entry.empty() || entry.size() > 32 || !is_ascii(entry)) continue;
      const sql_tokenizer::KeywordId id = sql_tokenizer::classify(entry);
      if (id == sql_tokenizer::no_keyword) continue;
      const PaddedKeyword& own = sql_tokenizer::keyword_spelling(id, upper);
      if (entry == std::string_view(own.data(), sql_tokenizer::keyword_size(id))) {
        own_[id] = true;
      }
    }
  }

  /// Whether the set holds `keyword` (or "*"). `id` is the keyword's
  /// identity; `ascii` tells that `keyword` is written in ASCII.
  [[gnu::always_inline]] bool holds(std::string_view keyword, sql_tokenizer::KeywordId id,
                                    bool ascii) const {
    if (empty_) return false;
    if (star_) return true;
    // ASCII text that spells its keyword, in the converted case, is the
    // keyword's own spelling.
    if (ascii && id < own_.size() &&
        spells(keyword, std::string_view(sql_tokenizer::keyword_spelling(id, true).data(),
                                         sql_tokenizer::keyword_size(id)))) {
      return own_[id];
    }
    return set_.find(keyword) != set_.end();
  }

  /// holds() for a keyword known to be written as the keyword `id`'s own
  /// spelling in the converted case.
  [[gnu::always_inline]] bool holds_own(sql_tokenizer::KeywordId id) const {
    if (empty_) return false;
    return star_ || own_[id];
  }

 private:
  static bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }

  // True when `text` is `entry` up to the letter case of ASCII letters.
  static bool spells(std::string_view text, std::string_view entry) {
    if (text.size() != entry.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (ascii_upper[static_cast<unsigned char>(text[i])] != entry[i]) return false;
    }
    return true;
  }

  const settings::KeywordSet& set_;
  bool empty_;
  bool star_;
  // Per keyword identity: whether the set holds its own spelling.
  std::array<bool, sql_tokenizer::keyword_count> own_{};
};

// Writes `text` in the keyword case `upper` or lower at the end of `into`.
// ASCII needs no library call; everything else gets the full Unicode
// mapping of the root locale (a sharp s becomes "SS"). Sets
// `mapped_non_ascii` when the text held a character beyond ASCII.
[[gnu::noinline]] inline void convert_case(std::string& into, std::string_view text, bool upper,
                                           bool& mapped_non_ascii) {
  if (text.empty()) return;
  const auto& table = upper ? ascii_upper : ascii_lower;
  const std::size_t old_size = into.size();
  into.resize(old_size + text.size());
  char* to = into.data() + old_size;
  unsigned char high_bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    high_bits |= c;
    to[i] = table[c];
  }
  if ((high_bits & 0x80) == 0) return;
  into.resize(old_size);
  mapped_non_ascii = true;
  if (upper) {
    common::unicode::append_upper(into, text);
  } else {
    common::unicode::append_lower(into, text);
  }
}

/// How a token's line is indented.
enum class Indent : std::uint8_t {
  none,
  /// The indentation of `level` after what was written.
  level,
  /// The indentation of `level` in place of the spaces and tabs that end
  /// what was written (see Writer::indent_in_line).
  in_line,
};

/// What a newline token becomes instead of a line break of its own.
enum class Blank : std::uint8_t {
  none,
  /// One empty line, never two (Writer::keep_one_blank_line).
  keep,
  /// The same, once the spaces and tabs that end the output are dropped.
  keep_trimmed,
};

/// The whitespace of one token, written around its text in this order:
/// `breaks_before` line breaks, the indentation, `pad` (a space or a tab),
/// `breaks_late` line breaks, the token's text, `breaks_after` line breaks.
/// Each count is at most 2.
struct Decision {
  std::uint8_t breaks_before = 0;
  Indent indent = Indent::none;
  std::size_t level = 0;
  char pad = '\0';
  std::uint8_t breaks_late = 0;
  std::uint8_t breaks_after = 0;
  Blank blank = Blank::none;

  friend bool operator==(const Decision&, const Decision&) = default;
};

class Writer;

// The texts a decision is written around. `room`: what the writer reserves
// for the text after the indentation (0: the room made for the token holds
// it).

/// Nothing: a whitespace token, or a comment whose region is written later.
struct NoText {
  static constexpr std::size_t room = 0;
  [[gnu::always_inline]] void put(Writer&) const {}
};

/// A bracket, a comma or a semicolon.
struct CharText {
  static constexpr std::size_t room = 0;
  char c;
  [[gnu::always_inline]] inline void put(Writer& writer) const;
};

/// A token's printed text: lead, body and tail. It holds them by value, so
/// that the token itself can stay in registers.
struct PrintedText {
  static constexpr std::size_t room = 0;
  std::string_view lead;
  std::string_view body;
  std::string_view tail;
  [[gnu::always_inline]] std::size_t size() const {
    return lead.size() + body.size() + tail.size();
  }
  [[gnu::always_inline]] inline void put(Writer& writer) const;
};

template <class AnyToken>
[[gnu::always_inline]] inline PrintedText printed_text(const AnyToken& token) {
  return PrintedText{token.lead, token.body, token.tail};
}

/// An ASCII keyword in the converted case: its padded entry.
struct PaddedText {
  const PaddedKeyword& padded;
  std::size_t size;
  std::size_t room;
  [[gnu::always_inline]] inline void put(Writer& writer) const;
};

/// A keyword converted into the writer's keyword buffer. A mapped non-ASCII
/// letter can become a character that the token before takes in: "0x1f"
/// then the ligature "fi" of a keyword would read back as "0x1fF". Written
/// as it was, the keyword stays apart.
struct ConvertedText {
  PrintedText printed;
  bool ascii;
  std::size_t room;
  [[gnu::always_inline]] inline void put(Writer& writer) const;
};

class Writer {
 public:
  /// Writes into `text`, reserved for `expected` characters, at most `bound`
  /// of them. Tokens' bodies are views into the input that ends at
  /// `input_end`; `unit` is one level of indentation.
  Writer(std::string& text, std::size_t expected, std::size_t bound, const char* input_end,
         std::string_view unit, LetterCase letter_case, std::string& keyword)
      : text_(text),
        expected_(expected),
        bound_(bound),
        input_end_(input_end),
        unit_(unit),
        letter_case_(letter_case),
        keyword_(keyword) {
    text_.reserve(expected);
    out_.begin = out_.cursor = out_.end = text_.data();
    set_room_limit();
  }

  /// The last character written, or '\0' when nothing was.
  [[gnu::always_inline]] char last() const { return last_; }

  /// Whether the output ends with "--".
  [[gnu::always_inline]] bool ends_with_dashes() const {
    return last_ == '-' && out_.cursor - out_.begin >= 2 && out_.cursor[-2] == '-';
  }

  /// True when the output ends with a character that a number or a name
  /// could continue with.
  [[gnu::always_inline]] bool follows_name_character() const {
    const char c = last_;
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '$';
  }

  /// Makes room for a token of `printed` characters and its whitespace: up
  /// to three line breaks and one indentation at the level.
  [[gnu::always_inline]] void make_room(std::size_t printed) {
    if (reinterpret_cast<std::intptr_t>(out_.cursor) + static_cast<std::intptr_t>(printed) >
        room_limit_) [[unlikely]] {
      reserve(printed + indent_room_);
    }
  }

  /// Makes room for `n` more characters, and 32 more that the fixed-size
  /// stores of the writers may overwrite.
  [[gnu::always_inline]] void reserve(std::size_t n) {
    if (static_cast<std::size_t>(out_.end - out_.cursor) < n + 32) {
      out_ = grow_output(text_, static_cast<std::size_t>(out_.cursor - out_.begin), n + 32, bound_,
                         expected_);
      set_room_limit();
    }
  }

  /// The level whose indentation make_room() counts with.
  [[gnu::always_inline]] void set_level(std::size_t level) {
    indent_room_ = 4 + level * unit_.size();
    set_room_limit();
  }

  /// Writes `decision`, one of the layout `Policy`'s, around `text`. What
  /// the policy never decides is not looked at: the writer of the default
  /// layout has no other way out than its inlined stores, so the compiler
  /// keeps its pointers in registers.
  template <class Policy, class Text>
  [[gnu::always_inline]] void write(const Decision& decision, const Text& text) {
    if constexpr (Policy::keep_blank) {
      if (decision.blank != Blank::none) keep_one_blank_line(decision.blank == Blank::keep_trimmed);
    }
    put_breaks(decision.breaks_before);
    if (decision.indent == Indent::level) {
      indent(decision.level);
    } else if constexpr (Policy::indents_in_line) {
      if (decision.indent == Indent::in_line) indent_in_line(decision.level);
    }
    if (decision.pad != '\0') put(decision.pad);
    if (text.room != 0) reserve(text.room);
    put_breaks(decision.breaks_late);
    text.put(*this);
    put_breaks(decision.breaks_after);
  }

  /// Writes `text` as it stands: a region left as written.
  void put_region(std::string_view text) {
    reserve(text.size());
    put(text);
  }

  /// Cuts the text to what was written.
  void finish() { text_.resize(static_cast<std::size_t>(out_.cursor - out_.begin)); }

  bool case_supported() const { return letter_case_ != LetterCase::unsupported; }

  /// The padded entry of the keyword `id` in the converted case.
  [[gnu::always_inline]] const PaddedKeyword& padded(sql_tokenizer::KeywordId id) const {
    return sql_tokenizer::keyword_spelling(id, letter_case_ == LetterCase::upper);
  }

  /// Converts the printed text of `token` into the keyword buffer, and
  /// gives it; `ascii` is cleared when a character beyond ASCII was mapped.
  [[gnu::always_inline]] std::string_view convert(const PrintedText& token, bool& ascii) {
    keyword_.clear();
    bool mapped_non_ascii = false;
    const bool upper = letter_case_ == LetterCase::upper;
    convert_case(keyword_, token.lead, upper, mapped_non_ascii);
    convert_case(keyword_, token.body, upper, mapped_non_ascii);
    convert_case(keyword_, token.tail, upper, mapped_non_ascii);
    ascii = !mapped_non_ascii;
    return keyword_;
  }

  [[gnu::always_inline]] void put(char c) {
    out_.put(c);
    last_ = c;
  }

  [[gnu::always_inline]] void put(std::string_view text) {
    out_.put(text);
    if (!text.empty()) last_ = text.back();
  }

  [[gnu::always_inline]] void put_padded(const PaddedKeyword& text, std::size_t n) {
    out_.put_padded(text, n);
    last_ = text[n - 1];
  }

  [[gnu::always_inline]] void put_printed(const PrintedText& token) {
    if (!token.lead.empty()) out_.put(token.lead);
    // The body is a view into the input.
    out_.put_readable(token.body, static_cast<std::size_t>(input_end_ - token.body.data()));
    if (!token.tail.empty()) {
      out_.put(token.tail);
      last_ = token.tail.back();
    } else if (!token.body.empty()) {
      last_ = token.body.back();
    } else if (!token.lead.empty()) {
      last_ = token.lead.back();
    }
  }

  /// The converted keyword.
  std::string_view keyword() const { return keyword_; }

 private:
  [[gnu::always_inline]] void put_breaks(std::uint8_t n) {
    if (n != 0) {
      put('\n');
      if (n > 1) put('\n');
    }
  }

  [[gnu::always_inline]] void indent(std::size_t level) {
    if (level == 0 || unit_.empty()) return;
    last_ = unit_.back();
    if (unit_.size() == 1) {
      out_.put_repeated(unit_[0], level);
      return;
    }
    for (std::size_t i = 0; i < level; ++i) out_.put(unit_);
  }

  // Indentation written inside a line (before a SELECT or a closing bracket
  // in the stable layout) takes the place of the spaces and tabs that end
  // the output, so that the next run, which reads them back as the input's
  // own, writes the same. Where the characters before them must not be
  // followed by whitespace of the formatter's own, they stay and no
  // indentation is written.
  void indent_in_line(std::size_t level) {
    if (level == 0 || unit_.empty()) return;
    char* p = out_.cursor;
    while (p != out_.begin && (p[-1] == ' ' || p[-1] == '\t')) --p;
    if (p != out_.cursor) {
      if (p == out_.begin || p[-1] == '\n') return;
      const char before = p - out_.begin < 2 ? '\0' : p[-2];
      if (p[-1] == '#' || (p[-1] == '-' && before == '-')) return;
      out_.cursor = p;
    }
    indent(level);
  }

  // Makes the output end with one empty line, never two. `trim`: the spaces
  // and tabs that end the output became indentation of the blank line, and
  // are dropped so that it stays empty.
  void keep_one_blank_line(bool trim) {
    if (trim) {
      char* p = out_.cursor;
      while (p != out_.begin && (p[-1] == ' ' || p[-1] == '\t')) --p;
      if (p != out_.cursor && p != out_.begin && p[-1] == '\n') out_.cursor = p;
    }
    const std::size_t used = static_cast<std::size_t>(out_.cursor - out_.begin);
    if (used != 0) {
      if (out_.cursor[-1] == '\n') {
        // An output that is a single line break already starts with an
        // empty line.
        if (used > 1 && out_.cursor[-2] != '\n') out_.put('\n');
      } else {
        // The line break before was dropped after a tab (or ended a comment
        // with a lone CR).
        out_.put('\n');
        out_.put('\n');
      }
    }
    last_ = out_.cursor == out_.begin ? '\0' : out_.cursor[-1];
  }

  // make_room()'s bound, kept as one value so that the check per token
  // reads one field: a token of `printed` characters and its whitespace fit
  // when the cursor plus `printed` stays at or below it. Signed, since it
  // lies before the storage while the storage is smaller than the room.
  [[gnu::always_inline]] void set_room_limit() {
    room_limit_ =
        reinterpret_cast<std::intptr_t>(out_.end) - static_cast<std::intptr_t>(indent_room_ + 32);
  }

  Output out_;
  std::intptr_t room_limit_ = 0;
  // What was written last; '\0' before anything.
  char last_ = '\0';
  std::string& text_;
  std::size_t expected_;
  std::size_t bound_;
  const char* input_end_;
  std::string_view unit_;
  LetterCase letter_case_;
  // What a token may write besides its printed text: up to three line
  // breaks and one indentation at the level.
  std::size_t indent_room_ = 4;
  // The converted keyword; its storage is reused from word to word.
  std::string& keyword_;
};

inline void CharText::put(Writer& writer) const { writer.put(c); }

inline void PrintedText::put(Writer& writer) const { writer.put_printed(*this); }

inline void PaddedText::put(Writer& writer) const { writer.put_padded(padded, size); }

inline void ConvertedText::put(Writer& writer) const {
  if (!ascii && writer.follows_name_character()) {
    writer.reserve(printed.size() + 1);
    writer.put_printed(printed);
  } else {
    writer.put(writer.keyword());
  }
}

}  // namespace quorlin::formater::writing
