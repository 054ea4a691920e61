// The full reader of tokens: every token that the early exits of the loop of
// Lexer::each (inline_loop.h) do not take, or every token under
// Lexer::Readers::full_only; and the lexer's entry points.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/unicode.h"
#include "sql_tokenizer/inline_loop.h"
#include "sql_tokenizer/rules_internal.h"
#include "sql_tokenizer/unicode.h"

namespace sql_tokenizer {
namespace {

// Reads one token at a given offset by switching on its first byte, then letting a method for that
// kind find where it ends. Lexer::read_full sets up a FullReader for the one call, runs scan, and
// turns the returned end into the token's source and body, or into an error with line and column.
// The dialect's rules and character table decide which branches apply, so the order of tests
// within a method sets which reading wins. Readers that change a spelling set `normalised` and
// fill lead, body and tail themselves; read_full then relexes that spelling beside its neighbours
// and drops it if the tokens would merge. Two things outlive a call, both kept in the Lexer: where
// a comment ended by a lone CR stopped, and from where closing pairs are known to be absent.
constexpr std::size_t npos = std::string_view::npos;

using ErrorCode = LexError;

// Fixed message texts; some take a detail (see message_of).
constexpr std::string_view error_texts[] = {
    "Unterminated string literal",
    "Unterminated encoded string literal",
    "Unterminated unicode encoded string literal",
    "Unterminated dollar-quoted string",
    "Unterminated dollar-quoted, expected $",
    "Unexpected EOF while in a multi-line comment",
    "Unexpected EOF while parsing hex digit in escaped unicode string.",
    "Invalid hex digit in escaped unicode string: ",
    "Invalid unicode character: ",
    "invalid string literal opening",
    "Expected close delimiter '",
    "Expected nested delimiter '",
    "Expected a valid binary operator after '",
    "Unexpected character '_'",
};
// Texts are looked up by the numeric value of the code, so a new code needs its text at the same
// position. This catches a differing count, but not a differing order.
static_assert(std::size(error_texts) == static_cast<std::size_t>(ErrorCode::count));

}  // namespace

// The bare text, without any detail filled in. ErrorCode::count, which FullReader uses for "no
// error", and anything above it give an empty view instead of reading past the table.
std::string_view error_text(LexError code) {
  if (code >= LexError::count) return {};
  return error_texts[static_cast<std::size_t>(code)];
}

namespace {

// Completes the fixed text with the detail. For close_delimiter and the detail "]" the result is:
// Expected close delimiter ']' before EOF. The table text holds the opening quote mark and the
// suffix here the closing one, so the two must be changed together. The code must be below
// ErrorCode::count, as the index isn't checked here.
std::string message_of(ErrorCode code, std::string_view detail) {
  std::string text(error_texts[static_cast<std::size_t>(code)]);
  switch (code) {
    case ErrorCode::invalid_hex_digit:
    case ErrorCode::invalid_unicode:
      text.append(detail);
      break;
    case ErrorCode::close_delimiter:
    case ErrorCode::nested_delimiter:
      text.append(detail);
      text.append("' before EOF.");
      break;
    case ErrorCode::binary_operator:
      text.append(detail);
      text.append("'");
      break;
    default:
      break;
  }
  return text;
}

// One decoded character. Callers must test size before they advance by it: adding a size of 0
// would leave a loop standing still.
struct Utf8Char {
  char32_t code_point;
  std::size_t size;  // 0: not a valid UTF-8 sequence
};

// The one decoder of common/unicode.h, with the ASCII case inline.
Utf8Char decode_utf8(const unsigned char* p, std::size_t available) {
  // Reads p[0] before looking at `available`, so at least one byte must be there.
  if (p[0] < 0x80) return {static_cast<char32_t>(p[0]), 1};
  char32_t code_point = 0;
  const std::size_t size = common::unicode::decode_utf8(
      std::string_view(reinterpret_cast<const char*>(p), available), 0, code_point);
  return {code_point, size};
}

using unicode::is_letter;
using unicode::is_mark;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

/// The full reader: reads one token of any kind; a friend of Lexer, whose
/// state (a line comment's trailing CR, the missing closing pairs) it keeps.
struct FullReader {
  // State of one call of Lexer::read_full.
  const DialectRules& r;
  // Class bits for each byte value. The index must be unsigned, which is why the input is also
  // kept as `d`.
  const CharTable& chars;
  Lexer& lx;
  std::string_view in;
  // The same bytes as `in`, but unsigned, so that a byte of 0x80 or more compares and indexes as a
  // positive number.
  const unsigned char* d;
  std::size_t n;
  // Set by a reader that filled out.body itself. While it is false, read_full overwrites body with
  // the source text, so forgetting to set it loses the new spelling.
  bool normalised = false;
  // The value `count` means that nothing has failed; number() relies on this to tell a failed
  // digit run from a missing one.
  ErrorCode error = ErrorCode::count;
  std::size_t error_at = 0;
  std::string_view error_detail;  // static text or a view into the input

  FullReader(Lexer& lexer)
      : r(*lexer.rules_),
        chars(lexer.rules_->chars),
        lx(lexer),
        in(lexer.input_),
        d(reinterpret_cast<const unsigned char*>(lexer.input_.data())),
        n(lexer.input_.size()) {}

  // Records the error and returns npos, so a reader can write "return fail(...)". A later call
  // replaces an earlier one, and read_full looks at the record only when scan returns npos.
  std::size_t fail(ErrorCode code, std::size_t at, std::string_view detail = {}) {
    error = code;
    error_at = at;
    error_detail = detail;
    return npos;
  }

  // Past the end this gives '\0', which lets callers look ahead without bounds checks as long as
  // they compare with some other character. A NUL byte in the input looks the same as the end.
  char at(std::size_t i) const { return i < n ? static_cast<char>(d[i]) : '\0'; }
  // `klass` may combine several class bits; one match is enough.
  bool has(std::size_t i, std::uint8_t klass) const { return i < n && (chars[d[i]] & klass); }

  // A letter beyond ASCII (or a mark when `continuing`) at i: its size, else 0.
  std::size_t unicode_name_char(std::size_t i, bool continuing) const {
    // ASCII is answered with 0 here because the class table covers it; callers test both.
    if (i >= n || d[i] < 0x80) return 0;
    const Utf8Char u = decode_utf8(d + i, n - i);
    if (u.size == 0) return 0;
    if (is_letter(u.code_point) || (continuing && is_mark(u.code_point))) return u.size;
    return 0;
  }

