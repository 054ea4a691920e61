// The 13 rule sets and their lookup by database name.
#include <algorithm>

#include "sql_tokenizer/rules_internal.h"

namespace sql_tokenizer {
namespace {

// A permissive union that suits most SQL: nested comments, backslash escapes
// in strings, every common prefix, dollar quotes and placeholder form; '#'
// comments where the '#' cannot start anything else.
constexpr DialectRules generic_rules{
    .name = "generic",
    .double_quote_words = true,
    .backquote_words = true,
    .backslash_escapes = true,
    .hash_comments = HashComments::space_bang_or_end,
    .nested_comments = true,
    .prefix_b = true,
    .prefix_e = true,
    .prefix_n = true,
    .prefix_r = true,
    .prefix_u = true,
    .prefix_x = true,
    .dollar_quotes = DollarQuotes::tagged,
    .dollar_names = true,
    .dollar_numbers = true,
    .dollar_brace = true,
    .hex_numbers = HexNumbers::as_string,
    .digit_separators = true,
    .number_suffixes = NumberSuffixes::long_only,
    .question_marks = true,
    .question_numbers = true,
    .colon_names = true,
    .at_names = true,
    .atat_names = true,
    .dollar_in_names = true,
};

// The standard: nested bracketed comments, no backslash escapes, '_' digit
// separators and 0x/0o/0b integers (SQL:2023).
constexpr DialectRules ansi_rules{
    .name = "ansi",
    .double_quote_words = true,
    .backquote_words = true,
    .nested_comments = true,
    .prefix_b = true,
    .prefix_n = true,
    .prefix_u = true,
    .prefix_x = true,
    .hex_numbers = HexNumbers::number,
    .binary_octal_numbers = true,
    .digit_separators = true,
    .question_marks = true,
    .colon_names = true,
};

// '"' strings, triple quotes, '#' comments; comments do not nest. rb'..' and
// br'..' are a word and a string (no printed form of their own). A lone '!'
// is not an operator.
constexpr DialectRules bigquery_rules{
    .name = "bigquery",
    .backquote_words = true,
    .backslash_in_words = true,
    .double_quote_strings = true,
    .backslash_escapes = true,
    .triple_quotes = true,
    .hash_comments = HashComments::always,
    .prefix_b = true,
    .prefix_r = true,
    .prefix_double_quote = true,
    .hex_numbers = HexNumbers::number,
    .question_marks = true,
    .at_names = true,
    .atat_names = true,
    .pipe_arrow = true,
    .bang_needs_operator = true,
};

// "# " and "#!" comments, "//" comments and nested ones (current manual);
// {name:Type} query parameters are one placeholder; X'..' is taken.
constexpr DialectRules clickhouse_rules{
    .name = "clickhouse",
    .double_quote_words = true,
    .backquote_words = true,
    .backslash_in_words = true,
    .backslash_escapes = true,
    .hash_comments = HashComments::space_or_bang,
    .slash_comments = true,
    .nested_comments = true,
    .prefix_x = true,
    .dollar_quotes = DollarQuotes::tagged,
    .hex_numbers = HexNumbers::number,
    .binary_octal_numbers = true,
    .brace_params = true,
    .equals_equals = true,
};

// '"' strings, nested comments, number suffixes, names that start with a
// digit, ${var} substitution.
constexpr DialectRules databricks_rules{
    .name = "databricks",
    .backquote_words = true,
    .double_quote_strings = true,
    .backslash_escapes = true,
    .nested_comments = true,
    .prefix_r = true,
    .prefix_x = true,
    .prefix_double_quote = true,
    .dollar_brace = true,
    .hex_numbers = HexNumbers::number,
    .number_suffixes = NumberSuffixes::databricks,
    .digit_start_names = true,
    .question_marks = true,
    .colon_names = true,
    .spaceship = true,
    .and_and = true,
    .equals_equals = true,
    .pipe_arrow = true,
};

// PostgreSQL-like: nested comments, E'..' strings; $tag$ quotes where a '$'
// closes the tag, else $name is a parameter.
constexpr DialectRules duckdb_rules{
    .name = "duckdb",
    .double_quote_words = true,
    .backquote_words = true,
    .nested_comments = true,
    .prefix_e = true,
    .dollar_quotes = DollarQuotes::tagged,
    .dollar_names = true,
    .dollar_numbers = true,
    .hex_numbers = HexNumbers::number,
    .question_marks = true,
    .dollar_in_names = true,
    .colon_equals = true,
    .and_and = true,
    .duckdb_ops = true,
};

// Backslash escapes, also inside "..." words (which are words here); comments
// do not nest; ${..} variables; numbers with Y S L BD suffixes.
constexpr DialectRules hive_rules{
    .name = "hive",
    .double_quote_words = true,
    .backquote_words = true,
    .backslash_in_words = true,
    .backslash_escapes = true,
    .dollar_brace = true,
    .hex_numbers = HexNumbers::number,
    .number_suffixes = NumberSuffixes::hive,
    .digit_start_names = true,
    .spaceship = true,
    .and_and = true,
    .equals_equals = true,
};

// [..] words, nested comments, @ and # names, 0x binary constants (also the
// empty "0x"), $12.50 money constants, compound assignments; a lone '!' is
// not an operator.
constexpr DialectRules mssql_rules{
    .name = "mssql",
    .double_quote_words = true,
    .bracket_words = true,
    .nested_comments = true,
    .prefix_n = true,
    .dollar_money = true,
    .hex_numbers = HexNumbers::number_or_empty,
    .question_marks = true,
    .dollar_in_names = true,
    .at_hash_names = true,
    .compound_assign = true,
    .bang_needs_operator = true,
};

// '#' comments, "--" only before a space or control character, '"' strings,
// names that start with a digit or '$', lower-case 0x only; comments do not
// nest.
constexpr DialectRules mysql_rules{
    .name = "mysql",
    .backquote_words = true,
    .double_quote_strings = true,
    .backslash_escapes = true,
    .dash_comment_needs_space = true,
    .hash_comments = HashComments::always,
    .prefix_b = true,
    .prefix_n = true,
    .prefix_x = true,
    .dollar_word_start = true,
    .hex_numbers = HexNumbers::lower_x_only,
    .binary_octal_numbers = true,
    .digit_start_names = true,
    .question_marks = true,
    .at_names = true,
    .atat_names = true,
    .at_quoted = true,
    .dollar_in_names = true,
    .spaceship = true,
    .colon_equals = true,
    .and_and = true,
};

// Operator runs, nested comments, line comments ending at CR too, E/U&/B/X/N
// prefixes, $tag$ quotes (a tag no '$' closes is an error), :name variables.
constexpr DialectRules postgresql_rules{
    .name = "postgresql",
    .double_quote_words = true,
    .nested_comments = true,
    .cr_ends_line_comment = true,
    .prefix_b = true,
    .prefix_e = true,
    .prefix_n = true,
    .prefix_u = true,
    .prefix_x = true,
    .dollar_quotes = DollarQuotes::tagged,
    .dollar_numbers = true,
    .hex_numbers = HexNumbers::number,
    .binary_octal_numbers = true,
    .digit_separators = true,
    .colon_names = true,
    .colon_quoted = true,
    .dollar_in_names = true,
    .operator_runs = true,
    .backquote_op = true,
};

// PostgreSQL 8.0 underneath: operator runs (without '`', which quotes words
// here), $tag$ quotes, E'..' strings, and backslash escapes in plain strings.
constexpr DialectRules redshift_rules{
    .name = "redshift",
    .double_quote_words = true,
    .backquote_words = true,
    .backslash_escapes = true,
    .nested_comments = true,
    .prefix_e = true,
    .dollar_quotes = DollarQuotes::tagged,
    .dollar_numbers = true,
    .hex_numbers = HexNumbers::number,
    .dollar_in_names = true,
    .operator_runs = true,
};

// "//" comments that do not nest; $$ quotes only, as $name is a variable;
// stage references @stage/path as one placeholder.
constexpr DialectRules snowflake_rules{
    .name = "snowflake",
    .double_quote_words = true,
    .backquote_words = true,
    .backslash_escapes = true,
    .slash_comments = true,
    .prefix_x = true,
    .dollar_quotes = DollarQuotes::untagged,
    .dollar_names = true,
    .dollar_numbers = true,
    .hex_numbers = HexNumbers::number,
    .question_marks = true,
    .colon_names = true,
    .colon_numbers = true,
    .at_names = true,
    .at_stages = true,
    .dollar_in_names = true,
};

// [..], `..` and ".." words, X'..' blobs, comments that do not nest (an open
// one is an error, never closed by us), ?NNN :a @a $a parameters.
constexpr DialectRules sqlite_rules{
    .name = "sqlite",
    .double_quote_words = true,
    .backquote_words = true,
    .bracket_words = true,
    .prefix_x = true,
    .dollar_names = true,
    .dollar_numbers = true,
    .dollar_suffix_parts = true,
    .hex_numbers = HexNumbers::number,
    .digit_separators = true,
    .question_marks = true,
    .question_numbers = true,
    .colon_names = true,
    .at_names = true,
    .dollar_in_names = true,
    .equals_equals = true,
};

constexpr const DialectRules* rule_table[] = {
    &generic_rules,  &ansi_rules,      &bigquery_rules, &clickhouse_rules, &databricks_rules,
    &duckdb_rules,   &hive_rules,      &mssql_rules,    &mysql_rules,      &postgresql_rules,
    &redshift_rules, &snowflake_rules, &sqlite_rules,
};

}  // namespace

const DialectRules& rules_for(std::string_view database) {
  // Longer than any name: cannot match, and keeps the buffer on the stack.
  char lower[16];
  if (database.size() > sizeof lower) return generic_rules;
  for (std::size_t i = 0; i < database.size(); ++i) {
    const char c = database[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view name(lower, database.size());
  if (name == "postgres") return postgresql_rules;
  for (const DialectRules* rules : rule_table) {
    if (rules->name == name) return *rules;
  }
  return generic_rules;
}

std::string_view name_of(const DialectRules& rules) { return rules.name; }

const std::vector<const DialectRules*>& all_rules() {
  static const std::vector<const DialectRules*> all(std::begin(rule_table), std::end(rule_table));
  return all;
}

}  // namespace sql_tokenizer
