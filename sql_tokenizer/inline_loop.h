// The token loop, for the code that inlines it: Lexer (each() and next()),
// the early exits of the readers of the tokens it reads itself, the keyword
// lookup they use and the keywords' spellings. Included by the files that
// read tokens one by one (the tokenizer, the formatter, and the tests, fuzz
// targets and benchmarks that do); the rest of the tokenizer's interface is
// sql_tokenizer.h.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "sql_tokenizer/keyword_hash.h"
#include "sql_tokenizer/sql_tokenizer.h"
// The keyword table (generated from keywords.txt).
#include "sql_tokenizer/keyword_table.h"

namespace sql_tokenizer {

// The tokens of one character that every rule set reads alike, each its own
// token kind: the one list of them.
#define QUORLIN_ONE_BYTE_TOKENS(X) \
  X(' ', space)                    \
  X('\t', tab)                     \
  X('\n', newline)                 \
  X(',', comma)                    \
  X(';', semicolon)                \
  X('(', l_paren)                  \
  X(')', r_paren)                  \
  X(']', r_square)                 \
  X('}', r_brace)

/// Which reader Lexer::each starts at a byte: a one-byte token, the early
/// exit of the reader of a word, a number, a dot or a string in single
/// quotes (which hands the token on to the full reader when it is not that
/// plain), or the full reader. Each rule set has a table of them by first
/// byte.
enum class Reader : std::uint8_t {
#define QUORLIN_READER(byte, kind) kind,
  QUORLIN_ONE_BYTE_TOKENS(QUORLIN_READER)
#undef QUORLIN_READER
      word,  // an ASCII letter or '_': a plain word
  number,    // a digit: a plain decimal number
  dot,       // '.': the dot of a qualified name
  quote,     // '\'', where no three quotes open a string: a closed string
  full,      // everything else, read out of line
};

using ReaderTable = std::array<Reader, 256>;

namespace detail {
/// The token kind of each one-byte reader.
inline constexpr TokenKind one_byte_kinds[] = {
#define QUORLIN_READER(byte, kind) TokenKind::kind,
    QUORLIN_ONE_BYTE_TOKENS(QUORLIN_READER)
#undef QUORLIN_READER
};
}  // namespace detail

/// The readers of a rule set whose name characters are `classes` and where
/// three quotes open a string when `triple_quotes`.
constexpr ReaderTable make_reader_table(const std::array<std::uint8_t, 256>& classes,
                                        std::uint8_t word_start, bool triple_quotes) {
  ReaderTable table{};
  for (std::size_t c = 0; c < 256; ++c) {
    Reader reader = Reader::full;
    if (classes[c] & word_start) reader = Reader::word;
    if (c >= '0' && c <= '9') reader = Reader::number;
    if (c == '.') reader = Reader::dot;
    if (c == '\'' && !triple_quotes) reader = Reader::quote;
    table[c] = reader;
  }
#define QUORLIN_READER(byte, kind) table[static_cast<unsigned char>(byte)] = Reader::kind;
  QUORLIN_ONE_BYTE_TOKENS(QUORLIN_READER)
#undef QUORLIN_READER
  return table;
}

namespace detail {
/// Fills every field of a token that prints as written, in layout order so
/// that the stores combine.
[[gnu::always_inline]] inline void store_plain(Token& out, std::string_view text, TokenKind kind,
                                               KeywordId keyword, bool ascii) {
  out.source = text;
  out.lead = {};
  out.body = text;
  out.tail = {};
  out.kind = kind;
  out.quote = Quote::none;
  out.keyword = keyword;
  out.ascii = ascii;
}
}  // namespace detail

/// A token that Lexer::each() reads in its own loop (one-byte tokens, plain
/// words, numbers and dots, closed strings in single quotes, the eof token):
/// it prints exactly as written (no lead, no tail, its body is its source)
/// and its kind is fixed when the code is compiled. It has the members of
/// Token that a visitor reads, and converts to a Token. A visitor that takes
/// it as it is (a generic visitor) gets the kind as a constant: its own
/// dispatch on the kind folds away, and the token's few fields stay in
/// registers.
template <TokenKind Kind>
struct PlainToken {
  static constexpr TokenKind kind = Kind;
  static constexpr std::string_view lead{};
  static constexpr std::string_view tail{};
  static constexpr Quote quote = Quote::none;
  std::string_view body;  ///< the token's characters in the input
  KeywordId keyword = no_keyword;
  bool ascii = false;  ///< words only: every character is ASCII