  bool starts_name(std::size_t i) const {
    return has(i, cls::word_start) || unicode_name_char(i, false) != 0;
  }
  bool continues_name(std::size_t i) const {
    return has(i, cls::word_cont) || unicode_name_char(i, true) != 0;
  }

  // The end of a name whose characters continue from p; sets `unicode` when
  // a character beyond ASCII was taken.
  std::size_t name_rest(std::size_t p, bool& unicode) const {
    // Alternates between the table-driven run of name_end and one character beyond ASCII, until
    // neither moves on. After the "a" of "aéb", the two bytes of é are taken here and the next
    // round takes the b.
    for (;;) {
      p = detail::name_end(d, n, p, chars.data());
      const std::size_t size = unicode_name_char(p, true);
      if (size == 0) return p;
      p += size;
      unicode = true;
    }
  }

  // A dollar-quote tag or a placeholder name: letters, digits and '_'.
  std::size_t tag_rest(std::size_t p) const {
    // Uses tag_cont rather than word_cont: dollar() needs the run to stop before a '$' so that it
    // can see the end of a tag.
    while (p < n) {
      if (chars[d[p]] & cls::tag_cont) {
        ++p;
      } else if (const std::size_t size = unicode_name_char(p, true)) {
        p += size;
      } else {
        break;
      }
    }
    return p;
  }

  // Finishes a word whose characters up to p are already accepted, so p may lie well past start,
  // as when digit_start_name passes the end of a number. The caller vouches for [start, p); only
  // what follows is examined.
  std::size_t word(std::size_t start, std::size_t p, Token& out) {
    // Covers a first character beyond ASCII, which name_rest doesn't see because it begins at p.
    bool unicode = d[start] >= 0x80;
    const std::size_t end = name_rest(p, unicode);
    out.kind = TokenKind::word;
    const std::string_view text = in.substr(start, end - start);
    // A word with characters beyond ASCII takes the separate path through classify; a plain one is
    // looked up directly.
    out.keyword = unicode ? classify(text) : find_keyword(text, n - start);
    out.ascii = !unicode;
    return end;
  }

  // p is just after the comment's opening marker. The line break belongs to the comment token, so
  // no newline token follows it; at the end of input the comment simply stops at n, without an
  // error.
  std::size_t line_comment(std::size_t p, Token& out) {
    out.kind = TokenKind::line_comment;
    // Here a CR is ordinary comment text, so a search for LF is enough.
    if (!r.cr_ends_line_comment) {
      const void* lf = std::memchr(d + p, '\n', n - p);
      return lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - d) + 1 : n;
    }
    for (; p < n; ++p) {
      if (d[p] == '\n') return p + 1;
      if (d[p] == '\r') {
        // CR LF is taken as a unit, otherwise the LF would come out as a second line break.
        if (p + 1 < n && d[p + 1] == '\n') return p + 2;
        // Tells the '\r' case of scan that a CR starting at this offset directly follows a printed
        // CR. For "--a\r\rb" the comment ends at 4, and the CR at 4 is then recognised.
        lx.cr_end_ = p + 1;
        return p + 1;
      }
    }
    return n;
  }

  std::size_t block_comment(std::size_t start, Token& out) {
    out.kind = TokenKind::block_comment;
    std::size_t depth = 1;
    std::size_t p = start + 2;
    // Both tests look at a pair, so the loop stops while d[p + 1] still exists.
    while (p + 1 < n) {
      const unsigned char c = d[p];
      if (c == '*' && d[p + 1] == '/') {
        p += 2;
        if (--depth == 0) return p;
      } else if (c == '/' && d[p + 1] == '*' && r.nested_comments) {
        p += 2;
        ++depth;
      } else {
        ++p;
      }
    }
    return fail(ErrorCode::eof_in_comment, start);
  }

  // p is the first byte of the content, after the opening quote. The result is just past the
  // closing quote, or npos if there is none; raising an error is left to the caller.
  std::size_t quoted_end(std::size_t p, unsigned char close, bool backslash) const {
    return detail::quoted_text_end(d, n, p, close, backslash);
  }

  // The first three quotes in a row close the string: in '''a'''' the fourth closing quote is left
  // for the next token.
  std::size_t triple_quoted_end(std::size_t p, unsigned char quote, bool backslash) const {
    while (p + 2 < n) {
      const unsigned char c = d[p];
      if (c == quote && d[p + 1] == quote && d[p + 2] == quote) return p + 3;
      // Skipping two bytes keeps an escaped quote from counting towards the closing three. p may
      // then pass the end, which the loop condition handles.
      p += (backslash && c == '\\') ? 2 : 1;
    }
    return npos;
  }

  // A string opened by the quote at p (token starting at `start`); npos
  // when it never closes.
  std::size_t string_end(std::size_t p, bool backslash) const {
    const unsigned char quote = d[p];
    // Tested before the ordinary string, which would otherwise take the first two quotes as an
    // empty one. With only two quotes before the end of input the p + 2 check fails and the
    // ordinary reading applies.
    if (r.triple_quotes && p + 2 < n && d[p + 1] == quote && d[p + 2] == quote) {
      return triple_quoted_end(p + 3, quote, backslash);
    }
    return quoted_end(p + 1, quote, backslash);
  }

  std::size_t quoted_word(std::size_t start, Quote quote, unsigned char close, Token& out) {
    // A bracketed name ignores backslash escapes even where the rules allow them in other quoted
    // words.
    const std::size_t end = quoted_end(start + 1, close, r.backslash_in_words && close != ']');
    if (end == npos) {
      // The detail outlives this call as a view in error_detail, so it is picked from literals
      // rather than built from `close`.
      const std::string_view name = close == '"' ? "\"" : close == '`' ? "`" : "]";
      return fail(ErrorCode::close_delimiter, start, name);
    }
    out.kind = TokenKind::word;
    out.quote = quote;
    return end;
  }

