// The capability record behind sql_tokenizer::DialectRules. Private to the
// tokenizer library and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sql_tokenizer/inline_loop.h"
#include "sql_tokenizer/sql_tokenizer.h"

namespace sql_tokenizer {

/// Character classes, one bit each, per byte value.
namespace cls {
inline constexpr std::uint8_t digit = 1 << 0;
inline constexpr std::uint8_t word_start = 1 << 1;  // ASCII only; letters beyond are decoded
inline constexpr std::uint8_t word_cont = 1 << 2;
inline constexpr std::uint8_t hex = 1 << 3;
inline constexpr std::uint8_t op_run = 1 << 4;    // may be part of a PostgreSQL-style operator
inline constexpr std::uint8_t tag_cont = 1 << 5;  // letters, digits and '_'
}  // namespace cls

using CharTable = std::array<std::uint8_t, 256>;

/// Which '#' sequences start a line comment.
enum class HashComments : std::uint8_t {
  none,
  always,
  space_or_bang,
  // '#' before a space, a tab, '!', a line break or the end of the text:
  // comments of the dialects that have them, while "#temp" and "a#b" stay
  // code. Reading code as a comment leaves it as written; the other way
  // round would break it.
  space_bang_or_end,
};
/// Which dollar quotes exist.
enum class DollarQuotes : std::uint8_t { none, untagged, tagged };
/// How "0x..." reads.
enum class HexNumbers : std::uint8_t {
  none,             // "0" then a word
  as_string,        // a hexadecimal string, printed X'...'
  number,           // a number printed as written, "0x" or "0X"
  lower_x_only,     // as number, but only with a lower-case x
  number_or_empty,  // as number; "0x" alone is a number too (an empty binary constant)
};
/// Which letters may follow a number as a type suffix.
enum class NumberSuffixes : std::uint8_t { none, long_only, hive, databricks };

constexpr CharTable make_char_table(bool dollar_in_names, bool at_hash_names, bool backquote_op) {
  CharTable t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t v = 0;
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (digit) v |= cls::digit | cls::word_cont | cls::tag_cont;
    if (lower || upper || c == '_') v |= cls::word_start | cls::word_cont | cls::tag_cont;
    if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) v |= cls::hex;
    if (c == '$' && dollar_in_names) v |= cls::word_cont;
    if ((c == '@' || c == '#' || c == '$') && at_hash_names) v |= cls::word_cont;
    switch (c) {
      case '+':
      case '-':
      case '*':
      case '/':
      case '<':
      case '>':
      case '=':
      case '~':
      case '!':
      case '@':
      case '#':
      case '%':
      case '^':
      case '&':
      case '|':
      case '?':
        v |= cls::op_run;
        break;
      case '`':
        if (backquote_op) v |= cls::op_run;
        break;
      default:
        break;
    }
    t[static_cast<std::size_t>(c)] = v;
  }
  return t;
}

/// The lexical rules of one database, as capabilities the lexer asks for.
struct DialectRules {
  std::string_view name;

  // Quoted words.
  bool double_quote_words = false;
  bool backquote_words = false;
  bool bracket_words = false;
  bool backslash_in_words = false;  // a backslash protects the next character

  // Strings.
  bool double_quote_strings = false;  // '"' opens a string (where it opens no word)
  bool backslash_escapes = false;     // in plain '...' and "..." strings
  bool triple_quotes = false;         // '''...''' and """..."""

  // Comments.
  bool dash_comment_needs_space = false;  // "--" must be followed by a space or control character
  HashComments hash_comments = HashComments::none;
  bool slash_comments = false;  // "//"
  bool nested_comments = false;
  bool cr_ends_line_comment = false;

  // Literal prefixes, taken only when a quote follows at once.
  bool prefix_b = false;
  bool prefix_e = false;
  bool prefix_n = false;
  bool prefix_r = false;
  bool prefix_u = false;  // U&'...'
  bool prefix_x = false;
  bool prefix_double_quote = false;  // B, R and X also before a '"' string

  // Dollar signs.
  DollarQuotes dollar_quotes = DollarQuotes::none;
  bool dollar_names = false;         // $name is a placeholder (a tag that no '$' closes)
  bool dollar_numbers = false;       // $1
  bool dollar_brace = false;         // ${...}
  bool dollar_money = false;         // $12.50 is one number
  bool dollar_word_start = false;    // $name is a word
  bool dollar_suffix_parts = false;  // $name::part(suffix)

  // Numbers.
  HexNumbers hex_numbers = HexNumbers::number;
  bool binary_octal_numbers = false;  // 0b..., 0o...
  bool digit_separators = false;      // one '_' between digits
  NumberSuffixes number_suffixes = NumberSuffixes::none;
  bool digit_start_names = false;  // 123abc is one word

  // Placeholders.
  bool question_marks = false;    // ?
  bool question_numbers = false;  // ?12
  bool colon_names = false;       // :name
  bool colon_numbers = false;     // :1
  bool colon_quoted = false;      // :'name' and :"name"
  bool at_names = false;          // @name
  bool atat_names = false;        // @@name (with .name parts)
  bool at_quoted = false;         // @'name', @"name", @`name`
  bool at_stages = false;         // @~, @%table
  bool brace_params = false;      // {name:Type}

  // Names.
  bool dollar_in_names = false;  // '$' after the first character
  bool at_hash_names = false;    // '@' and '#' start names, '@' '#' '$' continue them

  // Operators.
  bool operator_runs = false;        // any run of + - * / < > = ~ ! @ # % ^ & | ` ?
  bool backquote_op = false;         // '`' is an operator character of such runs
  bool spaceship = false;            // <=>
  bool colon_equals = false;         // :=
  bool and_and = false;              // &&
  bool equals_equals = false;        // ==
  bool duckdb_ops = false;           // // ** @> <@ ^@
  bool compound_assign = false;      // += -= *= /= %= &= ^= |= !< !>
  bool pipe_arrow = false;           // |>
  bool bang_needs_operator = false;  // a lone '!' is an error

  CharTable chars = make_char_table(dollar_in_names, at_hash_names, backquote_op);
  ReaderTable readers = make_reader_table(chars, cls::word_start, triple_quotes);
};

}  // namespace sql_tokenizer