  bool is_keyword() const { return keyword != no_keyword; }
  std::size_t printed_size() const { return body.size(); }
  operator Token() const {
    Token token;
    store(token);
    return token;
  }
  /// Writes the token into every field of `out`.
  void store(Token& out) const { detail::store_plain(out, body, Kind, keyword, ascii); }
};

namespace detail {

/// Bits of a rule set's character classes (one byte per character) that the
/// inline part of the lexer reads.
inline constexpr std::uint8_t class_word_start = 1 << 1;  // begins a name (ASCII)
inline constexpr std::uint8_t class_word_cont = 1 << 2;   // continues a name (ASCII)

/// Eight bytes of text at `p` as one number, the first byte lowest.
[[gnu::always_inline]] inline std::uint64_t load8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

/// Bit 7 of each byte of `v` that lies in [lo, hi], for bytes below 0x80
/// (no sum then carries into the next byte).
constexpr std::uint64_t bytes_in_range(std::uint64_t v, unsigned lo, unsigned hi) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  return (v + (0x80 - lo) * ones) & ~(v + (0x7F - hi) * ones) & (0x80 * ones);
}

/// How many of the eight bytes at `p` lead with what every rule set takes
/// as name characters (ASCII letters, digits, '_'): a word's run of them is
/// found eight bytes at a time, without a branch per character.
[[gnu::always_inline]] inline std::size_t name_characters8(const unsigned char* p) {
  constexpr std::uint64_t high = 0x8080808080808080u;
  const std::uint64_t v = load8(p);
  const std::uint64_t low = v & ~high;  // the bytes with bit 7 cleared
  const std::uint64_t letters = bytes_in_range(low | 0x2020202020202020u, 'a', 'z');
  const std::uint64_t name =
      (bytes_in_range(low, '0', '9') | letters | bytes_in_range(low, '_', '_')) & ~v;  // below 0x80
  const std::uint64_t other = ~name & high;
  return other == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(other)) / 8;
}

/// How many of the eight bytes at `p` lead with ASCII digits.
[[gnu::always_inline]] inline std::size_t digits8(const unsigned char* p) {
  constexpr std::uint64_t high = 0x8080808080808080u;
  const std::uint64_t v = load8(p);
  const std::uint64_t other = ~(bytes_in_range(v & ~high, '0', '9') & ~v) & high;
  return other == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(other)) / 8;
}

/// The end of the run of name characters that goes on at p (< n): those of
/// every rule set eight at a time, then the rule set's own ones (its
/// `classes`) and the last few bytes of the text one at a time. Stops at the
/// first byte beyond ASCII. The one scanner of a name's ASCII characters,
/// for the loop's words and the full reader's names alike.
[[gnu::always_inline]] inline std::size_t name_end(const unsigned char* d, std::size_t n,
                                                   std::size_t p, const std::uint8_t* classes) {
  for (std::size_t run = 8; run == 8 && p + 8 <= n; p += run) run = name_characters8(d + p);
  while (p < n && (classes[d[p]] & class_word_cont)) ++p;
  return p;
}

/// The end of the run of ASCII digits that goes on at p, eight at a time:
/// the one scanner of decimal digits, for the loop's numbers and the full
/// reader's.
[[gnu::always_inline]] inline std::size_t digits_end(const unsigned char* d, std::size_t n,
                                                     std::size_t p) {
  for (std::size_t run = 8; run == 8 && p + 8 <= n; p += run) run = digits8(d + p);
  while (p < n && static_cast<unsigned>(d[p] - '0') < 10) ++p;
  return p;
}

// The first position from p before n that holds `a` or `b`, or n. Eight
// bytes at a time: the lowest marked byte of each mask is a true match.
inline std::size_t find_either(const unsigned char* d, std::size_t n, std::size_t p,
                               unsigned char a, unsigned char b) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  const auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & (ones << 7); };
  for (; p + 8 <= n; p += 8) {
    const std::uint64_t v = load8(d + p);
    const std::uint64_t found = zero_bytes(v ^ (ones * a)) | zero_bytes(v ^ (ones * b));
    if (found != 0) return p + static_cast<std::size_t>(std::countr_zero(found)) / 8;
  }
  while (p < n && d[p] != a && d[p] != b) ++p;
  return p;
}