  // "UESCAPE" after a Unicode string (past whitespace) makes another
  // character the escape, so the backslash escapes are then not checked.
  bool uescape_follows(std::size_t p) const {
    while (p < n && (d[p] == ' ' || d[p] == '\t' || d[p] == '\n' || d[p] == '\r')) ++p;
    static constexpr std::string_view word = "uescape";
    // p can't exceed n after the loop above, so the subtraction doesn't wrap; the check also keeps
    // the comparison below within the input.
    if (n - p < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (lower_ascii(static_cast<char>(d[p + i])) != word[i]) return false;
    }
    // The word must end here: "uescape1" is some other name and leaves the backslash as the
    // escape.
    return !continues_name(p + word.size());
  }

  // Checks the \XXXX and \+XXXXXX escapes of a Unicode string's content
  // [p, end); `closed` tells whether a quote ends it there.
  bool check_unicode_escapes(std::size_t p, std::size_t end, bool closed) {
    while (p < end) {
      if (d[p] != '\\') {
        ++p;
        continue;
      }
      // A doubled backslash stands for one backslash. Both must be skipped together, or the second
      // would be taken as the start of an escape.
      if (p + 1 < end && d[p + 1] == '\\') {
        p += 2;
        continue;
      }
      const std::size_t slash = p;
      std::uint32_t value = 0;
      std::size_t digits_end = 0;
      if (!hex_escape(slash, end, closed, value, digits_end)) return false;
      // Leaves the '+' out of the digits quoted in the message.
      const std::size_t first = d[slash + 1] == '+' ? slash + 2 : slash + 1;
      const std::string_view digits = in.substr(first, digits_end - first);
      // Six digits can reach 0xFFFFFF, beyond the last code point 0x10FFFF. A low surrogate is
      // refused here because a valid one is consumed together with its high half below and never
      // becomes a `value` of its own.
      if (value > 0x10FFFF || (value >= 0xDC00 && value <= 0xDFFF)) {
        fail(ErrorCode::invalid_unicode, slash, digits);
        return false;
      }
      p = digits_end;
      if (value >= 0xD800 && value <= 0xDBFF) {
        // A high surrogate counts only with a low one right after it.
        std::uint32_t low = 0;
        std::size_t low_end = 0;
        // \D83D\DE00 passes: the first value is a high surrogate, the second a low one, and p
        // moves past both. A doubled backslash after the first is text, not an escape, so it is
        // excluded before hex_escape runs.
        if (p < end && d[p] == '\\' && p + 1 < end && d[p + 1] != '\\' &&
            hex_escape(p, end, closed, low, low_end) && low >= 0xDC00 && low <= 0xDFFF) {
          p = low_end;
          continue;
        }
        // hex_escape may have recorded an error about the second escape; the unpaired high
        // surrogate at `slash` is what gets reported instead.
        error = ErrorCode::count;
        fail(ErrorCode::invalid_unicode, slash, digits);
        return false;
      }
    }
    return true;
  }

  // One escape at `slash`: four hex digits, or '+' and six.
  bool hex_escape(std::size_t slash, std::size_t end, bool closed, std::uint32_t& value,
                  std::size_t& digits_end) {
    std::size_t q = slash + 1;
    std::size_t wanted = 4;
    if (q < end && d[q] == '+') {
      ++q;
      wanted = 6;
    }
    const std::size_t first = q;
    std::size_t taken = 0;
    bool bad = false;
    value = 0;
    // Goes on after a bad digit so that the message shows the whole escape: \00zz gives the detail
    // "00zz".
    while (taken < wanted && q < end) {
      const unsigned char c = d[q];
      if (chars[c] & cls::hex) {
        // Setting bit 0x20 folds upper case to lower: 'B' becomes 'b', which gives 11. At most six
        // digits are taken, so the 32-bit value can't overflow.
        value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++q;
      } else {
        bad = true;
        const Utf8Char u = decode_utf8(d + q, end - q);
        // Steps over a whole character, so the quoted detail doesn't end in the middle of a UTF-8
        // sequence. An invalid byte counts as one character.
        q += u.size ? u.size : 1;
      }
      ++taken;
    }
    // Running out of digits means different things: in the closed string U&'\00' the escape is
    // malformed and the detail is "00", while in an unclosed one the input ended inside it. A bad
    // digit takes precedence over both.
    if (bad || (taken < wanted && closed)) {
      fail(ErrorCode::invalid_hex_digit, slash, in.substr(first, q - first));
      return false;
    }
    if (taken < wanted) {
      fail(ErrorCode::eof_in_unicode_escape, slash);
      return false;
    }
    digits_end = q;
    return true;
  }

  // A literal with a prefix (B, E, N, R, U&, X) at `start`, or 0 when none
  // starts here.
  std::size_t prefixed_literal(std::size_t start, Token& out) {
    // Has three outcomes that callers must keep apart: 0 when the letter merely begins a word,
    // npos after a recorded error, and otherwise the end of the literal. 0 can't be a real end, as
    // a literal takes up at least one byte.
    const char letter = lower_ascii(static_cast<char>(d[start]));
    std::size_t quote_at = start + 1;
    std::string_view lead;
    bool backslash = r.backslash_escapes;
    bool double_quote_allowed = false;
    ErrorCode unterminated = ErrorCode::unterminated_string;
    switch (letter) {
      case 'b':
        if (!r.prefix_b) return 0;
        lead = "B";
        double_quote_allowed = true;
        break;
      case 'r':
        if (!r.prefix_r) return 0;
        lead = "R";
        double_quote_allowed = true;
        break;
      case 'x':
        if (!r.prefix_x) return 0;
        lead = "X";
        double_quote_allowed = true;
        break;
      case 'n':
        if (!r.prefix_n) return 0;
        lead = "N";
        break;
      case 'e':
        if (!r.prefix_e) return 0;
        lead = "E";
        // Escapes apply in E strings even if the rules turn them off for plain ones.
        backslash = true;
        unterminated = ErrorCode::unterminated_encoded;
        break;
      case 'u':
        // Without the '&' directly after it, the letter is the start of a name.
        if (!r.prefix_u || at(start + 1) != '&') return 0;
        lead = "U&";
        quote_at = start + 2;
        // A backslash must not hide the closing quote here; the \XXXX escapes are checked
        // separately once the end is known.
        backslash = false;
        unterminated = ErrorCode::unterminated_unicode;
        break;
      default:
        return 0;
    }
    const char quote = at(quote_at);
    // A double quote needs the letter and both rules to agree. Where double quotes delimit names,
    // b"x" is thus a word followed by a quoted name.
    if (quote != '\'' && !(quote == '"' && double_quote_allowed && r.prefix_double_quote &&
                           r.double_quote_strings)) {
      return 0;
    }
    const std::size_t end = string_end(quote_at, backslash);
    if (letter == 'u') {
      const bool closed = end != npos;
      // Leaves out the closing quote; an unclosed string is checked up to the end of input.
      const std::size_t content_end = closed ? end - 1 : n;
      // Runs before the test for a missing quote, so a malformed escape in an unclosed string is
      // reported in place of the missing quote.
      if ((!closed || !uescape_follows(end)) &&
          !check_unicode_escapes(quote_at + 1, content_end, closed)) {
        return npos;
      }
    }
    if (end == npos) return fail(unterminated, start);
    out.kind = TokenKind::string;
    // Only a prefix written differently is rewritten: e'a' gets the lead "E" and the body 'a' with
    // its quotes, while E'a' stays as it is.
    if (in.substr(start, quote_at - start) != lead) {
      out.lead = lead;
      out.body = in.substr(quote_at, end - quote_at);
      normalised = true;
    }
    return end;
  }

