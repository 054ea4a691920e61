// The SQL tokenizer: splits a whole SQL text into tokens under the lexical
// rules of one of 13 databases. It knows nothing of formatting.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"

namespace sql_tokenizer {

// Every token kind, with a short name used in test output.
#define QUORLIN_TOKEN_KINDS(X)                                            \
  X(word, "word")                   /* a name or keyword, maybe quoted */ \
  X(comma, ",")                                                           \
  X(semicolon, ";")                                                       \
  X(l_paren, "(")                                                         \
  X(r_paren, ")")                                                         \
  X(l_square, "[")                                                        \
  X(r_square, "]")                                                        \
  X(l_brace, "{")                                                         \
  X(r_brace, "}")                                                         \
  X(space, "space")                 /* one space character */            \
  X(newline, "newline")             /* LF, CR LF or a lone CR */          \
  X(tab, "tab")                     /* one tab character */              \
  X(line_comment, "line_comment")   /* prefix, text and its line break */ \
  X(block_comment, "block_comment") /* slash-star ... star-slash */      \
  X(number, "number")                                                     \
  X(string, "string")               /* every string literal kind */      \
  X(placeholder, "placeholder")                                           \
  X(op, "op")                       /* operator or punctuation */        \
  X(template_tag, "template_tag")   /* {{ }}, {% %} or {# #} */           \
  X(other, "other")                 /* a character that fits nothing */  \
  X(eof, "eof")

enum class TokenKind : std::uint8_t {
#define QUORLIN_TOKEN_ENUM(name, spelling) name,
  QUORLIN_TOKEN_KINDS(QUORLIN_TOKEN_ENUM)
#undef QUORLIN_TOKEN_ENUM
};

inline constexpr std::array<std::string_view, 21> token_kind_names = {
#define QUORLIN_TOKEN_NAME(name, spelling) spelling,
    QUORLIN_TOKEN_KINDS(QUORLIN_TOKEN_NAME)
#undef QUORLIN_TOKEN_NAME
};
static_assert(token_kind_names.size() == static_cast<std::size_t>(TokenKind::eof) + 1);

constexpr std::string_view name_of(TokenKind kind) {
  return token_kind_names[static_cast<std::size_t>(kind)];
}

/// How a word was quoted.
enum class Quote : std::uint8_t { none, double_quote, backquote, bracket };

/// Index of a keyword in `keywords`; `no_keyword` for every other word.
using KeywordId = std::uint16_t;
inline constexpr KeywordId no_keyword = 0xFFFF;

/// The 956 keywords, in byte order (generated from keywords.txt).
inline constexpr std::array<std::string_view, 956> keywords = {
#include "keywords.inc"
};

namespace detail {
constexpr KeywordId find_keyword(std::string_view upper) {
  std::size_t lo = 0, hi = keywords.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (keywords[mid] < upper) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < keywords.size() && keywords[lo] == upper ? static_cast<KeywordId>(lo) : no_keyword;
}
constexpr bool keywords_sorted() {
  for (std::size_t i = 1; i < keywords.size(); ++i) {
    if (!(keywords[i - 1] < keywords[i])) return false;
  }
  return true;
}
}  // namespace detail

static_assert(detail::keywords_sorted(), "the keyword table must be in byte order");
inline constexpr KeywordId keyword_from = detail::find_keyword("FROM");
inline constexpr KeywordId keyword_select = detail::find_keyword("SELECT");
inline constexpr KeywordId keyword_where = detail::find_keyword("WHERE");
static_assert(keyword_from != no_keyword && keyword_select != no_keyword &&
              keyword_where != no_keyword);

/// The keyword that `word` spells (compared after full Unicode upper-casing),
/// or no_keyword.
KeywordId classify(std::string_view word);

/// One token. Its printed text is lead + body + tail: `body` is a view into
/// the input, `lead` and `tail` are static texts that carry a normalised
/// spelling ("<>" for "!=", "X'" and "'" around hexadecimal digits, an
/// upper-case literal prefix, "\n" for CR or CR LF, "L" for a long marker).
/// Most tokens print exactly as written: then lead and tail are empty and
/// body == source.
struct Token {
  std::string_view source;  ///< the token's characters in the input
  std::string_view lead;
  std::string_view body;
  std::string_view tail;
  TokenKind kind = TokenKind::eof;
  Quote quote = Quote::none;        ///< words only
  KeywordId keyword = no_keyword;   ///< unquoted words only
  bool ascii = false;               ///< words only: every character is ASCII