// The end of the run of tabs that goes on at p: eight bytes at a time, the
// lowest byte that is not a tab ending it.
[[gnu::always_inline]] inline std::size_t tab_run_end(const unsigned char* d, std::size_t n,
                                                      std::size_t p) {
  constexpr std::uint64_t tabs = 0x0909090909090909u;
  for (; p + 8 <= n; p += 8) {
    const std::uint64_t other = load8(d + p) ^ tabs;
    if (other != 0) return p + static_cast<std::size_t>(std::countr_zero(other)) / 8;
  }
  while (p < n && d[p] == '\t') ++p;
  return p;
}

// From just after an opening quote: the end of the quoted text closed by
// `close`, where a doubled `close` stays inside and, with `backslash`, a
// backslash protects the next character. npos when it never closes.
inline std::size_t quoted_text_end(const unsigned char* d, std::size_t n, std::size_t p,
                                   unsigned char close, bool backslash) {
  while (p < n) {
    p = find_either(d, n, p, close, backslash ? '\\' : close);
    if (p >= n) break;
    const unsigned char c = d[p];
    if (c == close) {
      if (p + 1 < n && d[p + 1] == close) {
        p += 2;
        continue;
      }
      return p + 1;
    }
    p += (backslash && c == '\\') ? 2 : 1;
  }
  return std::string_view::npos;
}

/// Eight bytes of ASCII text from p, the first byte lowest, with the first
/// `size` of them kept (all eight for a size of 8 or more) and upper-cased:
/// one half of a short key.
[[gnu::always_inline]] inline std::uint64_t upper_half(const char* p, std::size_t size) {
  std::uint64_t v = load8(reinterpret_cast<const unsigned char*>(p));
  // The bytes to keep, without a shift by 64 for size 8.
  const std::uint64_t keep_low = (std::uint64_t{1} << (8 * (size & 7))) - 1;
  v &= size >= 8 ? ~std::uint64_t{0} : keep_low;
  // Every byte is below 0x80, so no sum carries into its neighbour.
  return v - (bytes_in_range(v, 'a', 'z') >> 2);  // 0x80 >> 2 == 'a' - 'A'
}

/// find_keyword() for the words it does not look up inline: longer than 16
/// bytes, or too near the end of the text to read 16 bytes.
KeywordId find_keyword_out_of_line(std::string_view word);

}  // namespace detail

/// The keyword that a word of ASCII characters without NUL spells, reading up
/// to `readable` bytes from its start (at least its size). A word of up to
/// 16 bytes, most words of a SQL text, is looked up without a loop or a
/// branch on the outcome: both slots of the two-slot table that its key
/// hashes to are compared, and the match is selected.
[[gnu::always_inline]] inline KeywordId find_keyword(std::string_view word, std::size_t readable) {
  const std::size_t size = word.size();
  if (size > keyword_hash::longest_short || readable < keyword_hash::longest_short) {
    return detail::find_keyword_out_of_line(word);
  }
  // The second half's size is 0 for a word of up to 8 bytes.
  const std::size_t high_size = size > 8 ? size - 8 : 0;
  const keyword_hash::ShortKey key{detail::upper_half(word.data(), size),
                                   detail::upper_half(word.data() + 8, high_size)};
  const std::uint64_t hash = keyword_hash::hash(key);
  const KeywordId a = keyword_table::short_slots[keyword_hash::slot_a(hash)];
  const KeywordId b = keyword_table::short_slots[keyword_hash::slot_b(hash)];
  const keyword_hash::ShortKey& ka = keyword_table::short_keys[a];
  const keyword_hash::ShortKey& kb = keyword_table::short_keys[b];
  const bool in_a = ((ka.low ^ key.low) | (ka.high ^ key.high)) == 0;
  const bool in_b = ((kb.low ^ key.low) | (kb.high ^ key.high)) == 0;
  // A keyword sits in one slot only, and an empty slot matches nothing.
  const KeywordId found = in_a ? a : b;
  return (in_a | in_b) ? found : no_keyword;
}