  // Digits of class `klass` from p (p is at a digit), with one '_' allowed
  // between digits where the rules know separators.
  std::size_t digit_run(std::size_t p, std::uint8_t klass) {
    // Returns npos after recording an error, so callers must test the result before using it as an
    // offset.
    for (;;) {
      if (klass == cls::digit) {
        p = detail::digits_end(d, n, p);
      } else {
        while (has(p, klass)) ++p;
      }
      if (at(p) != '_' || !r.digit_separators) return p;
      // In 1_000 the '_' at 1 is followed by a digit, and the step of 2 passes both. "1_" and
      // "1__0" fail at the first '_'.
      if (!has(p + 1, klass)) return fail(ErrorCode::unexpected_underscore, p);
      p += 2;
    }
  }

  // A type suffix after a number, or 0 letters.
  std::size_t suffix_size(std::size_t p, bool integer) const {
    if (p >= n) return 0;
    const char c = lower_ascii(static_cast<char>(d[p]));
    std::size_t size = 0;
    switch (r.number_suffixes) {
      case NumberSuffixes::none:
        return 0;
      case NumberSuffixes::long_only:
        // The letters y, s and l apply to integers only, here and in the cases below; a number
        // with a '.' or an exponent keeps them as separate text. The two-letter "bd" is accepted
        // after both kinds.
        size = (integer && c == 'l') ? 1 : 0;
        break;
      case NumberSuffixes::hive:
        if (integer && (c == 'y' || c == 's' || c == 'l')) size = 1;
        if (c == 'b' && lower_ascii(at(p + 1)) == 'd') size = 2;
        break;
      case NumberSuffixes::databricks:
        if (integer && (c == 'y' || c == 's' || c == 'l')) size = 1;
        if (c == 'd' || c == 'f') size = 1;
        if (c == 'b' && lower_ascii(at(p + 1)) == 'd') size = 2;
        break;
    }
    // Keeps a suffix from biting into a longer name: in 10days the 'd' is followed by 'a', so no
    // suffix is taken.
    if (size != 0 && continues_name(p + size)) return 0;
    return size;
  }

  // Tries the 0x, 0b and 0o forms first, then digits, fraction, exponent and suffix in that order.
  // Each step moves p only when its part is complete, so an unfinished part is left for the next
  // token.
  std::size_t number(std::size_t start, Token& out) {
    out.kind = TokenKind::number;
    std::size_t p = start;
    bool integer = true;
    if (d[p] == '0' && p + 1 < n) {
      const char x = static_cast<char>(d[p + 1]);
      const bool hex_prefix = r.hex_numbers != HexNumbers::none &&
                              (x == 'x' || (x == 'X' && r.hex_numbers != HexNumbers::lower_x_only));
      const bool bin_oct_prefix =
          r.binary_octal_numbers && (x == 'b' || x == 'o' || x == 'B' || x == 'O');
      if (hex_prefix || bin_oct_prefix) {
        const std::uint8_t klass = hex_prefix ? cls::hex : cls::digit;
        std::size_t q = p + 2;
        std::size_t end = npos;
        if (has(q, klass)) {
          end = digit_run(q, klass);
        } else if (at(q) == '_' && r.digit_separators) {
          if (!has(q + 1, klass)) return fail(ErrorCode::unexpected_underscore, q);
          end = digit_run(q + 1, klass);
        } else if (hex_prefix && r.hex_numbers == HexNumbers::number_or_empty) {
          end = q;
        }
        // Both a failed digit run and a missing one leave `end` at npos. Only the first has
        // recorded an error; the second falls through, and "0xg" is read again as the decimal 0.
        if (end == npos && error != ErrorCode::count) return npos;
        if (end != npos) {
          // 0x1F becomes X'1F', built from lead, body and tail. A number containing '_' keeps its
          // own spelling and kind.
          if (hex_prefix && r.hex_numbers == HexNumbers::as_string &&
              in.substr(q, end - q).find('_') == npos) {
            out.kind = TokenKind::string;
            out.lead = "X'";
            out.body = in.substr(q, end - q);
            out.tail = "'";
            normalised = true;
          }
          return digit_start_name(start, end, out);
        }
      }
    }
    // A number such as .5 has no integer digits, so digit_run would have no digit to begin at.
    if (d[p] != '.') {
      p = digit_run(p, cls::digit);
      if (p == npos) return npos;
    }
    if (at(p) == '.') {
      // 1.5 takes the fraction and "1." takes the bare dot, but "1..10" stops after the 1 and
      // leaves both dots.
      if (has(p + 1, cls::digit)) {
        p = digit_run(p + 1, cls::digit);
        if (p == npos) return npos;
        integer = false;
      } else if (at(p + 1) != '.') {
        ++p;
        integer = false;
      }
    }
    if (lower_ascii(at(p)) == 'e') {
      // A separate offset, because the 'e' and sign count only when a digit follows. In "1e+" p
      // stays at 1 and the 'e' isn't part of the number.
      std::size_t q = p + 1;
      if (at(q) == '+' || at(q) == '-') ++q;
      if (has(q, cls::digit)) {
        p = digit_run(q, cls::digit);
        if (p == npos) return npos;
        integer = false;
      } else if (at(q) == '_' && r.digit_separators) {
        return fail(ErrorCode::unexpected_underscore, q);
      }
    }
    if (const std::size_t suffix = suffix_size(p, integer)) {
      // 10l is printed as 10L; an upper-case L already has the wanted spelling and needs no
      // change.
      if (suffix == 1 && d[p] == 'l') {
        out.body = in.substr(start, p - start);
        out.tail = "L";
        normalised = true;
      }
      p += suffix;
    }
    return digit_start_name(start, p, out);
  }

