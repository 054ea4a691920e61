// The layout rules of the walk, checked on texts in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "src/formater/formater.h"
#include "support.h"

using formater_test::loaded_defaults;
using formater_test::visible;
using quorlin::settings::Settings;

namespace {

// The check is non-fatal: on an error it records the input and the message, then returns an empty
// string, so the caller's comparison still runs. A case that expects empty text fails all the
// same, because the failure is recorded here.
std::string format_ok(const Settings& settings, std::string_view text) {
  auto result = quorlin::formater::format_text(settings, text);
  EXPECT_TRUE(result.has_value()) << "input: " << visible(text)
                                  << "\nerror: " << (result ? "" : result.error());
  return result ? result.value() : std::string();
}

// One row of the table: the input is formatted with the loaded defaults, changed by `adjust` where
// a row gives one, and must come out as `expected`. The name becomes part of the test's name, so
// it has to be unique and made of letters, digits and underscores.
struct LayoutCase {
  const char* name;
  std::string input;
  std::string expected;
  // Rows that test the defaults leave this out; the test checks for null before it calls.
  std::function<void(Settings&)> adjust = nullptr;
};

// Makes n spaces the indentation unit in place of the default tab. With n = 2 the four spaces at
// the line start in "select\n    a" come out as five, while with the tab unit they come out as
// four tabs.
void spaces(Settings& s, std::size_t n) { s.tabulation_format = std::string(n, ' '); }

// The expected texts record levels that carry on from one token to the next. In
// sub_select_leaves_level_raised, FROM raises the level to 1, the bracket to 2 and the inner
// SELECT to 3. The closing bracket takes back one level and stands at 2, and the semicolon takes
// back one more, so the second statement starts at level 1, one tab in, and not at column 0. The
// static table is built on the first call, so it does not depend on the order in which globals are
// initialised.
const std::vector<LayoutCase>& layout_cases() {
  static const std::vector<LayoutCase> cases = {
      {"select_from_where", "select a, b from t where x = 1;",
       "SELECT\n\ta,\n\tb \nFROM\n\tt \nWHERE\n\tx = 1;\n\n"},
      {"sub_select_leaves_level_raised", "select x from (select 1);\nselect 2;",
       "SELECT\n\tx \nFROM\n\t(\n\t\tSELECT\n\t\t\t1\n\t\t);\n\n\tSELECT\n\t\t2;\n\n"},
      {"blank_line_run_shrinks", "a\n\n\nb", "a\nb"},
      {"spaces_at_line_start_tab_unit_level_1", "select\n    a", "SELECT\n\t\t\t\ta"},
      {"spaces_at_line_start_level_0_vanish", "a\n    b", "a\nb"},
      {"tab_at_line_start_becomes_indent", "select\n\ta", "SELECT\n\ta"},
      {"tab_after_text_is_kept", "a\tb", "a\tb"},
      {"newline_after_tab_is_dropped", "a\t\nb", "a\tb"},
      // A run of tabs writes what its first tab writes.
      {"tab_run_after_text_is_one_tab", "a\t\t\t\t\t\t\t\t\t\tb", "a\tb"},
      {"tab_runs_around_line_break", "select a\t\t\n\t\t\t\tb", "SELECT\n\ta\tb"},
      {"tab_run_at_line_start_then_spaces", "select\n\t\t\t  a", "SELECT\n\t\ta"},
      {"spaces_at_line_start_space_unit", "select\n    a", "SELECT\n     a",
       [](Settings& s) { spaces(s, 2); }},
      {"space_unit_level_0_keeps_one_space_dropped", "a\n  b", "a\nb",
       [](Settings& s) { spaces(s, 2); }},
      {"empty_unit_writes_no_indentation", "select a from t", "SELECT\na \nFROM\nt",
       [](Settings& s) { s.tabulation_format.clear(); }},
      {"crlf_becomes_line_feed", "select a\r\nfrom t\r\n", "SELECT\n\ta\nFROM\n\tt\n"},
      {"lone_cr_becomes_line_feed", "a\rb", "a\nb"},
      {"crlf_inside_comment_and_string_kept", "a -- c\r\n'x\r\ny'", "a \n-- c\r\n'x\r\ny'"},
      {"line_comment_at_file_start", "-- c\nselect 1", "\n-- c\nSELECT\n\t1"},
      {"block_comment_at_file_start", "/* c */ a", "\n/* c */ a"},
      {"comment_after_text_starts_a_line", "a /* c */ b", "a \n/* c */ b"},
      {"comment_after_line_break_gets_no_other", "a\n-- c\nb", "a\n-- c\nb"},
      {"comment_at_end_without_line_break", "a -- c", "a \n-- c"},
      {"hash_comment_keeps_the_code_after_it", "select 1; # disabled; drop table users;\nselect 2",
       "SELECT\n\t1;\n\n# disabled; drop table users;\nSELECT\n\t2"},
      {"qualified_keyword_keeps_case_and_raises_level", "t.select\nx", "t.select\n\tx"},
      {"qualified_from_keeps_case", "select t.from x", "SELECT\n\tt.\nfrom x"},
      {"quoted_keyword_is_a_word", "\"select\" x", "\"select\" x"},
      {"backquoted_keyword_is_a_word", "`from` x", "`from` x"},
      {"not_equal_is_written_as_angle_brackets", "a != b", "a <> b"},
      {"doubled_quote_kept", "x = 'it''s'", "x = 'it''s'"},
      {"keyword_case_lower", "SELECT A FROM T", "select\n\tA \nfrom\n\tT",
       [](Settings& s) {
         s.keywords_case = "lower";
         // The set is compared with keywords as they are written out, so it has to be in lower
         // case here. The next row shows the other outcome: with lower-case output and the default
         // set, no break follows "select".
         s.linebreak_after_keywords = {"select", "from", "where"};
       }},
      {"after_set_in_other_case_breaks_nothing", "SELECT a", "select a",
       [](Settings& s) { s.keywords_case = "lowercase"; }},
      {"before_star_breaks_before_every_keyword", "select a from t where x and y",
       "\nSELECT\n\ta \n\nFROM\n\tt \n\nWHERE\n\tx \nAND y",
       [](Settings& s) { s.linebreak_before_keywords = {"*"}; }},
      {"before_star_no_second_break_after_line_break", "a\nand b", "a\nAND b",
       [](Settings& s) { s.linebreak_before_keywords = {"*"}; }},
      {"before_named_keyword_only", "a and b or c", "a \nAND b OR c",
       [](Settings& s) { s.linebreak_before_keywords = {"AND"}; }},
      {"after_star_breaks_after_every_keyword", "a and b", "a AND\nb",
       [](Settings& s) { s.linebreak_after_keywords = {"*"}; }},
      {"from_first_token_gets_leading_break", "from t", "\nFROM\nt"},
      {"clauses_off_no_clause_layout", "select a from t", "SELECT\na FROM\nt",
       [](Settings& s) { s.indentation_clauses = false; }},
      {"paren_no_break_indent_level_0", "(x)", "(x)",
       [](Settings& s) { s.linebreak_after_lparenthesis = false; }},
      {"paren_no_break_indent_deeper", "((x))", "((x\t))",
       [](Settings& s) { s.linebreak_after_lparenthesis = false; }},
      {"paren_breaks_no_indent", "f(a, b)", "f(\na,\nb\n)",
       [](Settings& s) { s.indentation_parenthesis = false; }},
      {"paren_breaks_and_indents", "f(a)", "f(\n\ta\n)"},
      {"closing_more_than_opened_stays_at_0", "a))", "a\n)\n)"},
      {"brackets_default_no_break_no_indent", "a[1][2]", "a[1][2]"},
      {"brackets_break_and_indent", "a[1]", "a[\n\t1\n]",
       [](Settings& s) {
         // Brackets are left alone by default, so both settings are needed: this one puts the 1
         // and the closing bracket on lines of their own, the other gives the 1 its tab.
         s.linebreak_after_lbracket = true;
         s.indentation_brackets = true;
       }},
      {"brackets_no_break_indent_deeper", "a[b[c]]", "a[b[c\t]]",
       [](Settings& s) { s.indentation_brackets = true; }},
      {"braces_no_break_indent_deeper", "{ {a} }", "{ {a\t} }",
       [](Settings& s) { s.linebreak_after_lbrace = false; }},
      {"braces_break_and_indent", "{a}", "{\n\ta\n}"},
      {"template_tag_is_one_token", "select {{ col }} from t", "SELECT\n\t{{ col }} \nFROM\n\tt"},
      {"semicolon_at_level_0_stays_0", "a;b", "a;\n\nb"},
      {"semicolon_without_break", "a;b;", "a;b;",
       [](Settings& s) { s.linebreak_after_semicolon = false; }},
      {"comma_without_break", "a, b", "a, b", [](Settings& s) { s.linebreak_after_comma = false; }},
      {"other_tokens_indented_at_line_start", "select\n1 + 'x'", "SELECT\n\t1 + 'x'"},
      {"sharp_s_keyword_upper_case", "acceß", "ACCESS"},
      {"ligature_keyword_upper_case", "\xEF\xAC\x81lter", "FILTER"},
      {"sharp_s_keyword_lower_case", "ACCEß", "acceß",
       [](Settings& s) { s.keywords_case = "lower"; }},
      {"unknown_database_is_generic", "select 0x1F", "SELECT\n\tX'1F'",
       [](Settings& s) { s.database = "no-such-database"; }},
      {"database_name_in_capitals", "select 0x1F", "SELECT\n\t0x1F",
       [](Settings& s) { s.database = "POSTGRESQL"; }},
      {"empty_text", "", ""},
  };
  return cases;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, MatchesExpectedText) {
  const LayoutCase& c = GetParam();
  // Each case gets its own settings object, so what one row adjusts cannot reach the next.
  Settings settings = loaded_defaults();
  // Calling an empty std::function throws, hence the test first.
  if (c.adjust) c.adjust(settings);
  EXPECT_EQ(visible(format_ok(settings, c.input)), visible(c.expected))
      << "input: " << visible(c.input);
}

// The names from the table replace the default index, so a failure reads
// Cases/Layout.MatchesExpectedText/paren_breaks_no_indent.
INSTANTIATE_TEST_SUITE_P(Cases, Layout, ::testing::ValuesIn(layout_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// "--" directly followed by whitespace starts a comment under the mysql rules
// only; the walk must not create one by breaking the line after "a--".
TEST(LayoutSafety, NoLineBreakInsertedAfterDoubleDash) {
  Settings settings = loaded_defaults();
  settings.database = "mysql";
  // The break that normally stands before FROM is left out, while the one after FROM is still
  // written.
  EXPECT_EQ(visible(format_ok(settings, "select a--from t")), visible("SELECT\n\ta--FROM\n\tt"));
  // Here it is the closing bracket that stays on the line; after other text it would start its
  // own.
  EXPECT_EQ(visible(format_ok(settings, "select (a--)")), visible("SELECT\n\t(\n\t\ta--)"));
  // Even a setting that asks for a break before every keyword gives way to the rule.
  settings.linebreak_before_keywords = {"*"};
  EXPECT_EQ(visible(format_ok(settings, "a--and b")), visible("a--AND b"));
}

// Under the clickhouse rules "#" and a space start a comment: indentation made
// of spaces is not written directly after a "#".
TEST(LayoutSafety, NoIndentationInsertedAfterHash) {
  Settings settings = loaded_defaults();
  settings.database = "clickhouse";
  settings.tabulation_format = "  ";
  // The hash itself is indented by four spaces, level 2, but SELECT follows it directly. The break
  // after SELECT is still written, and the 1 stands at level 3, six spaces in.
  EXPECT_EQ(visible(format_ok(settings, "select (#select 1)")),
            visible("SELECT\n  (\n    #SELECT\n      1\n    )"));
  settings.linebreak_after_lparenthesis = false;
  // Without breaks, a closing bracket writes the indentation of the level it returns to. The first
  // returns to level 2 and would write four spaces, but it follows the hash and writes none; the
  // second returns to level 1 and writes two; the third returns to 0 and writes none.
  EXPECT_EQ(visible(format_ok(settings, "(((a#)))")), visible("(((a#)  ))"));
}

// A keyword spelled with a non-ASCII letter that maps to ASCII ("fi"
// ligature to "FI") keeps its spelling where the token before would take the
// mapped letter in: "0x1fFILTER" would read back as the number "0x1fF".
TEST(LayoutSafety, MappedKeywordDoesNotJoinTheNumberBefore) {
  Settings settings = loaded_defaults();
  settings.database = "duckdb";
  EXPECT_EQ(format_ok(settings, "0x1f\xEF\xAC\x81lter"), "0x1f\xEF\xAC\x81lter");
  // The space already separates the two tokens, so the keyword can be mapped to capitals.
  EXPECT_EQ(format_ok(settings, "0x1f \xEF\xAC\x81lter"), "0x1f FILTER");
  // A line break before the keyword separates the tokens just as a space does, so the mapped
  // spelling is written again.
  settings.linebreak_before_keywords = {"FILTER"};
  EXPECT_EQ(visible(format_ok(settings, "0x1f\xEF\xAC\x81lter")), visible("0x1f\nFILTER"));
}

// Golden files: each folder of data/golden holds input.sql and expected.sql,
// formatted with the loaded default settings.
TEST(Golden, EveryCaseMatches) {
  const std::filesystem::path root = std::filesystem::path(QUORLIN_TEST_DATA) / "golden";
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the order of failures the same on
  // every machine.
  std::sort(folders.begin(), folders.end());
  // With no folders the loop below would check nothing and the test would pass.
  ASSERT_FALSE(folders.empty());
  for (const auto& folder : folders) {
    // Puts the folder's name into each failure inside the loop, including those reported from
    // format_ok.
    SCOPED_TRACE(folder.filename().string());
    const std::string input = formater_test::slurp(folder / "input.sql");
    const std::string expected = formater_test::slurp(folder / "expected.sql");
    // The texts are compared as they are, so blanks at line ends and line breaks at the end of
    // expected.sql count.
    EXPECT_EQ(format_ok(loaded_defaults(), input), expected);
  }
}

}  // namespace