namespace detail {

/// The early exits of the loop's readers. Each reads at `start` (< size),
/// where the loop has seen the token's first character, and returns the
/// token's end when the token is that plain, or 0: then the full reader of
/// its family reads it from its start. They scan with the full readers' own
/// scanners (name_end, digits_end, quoted_text_end); Lexer::Readers::
/// full_only leaves them out, so that a test can compare the two readings.

/// A plain ASCII word: no literal prefix, no name character beyond ASCII.
[[gnu::always_inline]] inline std::size_t read_plain_word(const char* text, std::size_t size,
                                                          std::size_t start,
                                                          const std::uint8_t* classes,
                                                          PlainToken<TokenKind::word>& out) {
  const auto* d = reinterpret_cast<const unsigned char*>(text);
  const std::size_t p = start + 1;
  if (p < size && (d[p] == '\'' || d[p] == '"' || d[p] == '&')) return 0;
  const std::size_t end = name_end(d, size, p, classes);
  if (end < size && d[end] >= 0x80) return 0;
  const std::string_view word(text + start, end - start);
  out.body = word;
  out.keyword = find_keyword(word, size - start);
  out.ascii = true;
  return end;
}

/// A plain decimal number: digits, maybe a fraction, followed by nothing
/// that a number or a name could go on with ('.', '_', an exponent, a
/// suffix, a name character beyond ASCII).
[[gnu::always_inline]] inline std::size_t read_plain_number(const char* text, std::size_t size,
                                                            std::size_t start,
                                                            const std::uint8_t* classes,
                                                            PlainToken<TokenKind::number>& out) {
  const auto* d = reinterpret_cast<const unsigned char*>(text);
  std::size_t p = digits_end(d, size, start + 1);
  if (p + 1 < size && d[p] == '.' && static_cast<unsigned>(d[p + 1] - '0') < 10) {
    p = digits_end(d, size, p + 2);
  }
  if (p < size && ((classes[d[p]] & class_word_cont) || d[p] == '.' || d[p] >= 0x80)) return 0;
  out.body = std::string_view(text + start, p - start);
  return p;
}

/// Whether the '.' at `start` begins a number (a digit follows); otherwise
/// it is the one-byte operator of a qualified name.
[[gnu::always_inline]] inline bool dot_starts_number(const unsigned char* d, std::size_t size,
                                                     std::size_t start) {
  return start + 1 < size && static_cast<unsigned>(d[start + 1] - '0') < 10;
}

}  // namespace detail

/// How Lexer::each() hands over a run of tabs: a token per tab, as next()
/// reads them, or the whole run as one tab token whose text is the run, for
/// a visitor to which several tabs in a row mean what one does.
enum class TabRuns : std::uint8_t { apart, joined };

/// Reads tokens one at a time from a text that outlives the lexer. No heap
/// allocation per token.
class Lexer {
 public:
  /// Which readers read the tokens: the loop's early exits where a token is
  /// plain and the full readers for the rest, or the full readers alone
  /// (slower; for tests that check that both read alike).
  enum class Readers : std::uint8_t { loop, full_only };

  Lexer(std::string_view input, const DialectRules& rules, Readers readers = Readers::loop);

  /// Reads the next token into `out`. Returns false when there is none: at
  /// the end of the input (after one eof token has been returned) or at the
  /// first lexical error (then error() is set and no token is returned).
  bool next(Token& out);

  /// Calls visit(token) for every token that next() would read, in order,
  /// until visit returns false, the eof token has been visited or a lexical
  /// error stops the lexer (then error() is set). Returns false when visit
  /// stopped it. A token that the loop reads itself comes as a PlainToken of
  /// its kind, every other one as a Token, so a visitor takes `const auto&`
  /// or `const Token&`. With TabRuns::joined a run of tabs comes as one
  /// token; the lexer goes on after it as after its last tab.
  template <TabRuns Tabs = TabRuns::apart, class Visit>
  bool each(Visit&& visit);

  /// The lexical error that stopped the lexer, or nullptr.
  const TokenizeError* error() const { return failed_ ? &error_ : nullptr; }