  bool is_keyword() const { return keyword != no_keyword; }
  std::size_t printed_size() const { return lead.size() + body.size() + tail.size(); }
  void append_printed(std::string& out) const {
    out.append(lead);
    out.append(body);
    out.append(tail);
  }
  std::string printed() const {
    std::string out;
    append_printed(out);
    return out;
  }
};

/// A token that Lexer::each() reads in its own loop: it prints exactly as
/// written (no lead, no tail, its body is its source) and its kind is fixed
/// when the code is compiled. It has the members of Token that a visitor
/// reads, and converts to a Token. A visitor that takes it as it is (a
/// generic visitor) gets the kind as a constant: its own dispatch on the kind
/// folds away, and the token's few fields stay in registers.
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
    token.source = body;
    token.body = body;
    token.kind = Kind;
    token.keyword = keyword;
    token.ascii = ascii;
    return token;
  }
};

namespace detail {
/// The kind of a one-byte token that every rule set reads alike, or eof.
constexpr std::array<TokenKind, 256> make_single_byte_kinds() {
  std::array<TokenKind, 256> kinds{};
  for (TokenKind& k : kinds) k = TokenKind::eof;
  kinds[' '] = TokenKind::space;
  kinds['\t'] = TokenKind::tab;
  kinds['\n'] = TokenKind::newline;
  kinds[','] = TokenKind::comma;
  kinds[';'] = TokenKind::semicolon;
  kinds['('] = TokenKind::l_paren;
  kinds[')'] = TokenKind::r_paren;
  kinds[']'] = TokenKind::r_square;
  kinds['}'] = TokenKind::r_brace;
  return kinds;
}
inline constexpr std::array<TokenKind, 256> single_byte_kinds = make_single_byte_kinds();

/// Fills every field of a token that prints as written, in layout order so
/// that the stores combine.
[[gnu::always_inline]] inline void set_plain(Token& out, std::string_view text, TokenKind kind,
                                             KeywordId keyword, bool ascii = false) {
  out.source = text;
  out.lead = {};
  out.body = text;
  out.tail = {};
  out.kind = kind;
  out.quote = Quote::none;
  out.keyword = keyword;
  out.ascii = ascii;
}
template <TokenKind Kind>
[[gnu::always_inline]] inline void set_plain(PlainToken<Kind>& out, std::string_view text,
                                             TokenKind, KeywordId keyword, bool ascii = false) {
  out.body = text;
  out.keyword = keyword;
  out.ascii = ascii;
}
}  // namespace detail

/// The keyword that a word of ASCII name characters spells, reading up to
/// `readable` bytes from its start (at least its size); defined in
/// keywords_internal.h.
inline KeywordId classify_name(std::string_view word, std::size_t readable);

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

/// The readers of tokens that every rule set reads alike and that print as
/// written, for the inline part of the lexer. Each reads at `start` (<
/// size), where the caller has seen the token's first character, and
/// returns the token's end, or 0 when the token there is not that plain.

/// A plain ASCII word: no literal prefix, nothing beyond ASCII after it.
template <class Out>
[[gnu::always_inline]] inline std::size_t read_plain_word(const char* text, std::size_t size,
                                                          std::size_t start,
                                                          const std::uint8_t* classes,
                                                          Out& out) {
  const auto* d = reinterpret_cast<const unsigned char*>(text);
  std::size_t p = start + 1;
  if (p < size && (d[p] == '\'' || d[p] == '"' || d[p] == '&')) return 0;
  // The name characters of every rule set, eight at a time; then the rule
  // set's own ones and the last few bytes of the text, one at a time.
  for (std::size_t run = 8; run == 8 && p + 8 <= size; p += run) run = name_characters8(d + p);
  while (p < size && (classes[d[p]] & class_word_cont)) ++p;
  if (p < size && d[p] >= 0x80) return 0;
  const std::string_view word(text + start, p - start);
  set_plain(out, word, TokenKind::word, classify_name(word, size - start), true);
  return p;
}

