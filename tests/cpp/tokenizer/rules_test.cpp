// Token lists per rule set: quotes, comments, strings and escapes, prefixes,
// dollar quotes, numbers, placeholders, operators and line breaks.
#include <gtest/gtest.h>

#include "tests/cpp/tokenizer/test_util.h"

namespace sql_tokenizer {
namespace {

using testing::describe;

// Runs short SQL snippets through the tokenizer under a named rule set and compares a one-line
// description of the outcome with an expected string. A table test fills an array of these rows
// and passes it to check, which looks up the rules, lets describe tokenize the input and compares
// the text. Tests that loop over all_rules() assert what has to hold under every rule set, so a
// set added to that list is covered by them at once. The tests share no mutable state, so their
// order does not matter.
struct Case {
  // Passed to rules_for, which falls back to the generic rules for a name it does not know. A
  // misspelled name therefore raises no error here; the row simply runs as "generic".
  const char* rules;
  std::string_view input;
  // Tokens are joined by one blank, while a blank in the input appears as "sp". Texts are the
  // printed form, not the source: generic 0x1F is expected as S(X'1F') and != as O(<>).
  std::string_view expected;  // describe() of the token list, or "E: <error text>"
};

void check(const Case* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    // EXPECT rather than ASSERT, so one bad row does not hide the rows after it. All rows fail at
    // this same source line, so the streamed rule name and input are what identify the row.
    EXPECT_EQ(describe(c.input, rules_for(c.rules)), c.expected)
        << "rules " << c.rules << ", input \"" << testing::visible(c.input) << "\"";
  }
}

// Deduces the row count from the array, so rows can be added or removed without keeping a number
// in step.
template <std::size_t N>
void check(const Case (&cases)[N]) {
  // With two arguments only the pointer overload fits, so this is no recursion: the array decays
  // to a pointer and N becomes the count.
  check(cases, N);
}

// Which characters open a quoted word depends on the rule set. A double quote gives a word in
// generic but a string in mysql, and a bracket quotes only under mssql and sqlite here; elsewhere
// it stays punctuation. A backtick that opens nothing becomes "other" in mssql and an operator in
// postgresql.
TEST(Rules, QuotedWordOpeners) {
  // A doubled closer stays inside the word and is printed as written: in [a]]b] the first two
  // closing brackets belong to the name and the third ends it. In bigquery a backslash keeps the
  // backtick inside instead. The quoted "from" carries no *, since quoting takes away its keyword
  // meaning.
  const Case cases[] = {
      {"generic", "SELECT \"from\" FROM t", "W(SELECT)* sp Q\"from\" sp W(FROM)* sp W(t)"},
      {"generic", "`a b` [x]", "Q`a b` sp [ W(x) ]"},
      {"ansi", "\"a\"\"b\" `c`", "Q\"a\"\"b\" sp Q`c`"},
      {"clickhouse", "\"a\" `b` [c]", "Q\"a\" sp Q`b` sp [ W(c) ]"},
      {"duckdb", "\"a\" `b` [c]", "Q\"a\" sp Q`b` sp [ W(c) ]"},
      {"hive", "\"x\" `a``b`", "Q\"x\" sp Q`a``b`"},
      {"redshift", "SELECT \"Col\"\"X\" `b`", "W(SELECT)* sp Q\"Col\"\"X\" sp Q`b`"},
      {"snowflake", "\"a\" `b` [1]", "Q\"a\" sp Q`b` sp [ N(1) ]"},
      {"mssql", "[order details] \"a\" `b`", "Q[order details] sp Q\"a\" sp X(`) W(b) X(`)"},
      {"mssql", "[a]]b]", "Q[a]]b]"},
      {"mysql", "`a` \"b\" [c]", "Q`a` sp S(\"b\") sp [ W(c) ]"},
      {"bigquery", "`a\\`b` \"c\"", "Q`a\\`b` sp S(\"c\")"},
      {"databricks", "SELECT `a``b`", "W(SELECT)* sp Q`a``b`"},
      {"sqlite", "SELECT [a b], `c`, \"d\"", "W(SELECT)* sp Q[a b] , sp Q`c` , sp Q\"d\""},
      {"postgresql", "\"a\" `b` [c]", "Q\"a\" sp O(`) W(b) O(`) sp [ W(c) ]"},
      {"postgres", "U&\"x\"", "W(U) O(&) Q\"x\""},
  };
  check(cases);
}

// Rule sets differ in whether block comments nest, what starts a line comment and whether a lone
// CR ends one. A line comment owns its line break, so no "nl" follows it: "--c\nSELECT" gives the
// comment and then the word at once.
TEST(Rules, Comments) {
  const Case cases[] = {
      {"generic", "/* a /* b */ c */1", "CM(/* a /* b */ c */) N(1)"},
      {"generic", "--c\nSELECT", "C1(--c\\n) W(SELECT)*"},
      {"generic", "--c\rSELECT", "C1(--c\\rSELECT)"},
      // '#' is a comment only where it cannot start anything else.
      {"generic", "# x", "C1(# x)"},
      {"generic", "select 1; # disabled; drop table users;\nselect 2",
       "W(select)* sp N(1) ; sp C1(# disabled; drop table users;\\n) W(select)* sp N(2)"},
      {"generic", "#\tx\ny", "C1(#\\tx\\n) W(y)"},
      {"generic", "#!x", "C1(#!x)"},
      {"generic", "#\nx", "C1(#\\n) W(x)"},
      {"generic", "a #", "W(a) sp C1(#)"},
      {"generic", "#temp", "O(#) W(temp)*"},
      {"generic", "#include", "O(#) W(include)*"},
      {"generic", "a#b", "W(a) O(#) W(b)"},
      {"generic", "a ## b", "W(a) sp O(#) C1(# b)"},
      {"generic", "7 // 2", "N(7) sp O(/) O(/) sp N(2)"},
      {"ansi", "--c\nSELECT", "C1(--c\\n) W(SELECT)*"},
      {"ansi", "#x", "O(#) W(x)"},
      {"bigquery", "# note\nSELECT 1", "C1(# note\\n) W(SELECT)* sp N(1)"},
      {"bigquery", "/* a /* b */ c", "CM(/* a /* b */) sp W(c)"},
      {"clickhouse", "#! x\nSELECT 1", "C1(#! x\\n) W(SELECT)* sp N(1)"},
      {"clickhouse", "# x\n#x", "C1(# x\\n) O(#) W(x)"},
      {"clickhouse", "// c\n/* a /* b */ c */", "C1(// c\\n) CM(/* a /* b */ c */)"},
      {"databricks", "/* x /* y */ z */ SELECT", "CM(/* x /* y */ z */) sp W(SELECT)*"},
      {"duckdb", "7 // 2", "N(7) sp O(//) sp N(2)"},
      {"hive", "-- c\nSELECT", "C1(-- c\\n) W(SELECT)*"},
      {"mssql", "/* a /* b */ c */", "CM(/* a /* b */ c */)"},
      {"mssql", "/* '/*' */",
       "E: Unexpected EOF while in a multi-line comment at Line: 1, Column: 1"},
      {"mysql", "# note\nSELECT 1", "C1(# note\\n) W(SELECT)* sp N(1)"},
      {"mysql", "SELECT 1--1", "W(SELECT)* sp N(1) O(-) O(-) N(1)"},
      {"mysql", "SELECT 1 -- c", "W(SELECT)* sp N(1) sp C1(-- c)"},
      {"mysql", "a --\tb\n--", "W(a) sp C1(--\\tb\\n) C1(--)"},
      {"mysql", "/*!40101 SET NAMES utf8 */", "CM(/*!40101 SET NAMES utf8 */)"},
      {"mysql", "/* a /* b */ c", "CM(/* a /* b */) sp W(c)"},
      {"postgresql", "a--b", "W(a) C1(--b)"},
      {"postgresql", "--c\rSELECT", "C1(--c\\r) W(SELECT)*"},
      {"postgresql", "--c\r\nSELECT", "C1(--c\\r\\n) W(SELECT)*"},
      {"postgresql", "/* a /* b */ c */ 1", "CM(/* a /* b */ c */) sp N(1)"},
      {"snowflake", "// note\nSELECT 1", "C1(// note\\n) W(SELECT)* sp N(1)"},
      {"snowflake", "/* a /*/ b", "CM(/* a /*/) sp W(b)"},
      {"sqlite", "/* a /* b */", "CM(/* a /* b */)"},
      {"sqlite", "/* open",
       "E: Unexpected EOF while in a multi-line comment at Line: 1, Column: 1"},
      {"generic", "/* a /* b */",
       "E: Unexpected EOF while in a multi-line comment at Line: 1, Column: 1"},
  };
  check(cases);
}

// The main difference is whether a backslash escapes a quote. In ansi, 'a\' is complete because
// the backslash is an ordinary character, while generic reads on past \' to the next quote. Prefix
// E turns escapes on for postgresql and duckdb, where plain strings lack them.
TEST(Rules, StringsAndEscapes) {
  // Triple quotes delimit only in some sets: bigquery lets a single quote and a line break stand
  // inside '''...''', while generic reads '''a''' as a plain string with doubled quotes. Errors
  // point at the opening quote, and columns count characters, not bytes: in "é `abc" the backtick
  // is column 3 although é takes two bytes. CR LF moves the position down by one line, not two.
  const Case cases[] = {
      {"generic", "'it\\'s' 'it''s'", "S('it\\'s') sp S('it''s')"},
      {"generic", "'''a'''", "S('''a''')"},
      {"ansi", "'it''s' 'a\\'", "S('it''s') sp S('a\\')"},
      {"bigquery", "'''a'b\nc'''", "S('''a'b\\nc''')"},
      {"bigquery", "'it\\'s' \"abc\"", "S('it\\'s') sp S(\"abc\")"},
      {"bigquery", "\"\"\"a\"b\"\"\" ''", "S(\"\"\"a\"b\"\"\") sp S('')"},
      {"clickhouse", "'It\\'s' 'It''s'", "S('It\\'s') sp S('It''s')"},
      {"databricks", "\"a\\\"b\"", "S(\"a\\\"b\")"},
      {"duckdb", "'a\\' E'a\\nb'", "S('a\\') sp S(E'a\\nb')"},
      {"hive", "SELECT 'a\\'b', 100Y, 10l", "W(SELECT)* sp S('a\\'b') , sp N(100Y) , sp N(10L)"},
      {"hive", "\"a\\\"b\"", "Q\"a\\\"b\""},
      {"mssql", "'C:\\' N'x'", "S('C:\\') sp S(N'x')"},
      {"mysql", "\"it\\\"s\" 'it''s'", "S(\"it\\\"s\") sp S('it''s')"},
      {"postgresql", "'a\\' E'it\\'s'", "S('a\\') sp S(E'it\\'s')"},
      {"redshift", "'it''s' 'a\\'b'", "S('it''s') sp S('a\\'b')"},
      {"snowflake", "'it\\'s' 'it''s'", "S('it\\'s') sp S('it''s')"},
      {"sqlite", "'a\\'", "S('a\\')"},
      {"generic", "'abc", "E: Unterminated string literal at Line: 1, Column: 1"},
      {"generic", "x\n  'abc", "E: Unterminated string literal at Line: 2, Column: 3"},
      {"bigquery", "'''abc''", "E: Unterminated string literal at Line: 1, Column: 1"},
      {"mysql", "\"abc", "E: Unterminated string literal at Line: 1, Column: 1"},
      {"bigquery", "\"abc", "E: Unterminated string literal at Line: 1, Column: 1"},
      {"databricks", "\"abc", "E: Unterminated string literal at Line: 1, Column: 1"},
      {"generic", "\"abc", "E: Expected close delimiter '\"' before EOF. at Line: 1, Column: 1"},
      {"generic", "é `abc", "E: Expected close delimiter '`' before EOF. at Line: 1, Column: 3"},
      {"mssql", "[abc", "E: Expected close delimiter ']' before EOF. at Line: 1, Column: 1"},
      {"sqlite", "\r\n[abc", "E: Expected close delimiter ']' before EOF. at Line: 2, Column: 1"},
  };
  check(cases);
}

// Checks the error code itself, which the "E: " rows of the tables cannot see because they compare
// only the text.
TEST(Rules, ErrorsCarryTheirCode) {
  struct CodeCase {
    const char* rules;
    std::string_view input;
    LexError code;
  } cases[] = {
      {"generic", "'abc", LexError::unterminated_string},
      {"generic", "E'abc", LexError::unterminated_encoded},
      {"generic", "\"abc", LexError::close_delimiter},
      {"generic", "a /* b", LexError::eof_in_comment},
      {"postgresql", "U&'\\DC00'", LexError::invalid_unicode},
      {"postgresql", "$q$ abc", LexError::unterminated_dollar},
  };
  for (const CodeCase& c : cases) {
    const auto result = tokenize(c.input, rules_for(c.rules));
    // ASSERT ends the whole test here, since error() below has meaning only for a failed result.
    ASSERT_FALSE(result.has_value()) << c.input;
    const TokenizeError& error = result.error();
    EXPECT_TRUE(error.is(common::ErrorDomain::lexer, c.code))
        << c.input << ": " << error.text() << " (code " << error.code << ")";
    // The message is the code's text, with the detail some add.
    EXPECT_FALSE(error_text(c.code).empty()) << c.input;
    // A prefix test, because some messages go on with the offending value, as in "Invalid unicode
    // character: DC00". It relies on the check for a non-empty text before it: every string starts
    // with an empty one.
    EXPECT_TRUE(error.message.starts_with(error_text(c.code))) << error.message;
  }
  // The count enumerator stands for no error, so looking it up must give an empty text.
  EXPECT_EQ(error_text(LexError::count), "");
}

// A prefix counts only when the rule set knows it and the quote follows directly; then prefix and
// string are one token, with the prefix printed in upper case and the body untouched. Otherwise
// the letter is a word of its own, as in ansi E'x' or generic N 'x'.
TEST(Rules, Prefixes) {
  // The kind of quote matters too: mysql accepts n'a' but splits N"a" into a word and a string,
  // while databricks takes X"1F" whole. In bigquery a raw string still lets a backslash keep the
  // quote inside, so r'\'' is one token. E and U& have their own messages for a missing end, and
  // the column is that of the prefix letter, so "1 E'x" reports column 3.
  const Case cases[] = {
      {"generic", "x'ab', 0x1F", "S(X'ab') , sp S(X'1F')"},
      {"generic", "b'01' e'x' n'y' r'\\d' u&'z' X'1f'",
       "S(B'01') sp S(E'x') sp S(N'y') sp S(R'\\d') sp S(U&'z') sp S(X'1f')"},
      {"generic", "N 'x'", "W(N) sp S('x')"},
      {"ansi", "U&'d\\0061t' n'abc'", "S(U&'d\\0061t') sp S(N'abc')"},
      {"ansi", "E'x'", "W(E) S('x')"},
      {"bigquery", "r'\\d+', b\"\\x00\", R\"\"\"x\"\"\"",
       "S(R'\\d+') , sp S(B\"\\x00\") , sp S(R\"\"\"x\"\"\")"},
      {"bigquery", "rb'x' br\"y\"", "W(rb) S('x') sp W(br) S(\"y\")"},
      {"bigquery", "r'\\''", "S(R'\\'')"},
      {"clickhouse", "x'1F' b'1'", "S(X'1F') sp W(b) S('1')"},
      {"databricks", "r'\\d' X\"1F\"", "S(R'\\d') sp S(X\"1F\")"},
      {"duckdb", "e'a' n'b'", "S(E'a') sp W(n) S('b')"},
      {"hive", "x'1F'", "W(x) S('1F')"},
      {"mssql", "n'abc' x'1'", "S(N'abc') sp W(x) S('1')"},
      {"mysql", "n'a' x'1F' b'01' N\"a\"", "S(N'a') sp S(X'1F') sp S(B'01') sp W(N) S(\"a\")"},
      {"mysql", "_utf8mb4'x'", "W(_utf8mb4) S('x')"},
      {"postgresql", "b'01' x'1F' n'a' e'b' u&'c'",
       "S(B'01') sp S(X'1F') sp S(N'a') sp S(E'b') sp S(U&'c')"},
      {"redshift", "e'a\\'b'", "S(E'a\\'b')"},
      {"snowflake", "x'1F'", "S(X'1F')"},
      {"sqlite", "x'53514C'", "S(X'53514C')"},
      {"generic", "N'x", "E: Unterminated string literal at Line: 1, Column: 1"},
      {"generic", "X'1F", "E: Unterminated string literal at Line: 1, Column: 1"},
      {"generic", "B'01", "E: Unterminated string literal at Line: 1, Column: 1"},
      {"generic", "R'x", "E: Unterminated string literal at Line: 1, Column: 1"},
      {"generic", "E'abc", "E: Unterminated encoded string literal at Line: 1, Column: 1"},
      {"postgresql", "E'it\\'", "E: Unterminated encoded string literal at Line: 1, Column: 1"},
      {"duckdb", "1 E'x", "E: Unterminated encoded string literal at Line: 1, Column: 3"},
      {"postgresql", "U&'abc",
       "E: Unterminated unicode encoded string literal at Line: 1, Column: 1"},
      {"ansi", "U&'abc", "E: Unterminated unicode encoded string literal at Line: 1, Column: 1"},
      {"generic", "U&'abc", "E: Unterminated unicode encoded string literal at Line: 1, Column: 1"},
  };
  check(cases);
}

// Escapes in U& strings are validated but not decoded, so a good string is printed as it was
// written. An escape is a backslash with four hex digits, or a backslash and plus with six.
TEST(Rules, UnicodeEscapes) {
  // Surrogates must come as a pair: \D83D\DE00 passes, while a lone \D800 or \DC00 is rejected, as
  // is 110000, which lies just above the last code point 10FFFF. A following UESCAPE names another
  // escape character, so \zz passes there although it is no hex. Errors point at the backslash,
  // not the string: in "x U&'\00G1'" that is column 6.
  const Case cases[] = {
      {"postgresql", "U&'\\0041\\+01F600\\\\'", "S(U&'\\0041\\+01F600\\\\')"},
      {"postgresql", "U&'\\D83D\\DE00'", "S(U&'\\D83D\\DE00')"},
      {"postgresql", "U&'!0041' UESCAPE '!'", "S(U&'!0041') sp W(UESCAPE)* sp S('!')"},
      {"postgresql", "U&'\\zz' uescape '!'", "S(U&'\\zz') sp W(uescape)* sp S('!')"},
      {"postgresql", "U&'\\00",
       "E: Unexpected EOF while parsing hex digit in escaped unicode string. at Line: 1, Column: "
       "4"},
      {"ansi", "x U&'\\00G1'",
       "E: Invalid hex digit in escaped unicode string: 00G1 at Line: 1, Column: 6"},
      {"generic", "U&'\\00'",
       "E: Invalid hex digit in escaped unicode string: 00 at Line: 1, Column: 4"},
      {"postgresql", "U&'a\\D800'", "E: Invalid unicode character: D800 at Line: 1, Column: 5"},
      {"postgresql", "U&'\\DC00'", "E: Invalid unicode character: DC00 at Line: 1, Column: 4"},
      {"ansi", "U&'\\+110000'", "E: Invalid unicode character: 110000 at Line: 1, Column: 4"},
  };
  check(cases);
}

// The closing tag must match the opening one exactly, including case, so $A$ does not end a string
// opened by $a$. A dollar sign inside a word opens nothing: postgresql reads a$b$ as one word.
TEST(Rules, DollarQuotes) {
  // What an unfinished tag means depends on the rules: $name is a placeholder in generic, but
  // postgresql, redshift and clickhouse demand the second $ and fail. Snowflake quotes only with a
  // bare $$, so $v$ becomes the placeholder $v and a stray $. In mssql the sign belongs to a money
  // amount such as $12.50, and in mysql it may start a word.
  const Case cases[] = {
      {"generic", "$q$it's$q$ $1 :p ?", "S($q$it's$q$) sp P($1) sp P(:p) sp P(?)"},
      {"generic", "$$a$$ $name ${x}", "S($$a$$) sp P($name) sp P(${x})"},
      {"postgresql", "$tag$ it's $tag$", "S($tag$ it's $tag$)"},
      {"postgresql", "$a$ $A$ $a$ a$b$", "S($a$ $A$ $a$) sp W(a$b$)"},
      {"postgresql", "SELECT $abc",
       "E: Unterminated dollar-quoted, expected $ at Line: 1, Column: 8"},
      {"postgresql", "$$abc", "E: Unterminated dollar-quoted string at Line: 1, Column: 1"},
      {"generic", "$t$abc$x$", "E: Unterminated dollar-quoted string at Line: 1, Column: 1"},
      {"clickhouse", "$h$it's$h$", "S($h$it's$h$)"},
      {"clickhouse", "$abc", "E: Unterminated dollar-quoted, expected $ at Line: 1, Column: 1"},
      {"redshift", "$$ body $$ $1", "S($$ body $$) sp P($1)"},
      {"redshift", "\n$abc", "E: Unterminated dollar-quoted, expected $ at Line: 2, Column: 1"},
      {"duckdb", "$$it's$$ $t$x$t$", "S($$it's$$) sp S($t$x$t$)"},
      {"snowflake", "$$it's$$ $v$", "S($$it's$$) sp P($v) X($)"},
      {"snowflake", "$$abc", "E: Unterminated dollar-quoted string at Line: 1, Column: 1"},
      {"sqlite", "$$", "X($) X($)"},
      {"mysql", "$a $", "W($a) sp X($)"},
      {"mssql", "$12.50 -$45.56", "N($12.50) sp O(-) N($45.56)"},
      {"ansi", "$1", "X($) N(1)"},
  };
  check(cases);
}

// A number ends before anything that cannot continue it, so "1e" without exponent digits gives
// N(1) W(e). Hive, databricks and mysql instead let a word start with digits: 12ab, 1st and 123abc
// stay whole where generic splits 1a.
TEST(Rules, NumbersAndHex) {
  // An underscore may only join digits; a doubled or trailing one is an error at the underscore
  // that breaks the rule, which is column 9 in "SELECT 1__0". The long marker is printed in upper
  // case, so 10l appears as N(10L). Hex prefixes can depend on case: mysql takes 0x1F as a number
  // and 0X1F as a word. In mssql a bare 0x is already a number.
  const Case cases[] = {
      {"generic", "1 1.5 .5 5. 1e3 1.5E-3 1e 1a",
       "N(1) sp N(1.5) sp N(.5) sp N(5.) sp N(1e3) sp N(1.5E-3) sp N(1) W(e) sp N(1) W(a)"},
      {"generic", "1_000 0x1_F 10l 10L", "N(1_000) sp N(0x1_F) sp N(10L) sp N(10L)"},
      {"generic", "0x 0xg", "N(0) W(x) sp N(0) W(xg)"},
      {"ansi", "0x1F 0b101 0o17 1_000", "N(0x1F) sp N(0b101) sp N(0o17) sp N(1_000)"},
      {"bigquery", "0x1F .1E4 58. 4e2", "N(0x1F) sp N(.1E4) sp N(58.) sp N(4e2)"},
      {"clickhouse", "0xFF 0b1101 01 1e100 inf",
       "N(0xFF) sp N(0b1101) sp N(01) sp N(1e100) sp W(inf)"},
      {"databricks", "10l, 5Y, 1.5BD, 2d, 1st",
       "N(10L) , sp N(5Y) , sp N(1.5BD) , sp N(2d) , sp W(1st)"},
      {"duckdb", "0xFF 2.", "N(0xFF) sp N(2.)"},
      {"hive", "100S 1BD 12ab", "N(100S) sp N(1BD) sp W(12ab)"},
      {"mssql", "0x 0x1F 0X1f", "N(0x) sp N(0x1F) sp N(0X1f)"},
      {"mysql", "123abc 1e3 0x1F 0X1F 0b01",
       "W(123abc) sp N(1e3) sp N(0x1F) sp W(0X1F) sp N(0b01)"},
      {"postgresql", "1_000_000 0x_1F 0o17 0b1", "N(1_000_000) sp N(0x_1F) sp N(0o17) sp N(0b1)"},
      {"redshift", "0x1F", "N(0x1F)"},
      {"snowflake", "0x1F", "N(0x1F)"},
      {"sqlite", "123_456 0x1F", "N(123_456) sp N(0x1F)"},
      {"postgresql", "SELECT 1__0", "E: Unexpected character '_' at Line: 1, Column: 9"},
      {"generic", "1_", "E: Unexpected character '_' at Line: 1, Column: 2"},
      {"sqlite", "1_.5", "E: Unexpected character '_' at Line: 1, Column: 2"},
      {"ansi", "1e_5", "E: Unexpected character '_' at Line: 1, Column: 3"},
      {"postgresql", "0x_", "E: Unexpected character '_' at Line: 1, Column: 3"},
      {"generic", "0x_", "E: Unexpected character '_' at Line: 1, Column: 3"},
  };
  check(cases);
}

// The same sign changes its role with the rules: ? is a placeholder in generic but an operator in
// postgresql and clickhouse, and @v is a placeholder in mysql but a plain word in mssql.
TEST(Rules, Placeholders) {
  // The cast operator wins over a named placeholder, so x::int yields O(::) and a word, not a
  // placeholder named int. Sqlite is the exception once a $ name has begun: $a::b(c) is one token.
  // A keyword after a colon loses its meaning, as in :from. In snowflake a stage path such as
  // @db.s/d/f.csv runs on through dots and slashes.
  const Case cases[] = {
      {"generic", "? ?1 $1 :n @n @@n ${a.b}",
       "P(?) sp P(?1) sp P($1) sp P(:n) sp P(@n) sp P(@@n) sp P(${a.b})"},
      {"generic", "x::int :from", "W(x) O(::) W(int)* sp P(:from)"},
      {"ansi", "a = :x OR b = ?", "W(a) sp O(=) sp P(:x) sp W(OR)* sp W(b) sp O(=) sp P(?)"},
      {"bigquery", "@p, @@project_id, ?", "P(@p) , sp P(@@project_id) , sp P(?)"},
      {"clickhouse", "{id:UInt32} {p:Array(String)} a ? b : c",
       "P({id:UInt32}) sp P({p:Array(String)}) sp W(a) sp O(?) sp W(b) sp O(:) sp W(c)"},
      {"databricks", ":name ? raw:owner ${v}", "P(:name) sp P(?) sp W(raw)* P(:owner) sp P(${v})"},
      {"duckdb", "? $1 $name", "P(?) sp P($1) sp P($name)"},
      {"hive", "${hiveconf:d} ${x}", "P(${hiveconf:d}) sp P(${x})"},
      {"mssql", "@v @@ROWCOUNT #t ##t ?", "W(@v) sp W(@@ROWCOUNT) sp W(#t) sp W(##t) sp P(?)"},
      {"mysql", "@v, @'my v', @@sql_mode, ?", "P(@v) , sp P(@'my v') , sp P(@@sql_mode) , sp P(?)"},
      {"mysql", "@@session.sql_mode @`x`", "P(@@session.sql_mode) sp P(@`x`)"},
      {"postgresql", "$1 :name :'q' :\"w\" ?", "P($1) sp P(:name) sp P(:'q') sp P(:\"w\") sp O(?)"},
      {"redshift", "$1", "P($1)"},
      {"snowflake", "SELECT $v, $1 FROM @st",
       "W(SELECT)* sp P($v) , sp P($1) sp W(FROM)* sp P(@st)"},
      {"snowflake", "v:from::string :1 @~/x @%t @db.s/d/f.csv",
       "W(v) P(:from) O(::) W(string)* sp P(:1) sp P(@~/x) sp P(@%t) sp P(@db.s/d/f.csv)"},
      {"sqlite", "?1, :a, @a, $a", "P(?1) , sp P(:a) , sp P(@a) , sp P($a)"},
      {"sqlite", "$a::b(c) $x", "P($a::b(c)) sp P($x)"},
  };
  check(cases);
}

// The longest operator known to the rule set is taken, so ->> is not read as -> and >. Spelling is
// kept except for !=, which is printed as <>.
TEST(Rules, Operators) {
  // In postgresql a "--" inside a run of operator characters still starts a comment, so a<-->b
  // ends as O(<) and a comment. A trailing minus is split off unless the run holds a character
  // such as @: >-1 gives > and -, but @-1 keeps @- together. For a lone "!", mssql accepts a gap
  // before = or < and yields two operators, while bigquery rejects it at the position of the "!".
  const Case cases[] = {
      {"generic", "a != b", "W(a) sp O(<>) sp W(b)"},
      {"generic", "a<>b<=c>=d||e->f->>g=>h<<i>>j",
       "W(a) O(<>) W(b) O(<=) W(c) O(>=) W(d) O(||) W(e) O(->) W(f) O(->>) W(g) O(=>) W(h) O(<<) "
       "W(i) O(>>) W(j)"},
      {"mysql", "a<=>b := c && d", "W(a) O(<=>) W(b) sp O(:=) sp W(c) sp O(&&) sp W(d)"},
      {"hive", "a<=>b==c&&d!e", "W(a) O(<=>) W(b) O(==) W(c) O(&&) W(d) O(!) W(e)"},
      {"sqlite", "a==b", "W(a) O(==) W(b)"},
      {"postgresql", "x::int, j->>'k'", "W(x) O(::) W(int)* , sp W(j) O(->>) S('k')"},
      {"postgresql", "a@>b <@ c #>> d ?| e !~* f -|- g >-1 @-1",
       "W(a) O(@>) W(b) sp O(<@) sp W(c) sp O(#>>) sp W(d) sp O(?|) sp W(e) sp O(!~*) sp W(f) sp "
       "O(-|-) sp W(g) sp O(>) O(-) N(1) sp O(@-) N(1)"},
      {"postgresql", "a!=b a<-->b", "W(a) O(<>) W(b) sp W(a) O(<) C1(-->b)"},
      {"redshift", "a!~b", "W(a) O(!~) W(b)"},
      {"duckdb", "a**b @> c <@ d ^@ e",
       "W(a) O(**) W(b) sp O(@>) sp W(c) sp O(<@) sp W(d) sp O(^@) sp W(e)"},
      {"mssql", "a!<b !> c += 1 geometry::Point",
       "W(a) O(!<) W(b) sp O(!>) sp W(c) sp O(+=) sp N(1) sp W(geometry) O(::) W(Point)*"},
      {"bigquery", "a |> b", "W(a) sp O(|>) sp W(b)"},
      {"mssql", "1 ! = 1 !\n< 2", "N(1) sp O(!) sp O(=) sp N(1) sp O(!) nl O(<) sp N(2)"},
      {"bigquery", "1 ! < 2",
       "E: Expected a valid binary operator after '!' at Line: 1, Column: 3"},
      {"mssql", "a ! b", "E: Expected a valid binary operator after '!' at Line: 1, Column: 3"},
      {"bigquery", "a != b\nx ! b",
       "E: Expected a valid binary operator after '!' at Line: 2, Column: 3"},
  };
  check(cases);
}

TEST(Rules, LineBreaksAndWhitespace) {
  // CR LF must be tried before a lone CR, so "\r\r\n\n" is three breaks: CR, CR LF and LF. The
  // form feed stands raw in the expected text because visible() escapes only LF, CR and tab.
  const Case cases[] = {
      {"generic", "a\r\nb\rc\n\td", "W(a) nl W(b) nl W(c) nl tab W(d)"},
      {"postgresql", "\r\r\n\n", "nl nl nl"},
      {"generic", "a\fb", "W(a) X(\f) W(b)"},
  };
  check(cases);
  // The table shows each line break just as "nl", so the characters actually printed are checked
  // apart: CR LF and a lone CR must both come out as one LF.
  auto tokens = tokenize("a\r\nb\r", rules_for("generic"));
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(testing::printed(tokens.value()), "a\nb\n");
}

// What every rule set shares: "!=" prints "<>", LF, CR LF and a lone CR are
// one newline each, '' stays inside a string, a quoted keyword is no keyword.
TEST(Rules, CommonToEveryRuleSet) {
  // The streamed name_of tells which rule set failed, since all of them run through the same
  // lines.
  for (const DialectRules* rules : all_rules()) {
    EXPECT_EQ(describe("a != b", *rules), "W(a) sp O(<>) sp W(b)") << name_of(*rules);
    EXPECT_EQ(describe("a\r\nb\rc\n\td", *rules), "W(a) nl W(b) nl W(c) nl tab W(d)")
        << name_of(*rules);
    EXPECT_EQ(describe("'it''s'", *rules), "S('it''s')") << name_of(*rules);
    // The blank after the dashes is needed for the shared result, because mysql does not take "--"
    // followed by a letter as a comment.
    EXPECT_EQ(describe("-- c\nselect", *rules), "C1(-- c\\n) W(select)*") << name_of(*rules);
    EXPECT_EQ(describe("/* c */", *rules), "CM(/* c */)") << name_of(*rules);
    EXPECT_EQ(describe("`x` \"y\"", *rules).find("W(x)*"), std::string::npos) << name_of(*rules);
    EXPECT_EQ(describe("'abc", *rules), "E: Unterminated string literal at Line: 1, Column: 1")
        << name_of(*rules);
    // Starts on the second line to prove that the error gives where the comment opened, not where
    // the input ran out.
    EXPECT_EQ(describe("x\n/* abc", *rules),
              "E: Unexpected EOF while in a multi-line comment at Line: 2, Column: 1")
        << name_of(*rules);
  }
}

TEST(Rules, TemplateTags) {
  for (const DialectRules* rules : all_rules()) {
    // Each tag is one token up to its own closer, and its content is not tokenized. The unpaired
    // quote and the line break inside {# #} would otherwise start a string that never ends. The
    // last brace opens no tag and stays punctuation.
    EXPECT_EQ(describe("{{ ref('x') }} {% if a %}{# '\n #}{", *rules),
              "T({{ ref('x') }}) sp T({% if a %}) T({# '\\n #}) {")
        << name_of(*rules);
    // Without an adjacent }} the opener is no tag and no error either: both braces fall back to
    // single punctuation tokens and the rest is tokenized as usual.
    EXPECT_EQ(describe("{{ a } }", *rules), "{ { sp W(a) sp } sp }") << name_of(*rules);
  }
}

// Letters beyond ASCII belong to words, so 名前select is one word and the keyword at its end is not
// recognised. A combining mark may continue a word but not start one, and a symbol such as → or an
// emoji is "other".
TEST(Rules, Names) {
  // Bytes that are not valid UTF-8 become one "other" token each, and the tokenizer goes on with
  // the next character. The literal is split before "b" because a hex escape swallows all hex
  // digits after it, so \xc3b would be read as a single escape.
  const Case cases[] = {
      {"generic", "名前select café naïve", "W(名前select) sp W(café) sp W(naïve)"},
      {"bigquery", "my-project.ds.t", "W(my) O(-) W(project) O(.) W(ds) O(.) W(t)"},
      {"redshift", "col$1 a::varchar", "W(col$1) sp W(a) O(::) W(varchar)*"},
      {"ansi", "a$b", "W(a) X($) W(b)"},
      {"generic", "a → b 😀", "W(a) sp X(→) sp W(b) sp X(😀)"},
      {"generic", "e\xcc\x81t", "W(e\xcc\x81t)"},
      {"generic", "\xcc\x81", "X(\xcc\x81)"},
      {"generic",
       "a\xff\xc3"
       "b",
       "W(a) X(\xff) X(\xc3) W(b)"},
  };
  check(cases);
}

// Lookup ignores case, accepts "postgres" for postgresql, and returns the generic rules for an
// empty, unknown or overlong name instead of failing.
TEST(Rules, NameLookup) {
  EXPECT_EQ(name_of(rules_for("POSTGRES")), "postgresql");
  EXPECT_EQ(name_of(rules_for("PostgreSQL")), "postgresql");
  EXPECT_EQ(name_of(rules_for("MySQL")), "mysql");
  EXPECT_EQ(name_of(rules_for("")), "generic");
  EXPECT_EQ(name_of(rules_for("oracle")), "generic");
  EXPECT_EQ(name_of(rules_for("a much longer name than any")), "generic");
  // Adding or removing a rule set means changing this number. "postgres" is not counted, being
  // only a second name. ASSERT guards the front() call below, which needs a list that is not
  // empty.
  ASSERT_EQ(all_rules().size(), 13u);
  EXPECT_EQ(name_of(*all_rules().front()), "generic");
  for (const DialectRules* rules : all_rules()) {
    // Compares addresses, not contents: looking up a set's own name must lead back to the very
    // same object, which also means that no two sets in the list can share a name.
    EXPECT_EQ(&rules_for(name_of(*rules)), rules);
  }
}

}  // namespace
}  // namespace sql_tokenizer