 private:
  std::string_view input_;
  const DialectRules* rules_;
  const std::uint8_t* classes_;  // the rule set's character classes
  const Reader* readers_;        // the rule set's readers by first byte
  bool string_backslash_;        // a backslash protects the next character in '...'
  std::size_t pos_ = 0;
  std::size_t prev_start_ = 0;     // where the token before the one at pos_ began
  std::size_t cr_end_ = SIZE_MAX;  // the end of the last token printed with a trailing CR
  // The earliest position from which a template tag's closing pair ("}}",
  // "%}", "#}") is known to be missing, so that no search repeats.
  std::size_t no_close_from_[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
  bool done_ = false;  // the eof token was read, or an error stopped the lexer
  bool failed_ = false;
  bool check_normalised_ = true;  // off in the lexer that does the checking
  TokenizeError error_;

  // The lexer's fields that read_token reads, copied by its caller before a
  // loop: the visitor's stores could otherwise change them, as far as the
  // compiler knows, so that it would load them again for every token.
  struct Fixed {
    const char* data;
    std::size_t size;
    const std::uint8_t* classes;
    const Reader* readers;
    bool string_backslash;
  };
  [[gnu::always_inline]] Fixed fixed() const {
    return Fixed{input_.data(), input_.size(), classes_, readers_, string_backslash_};
  }

  // The one place where the positions move: `pos` past a token whose last
  // part began at `last` (the token itself, or the last tab of a joined run:
  // the lexer goes on after a run as after its last tab), `prev` to `last`.
  [[gnu::always_inline]] static void move_past(std::size_t& prev, std::size_t& pos,
                                               std::size_t last, std::size_t end) {
    prev = last;
    pos = end;
  }
  // Reads the token at `pos` (< the input's size) with the reader that its
  // first byte names, moves `prev` and `pos` past it and returns take(token).
  // A token of one of the loop's early exits comes as a PlainToken of its
  // kind; every other one is read into `full` by the full reader and comes
  // as a Token. After a lexical error, returns false without a call to
  // `take`, with error() set.
  template <TabRuns Tabs, class Take>
  bool read_token(const Fixed& fixed, std::size_t& pos, std::size_t& prev, Token& full,
                  Take&& take);
  // The full reader: reads the token at `start` (< the input's size), the
  // token before it having begun at `prev_start`; returns its end, or 0
  // after a lexical error.
  std::size_t read_full(std::size_t start, std::size_t prev_start, Token& out);
  friend struct FullReader;
};

template <TabRuns Tabs, class Take>
[[gnu::always_inline]] inline bool Lexer::read_token(const Fixed& fixed, std::size_t& pos,
                                                     std::size_t& prev, Token& full, Take&& take) {
  const char* const data = fixed.data;
  const auto* const d = reinterpret_cast<const unsigned char*>(data);
  const std::size_t size = fixed.size;
  const std::uint8_t* const classes = fixed.classes;
  const auto move_past = [&](std::size_t last, std::size_t end) __attribute__((always_inline)) {
    Lexer::move_past(prev, pos, last, end);
  };
  switch (fixed.readers[d[pos]]) {
    // Most lines of indented code begin with a run of tabs, so with runs
    // joined, a run after a line break is read without a dispatch of its own.
#define QUORLIN_READ_ONE_BYTE(byte, kind_name)                                             \
  case Reader::kind_name: {                                                                \
    std::size_t end = pos + 1;                                                             \
    if constexpr (Tabs == TabRuns::joined && TokenKind::kind_name == TokenKind::tab) {     \
      end = detail::tab_run_end(d, size, end);                                             \
    }                                                                                      \
    const PlainToken<TokenKind::kind_name> token{std::string_view(data + pos, end - pos)}; \
    move_past(end - 1, end);                                                               \
    if constexpr (Tabs == TabRuns::joined && TokenKind::kind_name == TokenKind::newline) { \
      if (pos < size && d[pos] == '\t') {                                                  \
        if (!take(token)) return false;                                                    \
        end = detail::tab_run_end(d, size, pos + 1);                                       \
        const PlainToken<TokenKind::tab> tabs{std::string_view(data + pos, end - pos)};    \
        move_past(end - 1, end);                                                           \
        return take(tabs);                                                                 \
      }                                                                                    \
    }                                                                                      \
    return take(token);                                                                    \
  }
    QUORLIN_ONE_BYTE_TOKENS(QUORLIN_READ_ONE_BYTE)
#undef QUORLIN_READ_ONE_BYTE
    case Reader::word: {
      PlainToken<TokenKind::word> word;
      if (const std::size_t end = detail::read_plain_word(data, size, pos, classes, word)) {
        move_past(pos, end);
        return take(word);
      }
      break;
    }
    case Reader::number: {
      PlainToken<TokenKind::number> number;
      if (const std::size_t end = detail::read_plain_number(data, size, pos, classes, number)) {
        move_past(pos, end);
        return take(number);
      }
      break;
    }
    case Reader::dot:
      if (!detail::dot_starts_number(d, size, pos)) {
        const PlainToken<TokenKind::op> dot{std::string_view(data + pos, 1)};
        move_past(pos, pos + 1);
        return take(dot);
      }
      break;
    case Reader::quote: {
      // A string that closes; the full reader reports an unterminated one.
      const std::size_t end =
          detail::quoted_text_end(d, size, pos + 1, '\'', fixed.string_backslash);
      if (end != std::string_view::npos) {
        const PlainToken<TokenKind::string> string{std::string_view(data + pos, end - pos)};
        move_past(pos, end);
        return take(string);
      }
      break;
    }
    case Reader::full:
      break;
  }
  const std::size_t end = read_full(pos, prev, full);
  if (end == 0) return false;
  move_past(pos, end);
  return take(static_cast<const Token&>(full));
}

/// The loop: read_token until the visitor stops it, the end or an error.
template <TabRuns Tabs, class Visit>
[[gnu::always_inline]] inline bool Lexer::each(Visit&& visit) {
  if (done_) return true;
  const Fixed fixed = this->fixed();
  const std::size_t size = fixed.size;
  std::size_t pos = pos_;
  std::size_t prev = prev_start_;
  Token full;
  for (;;) {
    if (pos >= size) {
      done_ = true;
      pos_ = pos;
      prev_start_ = prev;
      return visit(PlainToken<TokenKind::eof>{std::string_view(fixed.data + size, 0)});
    }
    if (!read_token<Tabs>(fixed, pos, prev, full, visit)) break;
  }
  if (failed_) return true;  // a lexical error: error() tells it
  pos_ = pos;
  prev_start_ = prev;
  return false;
}

/// One token of the loop: read_token once. The full reader reads into `out`
/// itself.
[[gnu::always_inline]] inline bool Lexer::next(Token& out) {
  if (done_) return false;
  std::size_t pos = pos_;
  if (pos >= input_.size()) {
    done_ = true;
    out = PlainToken<TokenKind::eof>{std::string_view(input_.data() + pos, 0)};
    return true;
  }
  // The one-byte tokens first, by a plain branch on the readers' table:
  // through read_token's switch, one indirect jump shared by every call
  // would be mispredicted far more often than in each()'s loop, and it takes
  // more instructions. The tests and the fuzz target compare next() with the
  // full readers (Readers::full_only, whose table names no one-byte reader).
  const Reader reader = readers_[static_cast<unsigned char>(input_[pos])];
  if (static_cast<std::uint8_t>(reader) < static_cast<std::uint8_t>(Reader::word)) {
    detail::store_plain(out, std::string_view(input_.data() + pos, 1),
                        detail::one_byte_kinds[static_cast<std::uint8_t>(reader)], no_keyword,
                        false);
    move_past(prev_start_, pos_, pos, pos + 1);
    return true;
  }
  std::size_t prev = prev_start_;
  if (!read_token<TabRuns::apart>(
          fixed(), pos, prev, out, [&](const auto& token) __attribute__((always_inline)) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(token)>, Token>) token.store(out);
            return true;
          })) {
    return false;
  }
  pos_ = pos;
  prev_start_ = prev;
  return true;
}

/// A keyword's spelling in upper or lower case, padded with '\0' to 32 bytes
/// so that it is copied with fixed-size stores.
using PaddedSpelling = keyword_table::Padded;

/// The spelling of the keyword `id` (< keyword_count) in upper or in lower
/// case: its first keyword_size(id) bytes.
[[gnu::always_inline]] inline const PaddedSpelling& keyword_spelling(KeywordId id, bool upper) {
  return upper ? keyword_table::upper[id] : keyword_table::lower[id];
}

/// The size of the keyword `id` (< keyword_count), in bytes.
[[gnu::always_inline]] inline std::size_t keyword_size(KeywordId id) {
  return keyword_table::texts[id].size();
}

}  // namespace sql_tokenizer
