// The SQL tokenizer: splits a whole SQL text into tokens under the lexical
// rules of one of 13 databases. It knows nothing of formatting. The token
// loop itself (Lexer), which its callers inline, is in inline_loop.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"
// How many keywords keywords.txt holds, and a few identities (generated).
#include "sql_tokenizer/keyword_ids.h"

namespace sql_tokenizer {

// Every token kind, with a short name used in test output.
#define QUORLIN_TOKEN_KINDS(X)                                             \
  X(word, "word") /* a name or keyword, maybe quoted */                    \
  X(comma, ",")                                                            \
  X(semicolon, ";")                                                        \
  X(l_paren, "(")                                                          \
  X(r_paren, ")")                                                          \
  X(l_square, "[")                                                         \
  X(r_square, "]")                                                         \
  X(l_brace, "{")                                                          \
  X(r_brace, "}")                                                          \
  X(space, "space")                 /* one space character */              \
  X(newline, "newline")             /* LF, CR LF or a lone CR */           \
  X(tab, "tab")                     /* one tab, or a joined run of them */ \
  X(line_comment, "line_comment")   /* prefix, text and its line break */  \
  X(block_comment, "block_comment") /* slash-star ... star-slash */        \
  X(number, "number")                                                      \
  X(string, "string") /* every string literal kind */                      \
  X(placeholder, "placeholder")                                            \
  X(op, "op")                     /* operator or punctuation */            \
  X(template_tag, "template_tag") /* {{ }}, {% %} or {# #} */              \
  X(other, "other")               /* a character that fits nothing */      \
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

/// A keyword's identity: its index in keywords.txt, which is in byte order;
/// `no_keyword` for every other word.
using KeywordId = std::uint16_t;
inline constexpr KeywordId no_keyword = 0xFFFF;
inline constexpr std::size_t keyword_count = keyword_ids::count;
inline constexpr KeywordId keyword_from = keyword_ids::from;
inline constexpr KeywordId keyword_select = keyword_ids::select;
inline constexpr KeywordId keyword_where = keyword_ids::where;

/// The upper-case text of a keyword (id < keyword_count).
std::string_view keyword_text(KeywordId id);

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
  Quote quote = Quote::none;       ///< words only
  KeywordId keyword = no_keyword;  ///< unquoted words only
  bool ascii = false;              ///< words only: every character is ASCII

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

/// The lexical rules of one database: a constexpr record of capabilities.
struct DialectRules;

/// The rules for a database name, compared after lower-casing; an unknown or
/// empty name gives the generic rules. Never fails.
const DialectRules& rules_for(std::string_view database);

/// The canonical name of a rule set ("generic", "postgresql", ...).
std::string_view name_of(const DialectRules& rules);

/// All 13 rule sets, generic first.
const std::vector<const DialectRules*>& all_rules();

/// The lexical errors: the code of a TokenizeError (domain lexer). No rule
/// set of ours reaches invalid_opening (a prefix is taken only when its quote
/// follows) or nested_delimiter (no quoted word opens an inner quote: T-SQL
/// reads ["a] as the name "a).
enum class LexError : std::uint8_t {
  unterminated_string,
  unterminated_encoded,
  unterminated_unicode,
  unterminated_dollar,
  dollar_expected,
  eof_in_comment,
  eof_in_unicode_escape,
  invalid_hex_digit,
  invalid_unicode,
  invalid_opening,
  close_delimiter,
  nested_delimiter,
  binary_operator,
  unexpected_underscore,
  count,  ///< how many there are; no error
};

/// The fixed text of `code`; the message of some continues with a detail
/// from the input (a digit, a delimiter, an operator).
std::string_view error_text(LexError code);

/// A lexical error: the message, its code (domain lexer) and where it
/// happened (both counted from 1, columns in code points); text() is
/// message + " at Line: L, Column: C".
using TokenizeError = common::ErrorRecord;

/// The whole token list of `input` (ending with one eof token), or the first
/// lexical error. The tokens view into `input`.
common::Result<std::vector<Token>, TokenizeError> tokenize(std::string_view input,
                                                           const DialectRules& rules);

}  // namespace sql_tokenizer