  // Where names may start with a digit, a number run on by name characters
  // is one word (123abc), unless it contains a '.' or a sign.
  std::size_t digit_start_name(std::size_t start, std::size_t end, Token& out) {
    if (!r.digit_start_names || !continues_name(end)) return end;
    // 123abc becomes a word, but in 1.5abc the '.' isn't a name character, so the number ends at 3
    // and abc is read separately.
    for (std::size_t i = start; i < end; ++i) {
      if (!(chars[d[i]] & cls::word_cont)) return end;
    }
    // number() may already have prepared another spelling: for 0x1Fz it has set the lead X' and
    // the tail. These must be cleared, or the word would print with them; read_full then fills in
    // the body.
    out.lead = out.tail = {};
    normalised = false;
    return word(start, end, out);
  }

  // A PostgreSQL-style operator: a run of operator characters without "--"
  // or "/*" inside, which ends in '+' or '-' only when it holds one of
  // ~ ! @ # % ^ & | ` ?.
  std::size_t operator_run(std::size_t start, Token& out) {
    // An operator name has at most 63 characters (PostgreSQL's NAMEDATALEN
    // less one); the cap also keeps a long run of '+' from being rescanned
    // once per character.
    const std::size_t stop = std::min(n, start + 63);
    std::size_t p = start + 1;
    while (p < stop && (chars[d[p]] & cls::op_run)) {
      // A comment opening ends the operator, so "+--x" gives '+' and leaves the comment for the
      // next token.
      if ((d[p] == '-' && at(p + 1) == '-') || (d[p] == '/' && at(p + 1) == '*')) break;
      ++p;
    }
    if (p - start > 1 && (d[p - 1] == '+' || d[p - 1] == '-')) {
      bool special = false;
      for (std::size_t i = start; i < p; ++i) {
        if (std::strchr("~!@#%^&|`?", d[i]) != nullptr) special = true;
      }
      // Gives signs back to what follows: "=-" in a=-1 is cut to "=", while "@-" stays whole
      // because of the '@'. At least one character remains, so the lexer moves on.
      if (!special) {
        while (p - start > 1 && (d[p - 1] == '+' || d[p - 1] == '-')) --p;
      }
    }
    return operator_token(start, p, out);
  }

  // Both ways of finding an operator's end meet here, so that "!=" is respelled "<>" in either.
  // The new text sits in lead with an empty body; leaving the body filled would print both
  // spellings.
  std::size_t operator_token(std::size_t start, std::size_t end, Token& out) {
    out.kind = TokenKind::op;
    if (end - start == 2 && d[start] == '!' && d[start + 1] == '=') {
      out.lead = "<>";
      out.body = in.substr(start, 0);
      normalised = true;
    }
    return end;
  }

  // Where '!' must begin an operator: whether, past whitespace, the rest of
  // one follows ("! =" and "!  >" are accepted by such databases).
  bool operator_follows_bang(std::size_t p) const {
    while (p < n && (d[p] == ' ' || d[p] == '\t' || d[p] == '\n' || d[p] == '\r')) ++p;
    // At the end of input this is '\0', which counts as no operator.
    const char c = at(p);
    return c == '=' || (r.compound_assign && (c == '<' || c == '>'));
  }

  // Maximal munch over the rule set's operator list.
  std::size_t operator_munch(std::size_t start, Token& out) {
    const char c = static_cast<char>(d[start]);
    const char c1 = at(start + 1);
    const char c2 = at(start + 2);
    // Any operator start not matched below is a token of one character. The lookahead gives '\0'
    // past the end, which matches none of the cases, so size can't reach beyond the input.
    std::size_t size = 1;
    switch (c) {
      case '<':
        // "<=>" must be tried before "<=", which matches its first two characters. With the rule
        // off, it is read as "<=" and then ">".
        if (c1 == '=' && c2 == '>' && r.spaceship) {
          size = 3;
        } else if (c1 == '>' || c1 == '=' || c1 == '<' || (c1 == '@' && r.duckdb_ops)) {
          size = 2;
        }
        break;
      case '>':
        if (c1 == '=' || c1 == '>') size = 2;
        break;
      case '!':
        if (c1 == '=' || (r.compound_assign && (c1 == '<' || c1 == '>'))) {
          size = 2;
        } else if (r.bang_needs_operator && !operator_follows_bang(start + 1)) {
          return fail(ErrorCode::binary_operator, start, "!");
        }
        break;
      case '=':
        if (c1 == '>' || (c1 == '=' && r.equals_equals)) size = 2;
        break;
      case '|':
        if (c1 == '|' || (c1 == '>' && r.pipe_arrow) || (c1 == '=' && r.compound_assign)) size = 2;
        break;
      case '&':
        if ((c1 == '&' && r.and_and) || (c1 == '=' && r.compound_assign)) size = 2;
        break;
      case '-':
        if (c1 == '>') {
          // "->>" is longer than "->" and therefore wins.
          size = c2 == '>' ? 3 : 2;
        } else if (c1 == '=' && r.compound_assign) {
          size = 2;
        }
        break;
      case '*':
      case '/':
        if ((c1 == c && r.duckdb_ops) || (c1 == '=' && r.compound_assign)) size = 2;
        break;
      case '+':
      case '%':
        if (c1 == '=' && r.compound_assign) size = 2;
        break;
      case '^':
        if ((c1 == '=' && r.compound_assign) || (c1 == '@' && r.duckdb_ops)) size = 2;
        break;
      case '@':
        if (c1 == '>' && r.duckdb_ops) size = 2;
        break;
      case ':':
        if (c1 == ':' || (c1 == '=' && r.colon_equals)) size = 2;
        break;
      default:
        break;
    }
    return operator_token(start, start + size, out);
  }

  // Runs take precedence over the fixed list where the dialect has them. A start character outside
  // the op_run class still goes to the list.
  std::size_t op_or_run(std::size_t start, Token& out) {
    if (r.operator_runs && (chars[d[start]] & cls::op_run)) return operator_run(start, out);
    return operator_munch(start, out);
  }