/// A plain decimal number: digits, maybe a fraction, followed by nothing
/// that a number or a name could go on with ('.', '_', an exponent, a
/// suffix, a name character beyond ASCII).
template <class Out>
[[gnu::always_inline]] inline std::size_t read_plain_number(const char* text, std::size_t size,
                                                            std::size_t start,
                                                            const std::uint8_t* classes,
                                                            Out& out) {
  const auto* d = reinterpret_cast<const unsigned char*>(text);
  std::size_t p = start + 1;
  for (std::size_t run = 8; run == 8 && p + 8 <= size; p += run) run = digits8(d + p);
  while (p < size && static_cast<unsigned>(d[p] - '0') < 10) ++p;
  if (p + 1 < size && d[p] == '.' && static_cast<unsigned>(d[p + 1] - '0') < 10) {
    p += 2;
    while (p < size && static_cast<unsigned>(d[p] - '0') < 10) ++p;
  }
  if (p < size && ((classes[d[p]] & class_word_cont) || d[p] == '.' || d[p] >= 0x80)) return 0;
  set_plain(out, std::string_view(text + start, p - start), TokenKind::number, no_keyword);
  return p;
}

/// The dot of a qualified name; a digit after it would make a number.
template <class Out>
[[gnu::always_inline]] inline std::size_t read_plain_dot(const char* text, std::size_t size,
                                                         std::size_t start, Out& out) {
  if (start + 1 < size && static_cast<unsigned>(static_cast<unsigned char>(text[start + 1]) - '0') < 10) {
    return 0;
  }
  set_plain(out, std::string_view(text + start, 1), TokenKind::op, no_keyword);
  return start + 1;
}

/// Any of the three plain tokens at `start`, or 0.
[[gnu::always_inline]] inline std::size_t read_plain(const char* text, std::size_t size,
                                                     std::size_t start,
                                                     const std::uint8_t* classes, Token& out) {
  const unsigned char c = static_cast<unsigned char>(text[start]);
  if (classes[c] & class_word_start) return read_plain_word(text, size, start, classes, out);
  if (static_cast<unsigned>(c - '0') < 10) return read_plain_number(text, size, start, classes, out);
  if (c == '.') return read_plain_dot(text, size, start, out);
  return 0;
}
}  // namespace detail

/// The lexical rules of one database: a constexpr record of capabilities.
struct DialectRules;

/// The rules for a database name, compared after lower-casing; an unknown or
/// empty name gives the generic rules. Never fails.
const DialectRules& rules_for(std::string_view database);

/// The canonical name of a rule set ("generic", "postgresql", ...).
std::string_view name_of(const DialectRules& rules);

/// All 13 rule sets, generic first.
const std::vector<const DialectRules*>& all_rules();

/// A lexical error: the message, and where it happened (both counted from 1,
/// columns in code points).
struct TokenizeError {
  std::string message;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  /// message + " at Line: L, Column: C"
  std::string text() const;
};

/// Reads tokens one at a time from a text that outlives the lexer. No heap
/// allocation per token.
class Lexer {
 public:
  Lexer(std::string_view input, const DialectRules& rules);

  /// Reads the next token into `out`. Returns false when there is none: at
  /// the end of the input (after one eof token has been returned) or at the
  /// first lexical error (then error() is set and no token is returned).
  bool next(Token& out) {
    // Whitespace, punctuation, plain words and numbers, most tokens of a SQL
    // text, inline. The state is read into locals and written before the
    // token, since the token's stores could otherwise alias it.
    const std::size_t pos = pos_;
    const std::string_view input = input_;
    if (pos < input.size()) {
      const TokenKind kind = detail::single_byte_kinds[static_cast<unsigned char>(input[pos])];
      if (kind != TokenKind::eof) {
        pos_ = pos + 1;
        detail::set_plain(out, std::string_view(input.data() + pos, 1), kind, no_keyword);
        return true;
      }
      // Plain words, numbers and dots, also inline.
      if (const std::size_t end = detail::read_plain(input.data(), input.size(), pos, classes_, out)) {
        prev_start_ = pos;
        prev_end_ = end;
        pos_ = end;
        return true;
      }
    }
    return next_token(out);
  }

