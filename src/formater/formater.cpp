#include "src/formater/formater.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "common/unicode.h"
#include "sql_tokenizer/inline_loop.h"
#include "src/formater/layout_parts.h"
#include "src/formater/width_layout.h"

namespace quorlin::formater {

namespace {

using sql_tokenizer::Token;
using sql_tokenizer::TokenKind;

using parts::output_too_large_text;

enum class LetterCase : std::uint8_t { upper, lower, unsupported };

// Compared exactly: "Upper" is not supported.
LetterCase letter_case_of(std::string_view value) {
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
constexpr std::array<char, 256> ascii_upper = make_ascii_table(true);
constexpr std::array<char, 256> ascii_lower = make_ascii_table(false);

// A keyword's spelling in upper or lower case, padded with '\0' to 32 bytes
// so that it is copied with fixed-size stores (sql_tokenizer::keyword_spelling).
using PaddedKeyword = sql_tokenizer::PaddedSpelling;

// Where the walk writes: a cursor into the output text's storage. The
// storage is reserved up front and made part of the text a slice at a time
// (a resize fills what it adds, and a slice is still in the cache when the
// walk writes over it), so appending a token is a copy without a capacity
// check per character, and storage that the text never reaches is never
// touched. The walk keeps this record by value and never lets its address
// out, so that the compiler may hold the pointers in registers: a store of a
// character could otherwise change them, as far as it knows.
struct Output {
  char* begin;
  char* cursor;
  char* end;

  /// The last character, or '\0' when nothing was written.
  [[gnu::always_inline]] char back() const { return cursor == begin ? '\0' : cursor[-1]; }
  /// The character before the last one, or '\0'.
  [[gnu::always_inline]] char before_back() const { return cursor - begin < 2 ? '\0' : cursor[-2]; }

  // The writers below expect the room to have been made (Walk::reserve).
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

using parts::output_bound;

// Makes room in `text` for `n` more characters after the `used` ones
// written, and gives the cursor into the new storage. Throws OutputTooLarge
// when the text would pass `bound` characters. `expected` is the size the
// text was reserved for: storage kept from a larger text before is not
// cleared beyond it a slice at a time.
[[gnu::noinline]] Output grow_output(std::string& text, std::size_t used, std::size_t n,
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
  /// `upper`: the keyword case that the walk converts to.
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
                                    bool ascii) {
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
[[gnu::noinline]] void convert_case(std::string& into, std::string_view text, bool upper,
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

// The whole walk over one text. The layout of a token depends only on its
// kind, on the last character written before it and on the level. Every
// member function is inlined into the one loop over the tokens, so that the
// walk's state never leaves registers and the stack. `OptIn`: the walk may
// use the opt-in layout (stable_indentation, keep_blank_lines); without it
// their tests fold away, so that the default layout pays nothing for them.
template <bool OptIn>
class Walk {
 public:
  Walk(const settings::Settings& settings, std::string_view input, std::string& text,
       std::size_t expected, KeywordLookup& after, KeywordLookup& before, std::string& keyword)
      : input_begin_(input.data()),
        input_end_(input.data() + input.size()),
        bound_(output_bound(input.size())),
        expected_(expected),
        text_(text),
        unit_(settings.tabulation_format),
        letter_case_(letter_case_of(settings.keywords_case)),
        after_comma_(settings.linebreak_after_comma),
        after_lparenthesis_(settings.linebreak_after_lparenthesis),
        after_lbrace_(settings.linebreak_after_lbrace),
        after_lbracket_(settings.linebreak_after_lbracket),
        after_semicolon_(settings.linebreak_after_semicolon),
        indent_parenthesis_(settings.indentation_parenthesis),
        indent_braces_(settings.indentation_braces),
        indent_brackets_(settings.indentation_brackets),
        indent_clauses_(settings.indentation_clauses),
        stable_on_(OptIn && settings.stable_indentation),
        keep_blank_on_(OptIn && settings.keep_blank_lines),
        after_(after),
        before_(before),
        keyword_(keyword) {
    text_.reserve(expected);
    out_.begin = out_.cursor = out_.end = text_.data();
  }

  /// `region`: a "quorlin: off" comment was met; the caller writes the
  /// region with put_region() and goes on after it.
  enum class Outcome : std::uint8_t { ok, region, unsupported_case };

  // `token` is a Token, or a PlainToken whose kind is a constant.
  //
  // The stable layout also drops the spaces and tabs after a line comment
  // that a lone carriage return ends (the rules of some databases end one
  // there): such a line is blank to the next run, which would otherwise keep
  // it before a line break that the formatter writes after it.
  template <class AnyToken>
  [[gnu::always_inline]] Outcome step(const AnyToken& token) {
    // Every "the output ends with" test of a token looks at the output as it
    // was before that token, also after the token has begun to write.
    const char last = out_.back();
    // Room for all that a token writes: its printed text, up to three line
    // breaks and one indentation (a converted keyword makes its own room).
    reserve(token.printed_size() + indent_room_);
    switch (token.kind) {
      case TokenKind::comma:
        if (stable() && last == '\n') indent(level_);
        out_.put(',');
        if (after_comma_) out_.put('\n');
        break;
      case TokenKind::semicolon:
        if (stable() && last == '\n') indent(level_);
        out_.put(';');
        if (after_semicolon_) {
          out_.put('\n');
          out_.put('\n');
        }
        lower_level();
        break;
      case TokenKind::l_paren:
        open(last, '(', after_lparenthesis_, indent_parenthesis_);
        break;
      case TokenKind::r_paren:
        close(last, ')', after_lparenthesis_, indent_parenthesis_);
        break;
      case TokenKind::l_square:
        open(last, '[', after_lbracket_, indent_brackets_);
        break;
      case TokenKind::r_square:
        close(last, ']', after_lbracket_, indent_brackets_);
        break;
      case TokenKind::l_brace:
        open(last, '{', after_lbrace_, indent_braces_);
        break;
      case TokenKind::r_brace:
        close(last, '}', after_lbrace_, indent_braces_);
        break;
      case TokenKind::space:
        if (last == '\t' || last == '\n') {
          if (!stable()) {
            indent(level_);
          } else if (last == '\t') {
            // After a tab inside a line: a space of its own, which the tab
            // before cannot swallow on the next run.
            out_.put(' ');
          }
          // At the start of a line the stable layout drops it: the line's
          // first token writes the indentation.
        } else if (!(stable() && last == '\r')) {
          out_.put(' ');
        }
        break;
      case TokenKind::newline:
        if (keep_blank() && ends_blank_line(token)) {
          keep_one_blank_line();
        } else if (last != '\t' && last != '\n') {
          out_.put('\n');
        } else if (stable() && last == '\t') {
          // The stable layout keeps a line break after a tab: one that the
          // formatter writes there itself must survive the next run.
          out_.put('\n');
        }
        break;
      case TokenKind::tab:
        // A run of tabs comes as one token: after the first, a tab writes
        // nothing (the output ends with a tab, or drops it), so the run
        // writes what its first tab does.
        if (last != '\t' && last != '\n' && !(stable() && last == '\r')) out_.put('\t');
        break;
      case TokenKind::line_comment:
      case TokenKind::block_comment:
        if (last != '\n' && may_insert_break(last)) out_.put('\n');
        if (stable() && out_.back() == '\n') indent(level_);
        if (region_marker(token) == Marker::off) [[unlikely]] {
          // The region, this comment included, is written as it stands once
          // its end is known.
          region_start_ = source_of(token).data();
          return Outcome::region;
        }
        put_printed(token);
        break;
      case TokenKind::word:
        return word(token, last);
      case TokenKind::eof:
        break;
      default:
        if (last == '\n') indent(level_);
        put_printed(token);
        break;
    }
    return Outcome::ok;
  }

  /// Cuts the text to what was written.
  void finish() { text_.resize(static_cast<std::size_t>(out_.cursor - out_.begin)); }

  /// Where the region that the last Outcome::region began in the input.
  const char* region_start() const { return region_start_; }

  /// Writes the input from region_start() up to `end` as it stands. The
  /// tokens in it change nothing else: not the level, not what follows.
  void put_region(const char* end) {
    const std::string_view region(region_start_, static_cast<std::size_t>(end - region_start_));
    reserve(region.size());
    out_.put(region);
  }

  /// Whether a comment is "quorlin: on".
  static bool ends_region(const sql_tokenizer::Token& token) {
    return (token.kind == TokenKind::line_comment || token.kind == TokenKind::block_comment) &&
           region_marker(token.source) == Marker::on;
  }

 private:
  /// Makes room for `n` more characters, and 32 more that the fixed-size
  /// stores of the writers may overwrite.
  [[gnu::always_inline]] void reserve(std::size_t n) {
    if (static_cast<std::size_t>(out_.end - out_.cursor) < n + 32) {
      out_ = grow_output(text_, static_cast<std::size_t>(out_.cursor - out_.begin), n + 32, bound_,
                         expected_);
    }
  }

  template <class AnyToken>
  [[gnu::always_inline]] void put_printed(const AnyToken& token) {
    if (!token.lead.empty()) out_.put(token.lead);
    // The body is a view into the input.
    out_.put_readable(token.body, static_cast<std::size_t>(input_end_ - token.body.data()));
    if (!token.tail.empty()) out_.put(token.tail);
  }

  [[gnu::always_inline]] void indent(std::size_t level) {
    if (level == 0 || unit_.empty()) return;
    if (unit_.size() == 1) {
      out_.put_repeated(unit_[0], level);
      return;
    }
    for (std::size_t i = 0; i < level; ++i) out_.put(unit_);
  }

  [[gnu::always_inline]] void set_level(std::size_t level) {
    level_ = level;
    indent_room_ = 4 + level * unit_.size();
  }

  [[gnu::always_inline]] void lower_level() {
    if (level_ > 0) set_level(level_ - 1);
  }

  // Whitespace that the walk adds of its own directly after a token could
  // change what that token is: under the rules where "--" starts a comment
  // only when whitespace follows, "a--b" is an expression, and "a--\nb" a
  // comment; a "#" followed by whitespace is the same trap. There the walk
  // keeps the two tokens together instead of breaking the line.
  [[gnu::always_inline]] bool may_insert_break(char last) const {
    if (last == '#') return false;
    if (last == '-' && out_.before_back() == '-') return false;
    return true;
  }

  [[gnu::always_inline]] void open(char last, char bracket, bool line_break, bool indents) {
    if (stable() && last == '\n') indent(level_);
    out_.put(bracket);
    if (line_break) out_.put('\n');
    if (indents) set_level(level_ + 1);
  }

  [[gnu::always_inline]] void close(char last, char bracket, bool line_break, bool indents) {
    const bool may_break = may_insert_break(last);
    if (line_break && last != '\n' && may_break) out_.put('\n');
    if (indents) {
      lower_level();
      if (may_break) {
        if (stable() && out_.back() != '\n') {
          indent_in_line(level_);
        } else {
          indent(level_);
        }
      }
    } else if (stable() && out_.back() == '\n') {
      indent(level_);
    }
    out_.put(bracket);
  }

  template <class AnyToken>
  [[gnu::always_inline]] Outcome word(const AnyToken& token, char last) {
    if (stable()) return stable_word(token, last);
    const bool may_break = may_insert_break(last);
    const bool at_line_start = last == '\n';
    if (indent_clauses_) {
      if (token.keyword == sql_tokenizer::keyword_from ||
          token.keyword == sql_tokenizer::keyword_where) {
        if (may_break) {
          if (!at_line_start) out_.put('\n');
          indent(level_ > 0 ? level_ - 1 : 0);
        }
      } else if (token.keyword == sql_tokenizer::keyword_select) {
        if (may_break) indent(level_);
        set_level(level_ + 1);
      } else if (at_line_start) {
        indent(level_);
      }
    } else if (at_line_start) {
      indent(level_);
    }

    // A keyword that is part of a qualified name stays as written.
    if (!token.is_keyword() || last == '.') {
      put_printed(token);
      return Outcome::ok;
    }

    if (letter_case_ == LetterCase::unsupported) return Outcome::unsupported_case;
    if (token.ascii && token.lead.empty() && token.tail.empty()) {
      // An ASCII word is classified by its ASCII upper case, so it spells its
      // keyword's entry up to letter case: the converted text is the entry
      // itself, or the entry in lower case.
      const sql_tokenizer::KeywordId id = token.keyword;
      const PaddedKeyword& padded =
          sql_tokenizer::keyword_spelling(id, letter_case_ == LetterCase::upper);
      const std::string_view converted(padded.data(), sql_tokenizer::keyword_size(id));
      reserve(converted.size() + 2);
      if (!at_line_start && may_break && before_.holds_own(id)) out_.put('\n');
      out_.put_padded(padded, converted.size());
      if (after_.holds_own(id)) out_.put('\n');
      return Outcome::ok;
    }
    keyword_.clear();
    bool mapped_non_ascii = false;
    const bool upper = letter_case_ == LetterCase::upper;
    convert_case(keyword_, token.lead, upper, mapped_non_ascii);
    convert_case(keyword_, token.body, upper, mapped_non_ascii);
    convert_case(keyword_, token.tail, upper, mapped_non_ascii);
    const bool ascii = !mapped_non_ascii;
    reserve(keyword_.size() + 2);

    if (!at_line_start && may_break && before_.holds(keyword_, token.keyword, ascii)) {
      out_.put('\n');
    }
    if (!ascii && follows_name_character()) {
      // A mapped non-ASCII letter can become a character that the token
      // before takes in: "0x1f" then the ligature "fi" of a keyword would
      // read back as "0x1fF". Written as it was, the keyword stays apart.
      reserve(token.printed_size() + 1);
      put_printed(token);
    } else {
      out_.put(keyword_);
    }
    if (after_.holds(keyword_, token.keyword, ascii)) out_.put('\n');
    return Outcome::ok;
  }

  // The stable layout of a word: the clause step and the keyword line breaks
  // of word(), arranged so that the line's first token always gets its
  // level's indentation and nothing written is taken in differently by the
  // next run. The line break before a keyword comes first and is followed by
  // the indentation; it is never doubled by the clause step's. A word that
  // is part of a qualified name gets no layout of its own (SELECT still
  // raises the level).
  template <class AnyToken>
  [[gnu::always_inline]] Outcome stable_word(const AnyToken& token, char last) {
    const bool qualified = last == '.';
    const sql_tokenizer::KeywordId id = token.keyword;
    const bool clause = indent_clauses_ &&
                        (id == sql_tokenizer::keyword_from || id == sql_tokenizer::keyword_where);
    const bool select = indent_clauses_ && id == sql_tokenizer::keyword_select;
    if (qualified || !token.is_keyword()) {
      if (!qualified && last == '\n') indent(level_);
      if (select) set_level(level_ + 1);
      put_printed(token);
      return Outcome::ok;
    }

    if (letter_case_ == LetterCase::unsupported) return Outcome::unsupported_case;
    const bool upper = letter_case_ == LetterCase::upper;
    // An ASCII keyword is its padded entry (see word()), written with the
    // room that step() made; any other is converted into keyword_.
    const PaddedKeyword* padded = nullptr;
    std::size_t converted_size = 0;
    bool ascii = true;
    bool break_before = false;
    bool break_after = false;
    if (token.ascii && token.lead.empty() && token.tail.empty()) {
      padded = &sql_tokenizer::keyword_spelling(id, upper);
      converted_size = sql_tokenizer::keyword_size(id);
      break_before = before_.holds_own(id);
      break_after = after_.holds_own(id);
    } else {
      keyword_.clear();
      bool mapped_non_ascii = false;
      convert_case(keyword_, token.lead, upper, mapped_non_ascii);
      convert_case(keyword_, token.body, upper, mapped_non_ascii);
      convert_case(keyword_, token.tail, upper, mapped_non_ascii);
      ascii = !mapped_non_ascii;
      break_before = before_.holds(keyword_, id, ascii);
      break_after = after_.holds(keyword_, id, ascii);
      reserve(keyword_.size() + token.printed_size() + indent_room_);
    }

    const bool may_break = may_insert_break(last);
    if (last != '\n' && may_break && (clause || break_before)) out_.put('\n');
    if (out_.back() == '\n') {
      indent(clause && level_ > 0 ? level_ - 1 : level_);
    } else if (select && may_break) {
      indent_in_line(level_);
    }
    if (select) set_level(level_ + 1);

    if (padded != nullptr) {
      out_.put_padded(*padded, converted_size);
    } else if (!ascii && follows_name_character()) {
      put_printed(token);
    } else {
      out_.put(keyword_);
    }
    if (break_after) out_.put('\n');
    return Outcome::ok;
  }

  // Indentation written inside a line (before a SELECT or a closing bracket
  // in the stable layout) takes the place of the spaces and tabs that end
  // the output, so that the next run, which reads them back as the input's
  // own, writes the same. Where the characters before them must not be
  // followed by whitespace of the formatter's own, they stay and no
  // indentation is written.
  [[gnu::always_inline]] void indent_in_line(std::size_t level) {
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

  // A newline token that ends an input line holding nothing but spaces and
  // tabs. The character before that run is the end of the token before it:
  // only a newline token or a line comment ends with a line break.
  template <class AnyToken>
  bool ends_blank_line(const AnyToken& token) const {
    const char* p = source_of(token).data();
    while (p != input_begin_ && (p[-1] == ' ' || p[-1] == '\t')) --p;
    return p != input_begin_ && (p[-1] == '\n' || p[-1] == '\r');
  }

  // Makes the output end with one empty line, never two.
  void keep_one_blank_line() {
    if (!stable()) {
      // The blank line's spaces became indentation: it stays empty.
      char* p = out_.cursor;
      while (p != out_.begin && (p[-1] == ' ' || p[-1] == '\t')) --p;
      if (p != out_.cursor && p != out_.begin && p[-1] == '\n') out_.cursor = p;
    }
    if (out_.cursor == out_.begin) return;
    if (out_.back() == '\n') {
      // An output that is a single line break already starts with an empty
      // line.
      if (out_.before_back() != '\n' && out_.cursor - out_.begin > 1) out_.put('\n');
    } else {
      // The line break before was dropped after a tab (or ended a comment
      // with a lone CR).
      out_.put('\n');
      out_.put('\n');
    }
  }

  using Marker = parts::Marker;
  static Marker region_marker(std::string_view comment) { return parts::region_marker(comment); }
  template <class AnyToken>
  static Marker region_marker(const AnyToken& token) {
    return region_marker(source_of(token));
  }

  [[gnu::always_inline]] bool stable() const { return OptIn && stable_on_; }
  [[gnu::always_inline]] bool keep_blank() const { return OptIn && keep_blank_on_; }

  // The token's characters in the input.
  template <class AnyToken>
  static std::string_view source_of(const AnyToken& token) {
    if constexpr (requires { token.source; }) {
      return token.source;
    } else {
      return token.body;
    }
  }

  // True when the output ends with a character that a number or a name
  // could continue with.
  [[gnu::always_inline]] bool follows_name_character() const {
    const char c = out_.back();
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '$';
  }

  Output out_;
  const char* input_begin_;
  const char* input_end_;
  std::size_t bound_;
  std::size_t expected_;
  std::string& text_;
  std::string_view unit_;
  LetterCase letter_case_;
  bool after_comma_;
  bool after_lparenthesis_;
  bool after_lbrace_;
  bool after_lbracket_;
  bool after_semicolon_;
  bool indent_parenthesis_;
  bool indent_braces_;
  bool indent_brackets_;
  bool indent_clauses_;
  bool stable_on_;
  bool keep_blank_on_;
  // Where the last region left as written began in the input.
  const char* region_start_ = nullptr;
  KeywordLookup& after_;
  KeywordLookup& before_;
  std::size_t level_ = 0;
  // What a token may write besides its printed text: up to three line
  // breaks and one indentation at the level.
  std::size_t indent_room_ = 4;
  // The converted keyword; its storage is reused from word to word.
  std::string& keyword_;
};

std::string unsupported_case_text(const settings::Settings& settings) {
  std::string text = "Unsupported case : ";
  text += settings.keywords_case;
  text += " in settings :\n";
  text += settings::debug_string(settings);
  return text;
}

}  // namespace

namespace {

// format_text() once the text is known to be UTF-8, with the walk that may
// use the opt-in layout or the one that cannot.
template <bool OptIn>
common::Result<std::string_view, TextFailure> walk_text(const settings::Settings& settings,
                                                        std::string_view text,
                                                        std::string& text_out) {
  sql_tokenizer::Lexer lexer(text, sql_tokenizer::rules_for(settings.database));
  text_out.clear();
  const bool upper = letter_case_of(settings.keywords_case) == LetterCase::upper;
  KeywordLookup after(settings.linebreak_after_keywords, upper);
  KeywordLookup before(settings.linebreak_before_keywords, upper);
  std::string keyword;
  const auto lexical = [](const sql_tokenizer::TokenizeError& error) {
    return common::unexpected(TextFailure{error.message, error.line, error.column});
  };
  using Outcome = typename Walk<OptIn>::Outcome;
  Walk<OptIn> walk(settings, text, text_out, 2 * text.size() + 64, after, before, keyword);
  Outcome outcome = Outcome::ok;
  const auto step = [&](const auto& token) __attribute__((always_inline)) {
    outcome = walk.step(token);
    return outcome == Outcome::ok;
  };
  try {
    for (;;) {
      lexer.each<sql_tokenizer::TabRuns::joined>(step);
      if (outcome != Outcome::region) break;
      // A region left as written: its tokens are read here, outside the
      // walk, up to the "quorlin: on" comment or the end; then the walk goes
      // on.
      outcome = Outcome::ok;
      const char* end = text.data() + text.size();
      bool at_end = true;
      sql_tokenizer::Token token;
      while (lexer.next(token)) {
        if (token.kind == TokenKind::eof) break;
        if (Walk<OptIn>::ends_region(token)) {
          end = token.source.data() + token.source.size();
          at_end = false;
          break;
        }
      }
      if (lexer.error() != nullptr) break;
      walk.put_region(end);
      if (at_end) break;
    }
  } catch (const OutputTooLarge&) {
    return common::unexpected(TextFailure{std::string(output_too_large_text)});
  } catch (const std::bad_alloc&) {
    // The text's own failure, not the caller's: memory is free again here.
    return common::unexpected(TextFailure{common::os_error_text(ENOMEM)});
  }
  if (outcome != Outcome::ok) {
    // A lexical error further on wins over a failure of the walk: the rest
    // of the text is read for it.
    sql_tokenizer::Token token;
    while (lexer.next(token)) {
    }
    if (const auto* error = lexer.error()) return lexical(*error);
    return common::unexpected(TextFailure{unsupported_case_text(settings)});
  }
  if (const auto* error = lexer.error()) return lexical(*error);
  walk.finish();
  return std::string_view(text_out);
}

}  // namespace

common::Result<std::string_view, TextFailure> format_text_into(const settings::Settings& settings,
                                                               std::string_view text,
                                                               std::string& storage) {
  if (!common::is_valid_utf8(text)) {
    return common::unexpected(
        TextFailure{std::string(common::failure_text(common::Failure::invalid_utf8))});
  }
  if (settings.line_length > 0) return width_layout(settings, text, storage);
  if (settings.stable_indentation || settings.keep_blank_lines) {
    return walk_text<true>(settings, text, storage);
  }
  return walk_text<false>(settings, text, storage);
}

common::Result<std::string, TextFailure> format_text_parts(const settings::Settings& settings,
                                                           std::string_view text) {
  std::string storage;
  common::Result<std::string_view, TextFailure> formatted =
      format_text_into(settings, text, storage);
  if (!formatted) return common::unexpected(std::move(formatted).error());
  return storage;
}

common::Result<std::string> format_text(const settings::Settings& settings, std::string_view text) {
  common::Result<std::string, TextFailure> formatted = format_text_parts(settings, text);
  if (!formatted) return common::unexpected(formatted.error().text());
  return std::move(formatted).value();
}

}  // namespace quorlin::formater