  // The position just after `close` searched from p within `limit` bytes and
  // on one line, or npos.
  std::size_t close_on_line(std::size_t p, char close, std::size_t limit = 256) const {
    // The bound keeps a stray opening character from causing a long search. Callers treat npos as
    // "not this construct" and try another reading, not as an error.
    const std::size_t stop = std::min(n, p + limit);
    for (; p < stop; ++p) {
      if (d[p] == static_cast<unsigned char>(close)) return p + 1;
      if (d[p] == '\n' || d[p] == '\r') return npos;
    }
    return npos;
  }

  // The end of a template tag or other pair closed by `close` (two
  // characters), searched once per kind: a failed search is remembered.
  std::size_t pair_close(std::size_t p, std::string_view close, int kind) {
    // If nothing was found from an earlier offset, nothing can be found from a later one. Without
    // this, many unclosed "{{" would each search the rest of the input. Each `kind` must go with
    // one fixed `close`, as brace() does with 0, 1 and 2.
    if (p >= lx.no_close_from_[kind]) return npos;
    const std::size_t found = in.find(close, p);
    if (found == npos) {
      lx.no_close_from_[kind] = p;
      return npos;
    }
    return found + close.size();
  }

  std::size_t dollar(std::size_t start, Token& out) {
    const std::size_t p = start + 1;
    const char c1 = at(p);
    // Comes first, so in such dialects "$" followed by a name character is a word before tags or
    // placeholders are considered.
    if (r.dollar_word_start && continues_name(p)) return word(start, p, out);
    if (c1 == '$' && r.dollar_quotes != DollarQuotes::none) {
      // The search starts after the second '$'. In "$$a$$" the closing pair is found at 3, and the
      // token ends at 5.
      const std::size_t close = in.find("$$", p + 1);
      if (close == npos) return fail(ErrorCode::unterminated_dollar, start);
      out.kind = TokenKind::string;
      return close + 2;
    }
    if (is_digit(c1)) {
      if (r.dollar_numbers) {
        std::size_t q = p;
        while (has(q, cls::digit)) ++q;
        out.kind = TokenKind::placeholder;
        return q;
      }
      if (r.dollar_money) {
        const std::size_t end = number(p, out);
        out.kind = TokenKind::number;
        return end;
      }
    }
    if (c1 == '{' && r.dollar_brace) {
      // An unclosed "${" falls through to the single '$' at the bottom.
      const std::size_t end = close_on_line(p + 1, '}');
      if (end != npos) {
        out.kind = TokenKind::placeholder;
        return end;
      }
    }
    if (starts_name(p)) {
      const std::size_t tag_end = tag_rest(p);
      if (at(tag_end) == '$' && r.dollar_quotes == DollarQuotes::tagged) {
        // The delimiter includes both dollar signs, so the body of $fn$...$fn$ may contain "$$" or
        // other tags. The comparison is exact, including case.
        const std::string_view delimiter = in.substr(start, tag_end + 1 - start);
        const std::size_t close = in.find(delimiter, tag_end + 1);
        if (close == npos) return fail(ErrorCode::unterminated_dollar, start);
        out.kind = TokenKind::string;
        return close + delimiter.size();
      }
      if (r.dollar_names) {
        out.kind = TokenKind::placeholder;
        std::size_t end = tag_end;
        // Extends the placeholder over forms such as $a::b(c). Parentheses not closed on the line
        // are left out, without an error.
        if (r.dollar_suffix_parts) {
          while (at(end) == ':' && at(end + 1) == ':' && starts_name(end + 2))
            end = tag_rest(end + 2);
          if (at(end) == '(') {
            const std::size_t close = close_on_line(end + 1, ')');
            if (close != npos) end = close;
          }
        }
        return end;
      }
      // With tagged quotes and no $name placeholders, a name after '$' can only be an unfinished
      // tag.
      if (r.dollar_quotes == DollarQuotes::tagged) return fail(ErrorCode::dollar_expected, start);
    }
    out.kind = TokenKind::other;
    return p;
  }

  std::size_t at_sign(std::size_t start, Token& out) {
    const std::size_t p = start + 1;
    const char c1 = at(p);
    // Both branches return, so the placeholder rules below have no effect in a dialect with this
    // rule.
    if (r.at_hash_names) {
      if (continues_name(p) || c1 == '@' || c1 == '#') return word(start, p, out);
      return op_or_run(start, out);
    }
    if (c1 == '@' && r.atat_names && starts_name(p + 1)) {
      std::size_t end = tag_rest(p + 1);
      while (at(end) == '.' && starts_name(end + 1)) end = tag_rest(end + 1);
      out.kind = TokenKind::placeholder;
      return end;
    }
    if (r.at_stages) {
      std::size_t end = p;
      // One of these marks may directly follow the '@' and is enough by itself; otherwise a name
      // must start there. The loop then takes path characters too, so @~/dir/file.csv is one
      // token.
      if (c1 == '~' || c1 == '%') ++end;
      if (end > p || starts_name(p)) {
        while (end < n) {
          const unsigned char c = d[end];
          if ((chars[c] & cls::word_cont) || c == '.' || c == '/' || c == '~' || c == '%') {
            ++end;
          } else if (const std::size_t size = unicode_name_char(end, true)) {
            end += size;
          } else {
            break;
          }
        }
        out.kind = TokenKind::placeholder;
        return end;
      }
    }
    if (r.at_names && starts_name(p)) {
      out.kind = TokenKind::placeholder;
      return tag_rest(p);
    }
    if (r.at_quoted && (c1 == '\'' || c1 == '"' || c1 == '`')) {
      // An unclosed quote isn't an error at this point: the '@' becomes an operator and the quote
      // is read as the next token.
      const std::size_t end = quoted_end(p + 1, static_cast<unsigned char>(c1), c1 != '`');
      if (end != npos) {
        out.kind = TokenKind::placeholder;
        return end;
      }
    }
    return op_or_run(start, out);
  }