  /// Calls visit(token) for every token that next() would read, in order,
  /// until visit returns false, the eof token has been visited or a lexical
  /// error stops the lexer (then error() is set). Returns false when visit
  /// stopped it. A token read in the loop itself (one-byte tokens, plain
  /// words, numbers, dots and strings in single quotes) comes as a
  /// PlainToken of its kind, which a visitor taking a `const Token&`
  /// receives converted; every other token comes as a Token. Meant to be
  /// inlined with its visitor.
  template <class Visit>
  [[gnu::always_inline]] bool each(Visit&& visit) {
    const char* const data = input_.data();
    const auto* const d = reinterpret_cast<const unsigned char*>(data);
    const std::size_t size = input_.size();
    const std::uint8_t* const classes = classes_;
    std::size_t pos = pos_;
    const auto one_byte = [&]<TokenKind Kind>() __attribute__((always_inline)) {
      const PlainToken<Kind> token{std::string_view(data + pos, 1)};
      ++pos;
      return visit(token);
    };
    const auto plain = [&](const auto& token, std::size_t end) __attribute__((always_inline)) {
      prev_start_ = pos;
      prev_end_ = end;
      pos = end;
      return visit(token);
    };
    Token other;
    for (;;) {
      bool go = true;
      while (go && pos < size) {
        const unsigned char c = d[pos];
        switch (detail::single_byte_kinds[c]) {
          case TokenKind::space:
            go = one_byte.template operator()<TokenKind::space>();
            continue;
          case TokenKind::newline:
            go = one_byte.template operator()<TokenKind::newline>();
            continue;
          case TokenKind::tab:
            go = one_byte.template operator()<TokenKind::tab>();
            continue;
          case TokenKind::comma:
            go = one_byte.template operator()<TokenKind::comma>();
            continue;
          case TokenKind::semicolon:
            go = one_byte.template operator()<TokenKind::semicolon>();
            continue;
          case TokenKind::l_paren:
            go = one_byte.template operator()<TokenKind::l_paren>();
            continue;
          case TokenKind::r_paren:
            go = one_byte.template operator()<TokenKind::r_paren>();
            continue;
          case TokenKind::r_square:
            go = one_byte.template operator()<TokenKind::r_square>();
            continue;
          case TokenKind::r_brace:
            go = one_byte.template operator()<TokenKind::r_brace>();
            continue;
          default:
            break;
        }
        if (classes[c] & detail::class_word_start) {
          PlainToken<TokenKind::word> word;
          if (const std::size_t end = detail::read_plain_word(data, size, pos, classes, word)) {
            go = plain(word, end);
            continue;
          }
        } else if (static_cast<unsigned>(c - '0') < 10) {
          PlainToken<TokenKind::number> number;
          if (const std::size_t end = detail::read_plain_number(data, size, pos, classes, number)) {
            go = plain(number, end);
            continue;
          }
        } else if (c == '.') {
          PlainToken<TokenKind::op> dot;
          if (const std::size_t end = detail::read_plain_dot(data, size, pos, dot)) {
            go = plain(dot, end);
            continue;
          }
        } else if (c == '\'' && inline_strings_) {
          // A string that closes, as the out-of-line reader reads it first;
          // an unterminated one is reported there.
          const std::size_t end = detail::quoted_text_end(d, size, pos + 1, '\'', string_backslash_);
          if (end != std::string_view::npos) {
            go = plain(PlainToken<TokenKind::string>{std::string_view(data + pos, end - pos)}, end);
            continue;
          }
        }
        break;  // read out of line
      }
      pos_ = pos;
      if (!go) return false;
      if (!next_token(other)) return true;
      pos = pos_;
      if (!visit(static_cast<const Token&>(other))) return false;
    }
  }

  /// The lexical error that stopped the lexer, or nullptr.
  const TokenizeError* error() const { return failed_ ? &error_ : nullptr; }

 private:
  std::string_view input_;
  const DialectRules* rules_;
  const std::uint8_t* classes_;  // the rule set's character classes
  // Whether each() reads a string in single quotes itself (not where three
  // quotes open a string), and whether a backslash protects the next
  // character in it.
  bool inline_strings_;
  bool string_backslash_;
  std::size_t pos_ = 0;
  // Where the last token read out of line began and ended; a token between
  // that one and the next is a one-byte token of the inline part.
  std::size_t prev_start_ = 0;
  std::size_t prev_end_ = 0;
  std::size_t cr_end_ = SIZE_MAX;  // the end of the last token printed with a trailing CR
  // The earliest position from which a template tag's closing pair ("}}",
  // "%}", "#}") is known to be missing, so that no search repeats.
  std::size_t no_close_from_[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
  bool done_ = false;  // the eof token was returned, or an error stopped the lexer
  bool failed_ = false;
  bool check_normalised_ = true;  // off in the lexer that does the checking
  TokenizeError error_;

  // Every token that the inline parts of next() and each() leave: the end,
  // and tokens that are neither one byte long nor plain (read_plain).
  bool next_token(Token& out);
  friend struct LexerAccess;
};

/// The whole token list of `input` (ending with one eof token), or the first
/// lexical error. The tokens view into `input`.
quorlin::Result<std::vector<Token>, TokenizeError> tokenize(std::string_view input,
                                                            const DialectRules& rules);

}  // namespace sql_tokenizer

// The inline parts of keyword lookup (classify_name).
#include "sql_tokenizer/keywords_internal.h"