  std::size_t colon(std::size_t start, Token& out) {
    const std::size_t p = start + 1;
    const char c1 = at(p);
    // Has to precede the placeholder tests, and goes to the operator list directly, without trying
    // an operator run.
    if (c1 == ':' || (c1 == '=' && r.colon_equals)) return operator_munch(start, out);
    if (r.colon_names && starts_name(p)) {
      out.kind = TokenKind::placeholder;
      return tag_rest(p);
    }
    if (r.colon_numbers && is_digit(c1)) {
      std::size_t q = p;
      while (has(q, cls::digit)) ++q;
      out.kind = TokenKind::placeholder;
      return q;
    }
    if (r.colon_quoted && (c1 == '\'' || c1 == '"')) {
      const std::size_t end = close_on_line(p + 1, c1);
      if (end != npos) {
        out.kind = TokenKind::placeholder;
        return end;
      }
    }
    return operator_munch(start, out);
  }

  std::size_t brace(std::size_t start, Token& out) {
    // Template tags are tried before parameters. If the closing pair is missing, reading goes on
    // below and may end with a plain '{'.
    const char c1 = at(start + 1);
    std::size_t end = npos;
    if (c1 == '{') {
      end = pair_close(start + 2, "}}", 0);
    } else if (c1 == '%') {
      end = pair_close(start + 2, "%}", 1);
    } else if (c1 == '#') {
      end = pair_close(start + 2, "#}", 2);
    }
    if (end != npos) {
      out.kind = TokenKind::template_tag;
      return end;
    }
    if (r.brace_params) {
      // {name:Type}, the type possibly with parentheses: Array(String).
      std::size_t p = start + 1;
      while (at(p) == ' ') ++p;
      if (starts_name(p)) {
        p = tag_rest(p);
        while (at(p) == ' ') ++p;
        // {id:UInt32} is accepted here, with blanks allowed around the name. Without the ':' the
        // brace is an ordinary one and its content is tokenized normally.
        if (at(p) == ':') {
          const std::size_t close = close_on_line(p + 1, '}');
          // Another '{' before the closing brace means that brace belongs to something nested, so
          // this isn't a parameter.
          if (close != npos && in.substr(p, close - p).find('{') == npos) {
            out.kind = TokenKind::placeholder;
            return close;
          }
        }
      }
    }
    out.kind = TokenKind::l_brace;
    return start + 1;
  }

  // Takes at least one byte even when the sequence is invalid, so the lexer gets past it. A mark
  // may continue a name but not start one, hence only is_letter is asked.
  std::size_t non_ascii(std::size_t start, Token& out) {
    const Utf8Char u = decode_utf8(d + start, n - start);
    if (u.size == 0) {
      out.kind = TokenKind::other;
      return start + 1;
    }
    if (is_letter(u.code_point)) return word(start, start + u.size, out);
    out.kind = TokenKind::other;
    return start + u.size;
  }

  // Any token, by its first byte.
  std::size_t scan(std::size_t start, Token& out) {
    // start must be below n. Each successful path returns an end beyond start.
    const unsigned char c = d[start];
    switch (c) {
#define QUORLIN_SCAN_ONE_BYTE(byte, kind_name) \
  case byte:                                   \
    out.kind = TokenKind::kind_name;           \
    return start + 1;
      QUORLIN_ONE_BYTE_TOKENS(QUORLIN_SCAN_ONE_BYTE)
#undef QUORLIN_SCAN_ONE_BYTE
      case '\r': {
        out.kind = TokenKind::newline;
        const std::size_t end = at(start + 1) == '\n' ? start + 2 : start + 1;
        // After a token printed with a trailing CR (a line comment ended by a
        // lone CR), a printed "\n" would make CR LF of the two, and the
        // comment would take the line break: keep this one as written too.
        if (lx.cr_end_ == start) {
          // Carries the mark over a run of lone CRs. After CR LF it isn't needed, as the printed
          // text then ends in LF.
          if (end == start + 1) lx.cr_end_ = end;
          return end;
        }
        // CR and CR LF both print as a single LF: the lead holds it and the body is empty.
        out.lead = "\n";
        out.body = in.substr(start, 0);
        normalised = true;  // joins no other neighbour: not checked
        return end;
      }
      case '[':
        if (r.bracket_words) return quoted_word(start, Quote::bracket, ']', out);
        out.kind = TokenKind::l_square;
        return start + 1;
      case '{':
        return brace(start, out);
      case '\'': {
        const std::size_t end = string_end(start, r.backslash_escapes);
        if (end == npos) return fail(ErrorCode::unterminated_string, start);
        out.kind = TokenKind::string;
        return end;
      }
      case '"':
        if (r.double_quote_words) return quoted_word(start, Quote::double_quote, '"', out);
        {
          const std::size_t end = string_end(start, r.backslash_escapes);
          if (end == npos) return fail(ErrorCode::unterminated_string, start);
          out.kind = TokenKind::string;
          return end;
        }
      case '`':
        if (r.backquote_words) return quoted_word(start, Quote::backquote, '`', out);
        if (r.operator_runs && r.backquote_op) return operator_run(start, out);
        out.kind = TokenKind::other;
        return start + 1;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return number(start, out);
      case '.':
        // Decides between .5 and a separate dot, as in a qualified name.
        if (detail::dot_starts_number(d, n, start)) return number(start, out);
        out.kind = TokenKind::op;
        return start + 1;
      case 'b':
      case 'B':
      case 'e':
      case 'E':
      case 'n':
      case 'N':
      case 'r':
      case 'R':
      case 'u':
      case 'U':
      case 'x':
      case 'X': {
        const std::size_t end = prefixed_literal(start, out);
        // npos is passed on as well, so a broken literal isn't read again as a word.
        if (end != 0) return end;
        return word(start, start + 1, out);
      }
      case '$':
        return dollar(start, out);
      case '@':
        return at_sign(start, out);
      case ':':
        return colon(start, out);
      case '?':
        if (r.question_marks) {
          std::size_t p = start + 1;
          if (r.question_numbers) {
            while (has(p, cls::digit)) ++p;
          }
          out.kind = TokenKind::placeholder;
          return p;
        }
        return op_or_run(start, out);
      case '-':
        if (at(start + 1) == '-') {
          const std::size_t after = start + 2;
          // Where a blank is required, "--1" goes to the operators instead. The test accepts the
          // space, the control characters below it, DEL and the end of input.
          if (!r.dash_comment_needs_space || after >= n || d[after] <= ' ' || d[after] == 0x7F) {
            return line_comment(after, out);
          }
        }
        return op_or_run(start, out);
      case '/':
        // Tested before the operators, since '/' alone is one of them; likewise for "//" below,
        // which operator_munch could otherwise take as an operator.
        if (at(start + 1) == '*') return block_comment(start, out);
        if (at(start + 1) == '/' && r.slash_comments) return line_comment(start + 2, out);
        return op_or_run(start, out);
      case '#': {
        const char c1 = at(start + 1);
        if (r.hash_comments == HashComments::always ||
            (r.hash_comments == HashComments::space_or_bang && (c1 == ' ' || c1 == '!')) ||
            (r.hash_comments == HashComments::space_bang_or_end &&
             (start + 1 >= n || c1 == ' ' || c1 == '\t' || c1 == '!' || c1 == '\n' ||
              c1 == '\r'))) {
          return line_comment(start + 1, out);
        }
        if (r.at_hash_names && (continues_name(start + 1) || c1 == '#')) {
          return word(start, start + 1, out);
        }
        return op_or_run(start, out);
      }
      case '+':
      case '*':
      case '<':
      case '>':
      case '=':
      case '~':
      case '!':
      case '%':
      case '^':
      case '&':
      case '|':
        return op_or_run(start, out);
      default:
        // Letters with no case of their own arrive here. What is neither a word start nor beyond
        // ASCII becomes a one-byte token, not an error.
        if (chars[c] & cls::word_start) return word(start, start + 1, out);
        if (c >= 0x80) return non_ascii(start, out);
        out.kind = TokenKind::other;
        return start + 1;
    }
  }

  // Whether the normalised spelling in `t` reads back as the same token in
  // its place: lexed after the previous token and before what follows.
  bool reads_back_same(std::size_t prev_start, std::size_t start, std::size_t end,
                       const Token& t) const {
    // The previous token is included only if it starts at most 16 bytes back; a longer one is left
    // out, and the check then covers just what follows.
    std::size_t before = 0;
    if (start > 0 && start - prev_start <= 16) before = start - prev_start;
    const std::size_t after = std::min<std::size_t>(8, n - end);
    std::string text;
    text.reserve(before + t.printed_size() + after);
    text.append(in.substr(start - before, before));
    t.append_printed(text);
    text.append(in.substr(end, after));
    Lexer again(text, r);
    // The inner lexer must not check its own normalised tokens, or this method would call itself
    // again.
    again.check_normalised_ = false;
    Token u;
    // In "<!=" the respelling would give "<<>". The first token then reads as "<<", two bytes
    // where one is expected, so "!=" is kept as written.
    if (before != 0 && (!again.next(u) || u.source.size() != before)) return false;
    return again.next(u) && u.kind == t.kind && u.source.size() == t.printed_size();
  }
};

// Returns the offset after the token, or 0 on failure, which no token can end at. prev_start
// serves only the check of respelled tokens.
std::size_t Lexer::read_full(std::size_t start, std::size_t prev_start, Token& out) {
  Lexer& lexer = *this;
  const std::string_view input = lexer.input_;
  // The caller may pass a token that still holds an earlier result, and most readers set just the
  // fields they need.
  out.lead = {};
  out.tail = {};
  out.quote = Quote::none;
  out.keyword = no_keyword;
  out.ascii = false;
  FullReader s(lexer);
  const std::size_t end = s.scan(start, out);
  if (end == npos) {
    // Both flags are set: one marks the error, the other ends the reading.
    lexer.failed_ = true;
    lexer.done_ = true;
    lexer.error_.message = message_of(s.error, s.error_detail);
    lexer.error_.domain = common::ErrorDomain::lexer;
    lexer.error_.code = static_cast<int>(s.error);
    // Line and column of the error, counted from 1, columns in code points;
    // LF, CR LF and a lone CR each end a line.
    std::uint32_t line = 1, column = 1;
    // Positions aren't tracked while reading; they are counted from the beginning here, a cost
    // paid only on an error.
    for (std::size_t i = 0; i < s.error_at; ++i) {
      const unsigned char c = s.d[i];
      if (c == '\n' || (c == '\r' && (i + 1 >= s.n || s.d[i + 1] != '\n'))) {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80 && c != '\r') {
        ++column;
      }
    }
    lexer.error_.line = line;
    lexer.error_.column = column;
    return 0;
  }
  const std::string_view source(input.data() + start, end - start);
  out.source = source;
  if (!s.normalised) {
    out.body = source;
  } else if (lexer.check_normalised_ && out.kind != TokenKind::newline &&
             !s.reads_back_same(prev_start, start, end, out)) {
    // The normalised spelling would join its neighbour: keep it as written.
    out.lead = out.tail = {};
    out.body = out.source;
    // The only strings beginning with '0' come from number(), which turned 0x1F into X'1F'. With
    // that spelling withdrawn, the token goes back to being a number.
    if (out.kind == TokenKind::string && out.source.size() > 1 && out.source[0] == '0') {
      out.kind = TokenKind::number;
    }
  }
  return end;
}

// The inline loop and this reader test the same table through separately defined bits; if they
// drifted apart, the two would disagree on where names end.
static_assert(detail::class_word_start == cls::word_start &&
              detail::class_word_cont == cls::word_cont);

namespace {
// Every byte to the full reader.
constexpr ReaderTable full_readers = [] {
  ReaderTable table{};
  table.fill(Reader::full);
  return table;
}();
}  // namespace

// Keeps pointers into `rules` and its tables, so the rules must outlive the lexer. With full_only
// the shared table of this file replaces the dialect's, which skips the early exits without
// changing the loop.
Lexer::Lexer(std::string_view input, const DialectRules& rules, Readers readers)
    : input_(input),
      rules_(&rules),
      classes_(rules.chars.data()),
      readers_(readers == Readers::full_only ? full_readers.data() : rules.readers.data()),
      string_backslash_(rules.backslash_escapes) {}

common::Result<std::vector<Token>, TokenizeError> tokenize(std::string_view input,
                                                           const DialectRules& rules) {
  std::vector<Token> tokens;
  // An estimate of one token per four bytes, 27 for 100 bytes of input; a denser input just makes
  // the vector grow.
  tokens.reserve(input.size() / 4 + 2);
  Lexer lexer(input, rules);
  lexer.each([&](const Token& token) {
    tokens.push_back(token);
    // Asks for the next token.
    return true;
  });
  // A failure shows up only after the loop has stopped. The tokens gathered before it are dropped
  // and the error alone is returned.
  if (const TokenizeError* error = lexer.error()) return common::unexpected(*error);
  return tokens;
}

}  // namespace sql_tokenizer
