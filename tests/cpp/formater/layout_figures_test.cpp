// The measuring code of the layout figures (bench/layout_figures.h), and the
// width layout (settings member line_length) held to its targets over the
// whole corpus, each file under the generic rules and its own database's.
#include "bench/layout_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"
#include "tests/cpp/corpus.h"

namespace fs = std::filesystem;
using formater_test::visible;

namespace {

std::vector<sql_tokenizer::Token> tokens_of(std::string_view text,
                                            std::string_view database = "generic") {
  auto tokens = sql_tokenizer::tokenize(text, sql_tokenizer::rules_for(database));
  EXPECT_TRUE(tokens) << visible(text);
  return tokens ? std::move(tokens).value() : std::vector<sql_tokenizer::Token>{};
}

TEST(LayoutFigures, ReflowKeepsOnlyLineBreaksThatMatter) {
  struct Case {
    const char* input;
    const char* reflowed;
  };
  const Case cases[] = {
      {"select  a,\tb\n  from t", "select a, b from t"},
      {"select a\n\n\n  from t", "select a\n\nfrom t"},
      {"\n\n  select 1;\n\n", "select 1;\n"},
      {"select 1 ;  ", "select 1 ;"},
      // Beside a comment: the count of line breaks, none of the spaces; a line
      // comment's own line break counts.
      {"select a -- note\n   from t", "select a-- note\nfrom t"},
      {"select a -- note\n\n\n   from t", "select a-- note\n\nfrom t"},
      {"select a\n\n  -- note\nfrom t", "select a\n\n-- note\nfrom t"},
      {"select /* c */ a", "select/* c */a"},
      {"select a /* c */\n\n\n b", "select a/* c */\n\nb"},
      {"select 1 -- end", "select 1-- end"},
      {"select 1 -- end\n\n", "select 1-- end\n"},
      // Glued, `- --c` would read as one comment: one space stays.
      {"select a - -- c\n 1", "select a - -- c\n1"},
      // Template tags are no comments.
      {"{{ config(x) }}\n\n\nselect 1", "{{ config(x) }}\n\nselect 1"},
      {"{# note #}\n  select 1", "{# note #} select 1"},
  };
  for (const Case& c : cases) {
    const auto tokens = tokens_of(c.input);
    EXPECT_EQ(visible(layout_figures::reflow(tokens, sql_tokenizer::rules_for("generic"))),
              visible(c.reflowed))
        << visible(c.input);
  }
}

TEST(LayoutFigures, LinesAndStatements) {
  struct Case {
    std::string in;
    std::string out;
    std::size_t lines, trailing, long_lines, long_single, statements, at_0;
    std::vector<std::size_t> indents;
    bool blank_start;
  };
  const std::string many = "select " + std::string(50, 'a') + ", " + std::string(50, 'b');
  const std::string string_piece = "    '" + std::string(100, 's') + "',";
  const std::string commented = "select a, -- " + std::string(100, 'c') + "\n";
  const std::string commented_long = many + " -- c\n";
  const std::string tabs_100 = std::string(24, '\t') + "abcd";
  const std::string tabs_101 = std::string(25, '\t') + "x";
  const Case cases[] = {
      {"", "select a  \nfrom t\n", 2, 1, 0, 0, 1, 1, {0, 0}, false},
      // Spaces that end a line inside a comment or a string are no layout's.
      {"", "select 1 -- x  \n/* a  \n b */ 'c  \nd'\n", 4, 0, 0, 0, 1, 1, {0, 0, 1, 0}, false},
      {"", many, 1, 0, 1, 0, 1, 1, {0}, false},
      {"", "select\n" + string_piece + "\n", 2, 0, 1, 1, 1, 1, {0, 4}, false},
      // A comment after code that fits is the one piece over the width.
      {"", commented, 1, 0, 1, 1, 1, 1, {0}, false},
      {"", commented_long, 1, 0, 1, 0, 1, 1, {0}, false},
      {"", tabs_100, 1, 0, 0, 0, 1, 0, {96}, false},
      {"", tabs_101, 1, 0, 1, 1, 1, 0, {100}, false},
      // A `;` inside brackets ends no statement; a comment does not start one.
      {"",
       "select 1; select 2;\nselect (3; 4);\n-- c\n  select 5",
       4,
       0,
       0,
       0,
       4,
       2,
       {0, 0, 0, 2},
       false},
      // Nor does a `;` where a statement would start.
      {"", ";\nselect 1;;\nselect 2; ;\n", 3, 0, 0, 0, 2, 2, {0, 0, 0}, false},
      {"select 1", "\nselect 1\n", 2, 0, 0, 0, 1, 1, {0}, true},
      {"\nselect 1", "\nselect 1\n", 2, 0, 0, 0, 1, 1, {0}, false},
  };
  for (const Case& c : cases) {
    const auto tokens = tokens_of(c.out);
    const layout_figures::TextFigures f = layout_figures::text_figures(c.in, c.out, &tokens);
    const std::string label = visible(c.out);
    EXPECT_EQ(f.lines, c.lines) << label;
    EXPECT_EQ(f.trailing, c.trailing) << label;
    EXPECT_EQ(f.long_lines, c.long_lines) << label;
    EXPECT_EQ(f.long_single, c.long_single) << label;
    EXPECT_EQ(f.statements, c.statements) << label;
    EXPECT_EQ(f.statements_at_0, c.at_0) << label;
    EXPECT_EQ(f.top_level, c.statements) << label;  // no block here
    EXPECT_EQ(f.top_level_at_0, c.at_0) << label;
    EXPECT_EQ(f.indents, c.indents) << label;
    EXPECT_EQ(f.blank_start, c.blank_start) << label;
  }
  // Statements inside procedural blocks are counted apart: `top` and
  // `top_0` count those outside every block, `all` and `all_0` every one.
  // A statement starts at the start of the text and after each `;`.
  struct Block {
    const char* out;
    std::size_t all, all_0, top, top_0;
  };
  const Block blocks[] = {
      // The body of BEGIN ... END, its END included; what follows is outside.
      {"BEGIN\n  select 1;\n  select 2;\nEND;\nselect 3;", 4, 3, 2, 2},
      {"create procedure p() begin\n  select 1;\n  select 2;\nend;\n  select 3;", 4, 2, 2, 1},
      // BEGIN that starts a transaction opens no block: the indented statement
      // outside blocks still fails.
      {"BEGIN TRANSACTION;\n  select 1;\nCOMMIT;", 3, 2, 3, 2},
      {"begin;\n  select 1;\nend;", 3, 2, 3, 2},
      {"BEGIN WORK;\n  select 1;\nCOMMIT WORK;", 3, 2, 3, 2},
      // BEGIN as a name opens none either.
      {"select begin, t.begin from t;\n  select 1;", 2, 1, 2, 1},
      {"IF x THEN\n  select 1;\n  select 2;\nELSE\n  select 3;\nEND IF;\nselect 4;", 5, 4, 2, 2},
      // An IF without THEN (its body one statement or a BEGIN ... END) ends
      // its wait at the `;`.
      {"IF @x = 1\n  select 1;\n  select 2;", 2, 1, 2, 1},
      {"IF @x = 1 BEGIN\n  select 1;\n  select 2;\nEND;\n  select 3;", 4, 2, 2, 1},
      // A CASE expression's END closes no block, inside brackets or not.
      {"BEGIN\n  select 1;\n  select case when a then 1 else 2 end;\n  select (case when b "
       "then 1 end);\n  select 2;\nEND;\n  select 3;",
       6, 2, 2, 1},
      {"select case when a then 1 end;\n  select 2;", 2, 1, 2, 1},
      // A CASE statement is a block; END CASE closes it.
      {"CASE x\n  WHEN 1 THEN select 1;\n  select 2;\nEND CASE;\n  select 3;", 4, 2, 2, 1},
      // The word after END that names the block is the closer's: END LOOP
      // opens no loop.
      {"LOOP\n  select 1;\n  select 2;\nEND LOOP;\n  select 3;", 4, 2, 2, 1},
      {"REPEAT\n  select 1;\n  select 2;\nUNTIL x\nEND REPEAT;\nselect 3;", 4, 3, 2, 2},
      {"BEGIN TRY\n  select 1;\n  select 2;\nEND TRY\nBEGIN CATCH\n  select 3;\n  select "
       "4;\nEND CATCH;\nselect 5;",
       6, 4, 2, 2},
      // Nested blocks: a WHILE ... DO and an IF inside a procedure's body.
      {"CREATE PROCEDURE p() BEGIN\n  WHILE x DO\n    select 1;\n    IF y THEN\n      select "
       "2;\n    END IF;\n  END WHILE;\n  select 3;\nEND;\n  select 4;",
       7, 2, 2, 1},
      {"FOR r IN (select 1) LOOP\n  select 1;\n  select 2;\nEND LOOP;\nselect 3;", 4, 3, 2, 2},
  };
  for (const Block& b : blocks) {
    const auto tokens = tokens_of(b.out);
    const layout_figures::TextFigures f = layout_figures::text_figures("", b.out, &tokens);
    const std::string label = visible(b.out);
    EXPECT_EQ(f.statements, b.all) << label;
    EXPECT_EQ(f.statements_at_0, b.all_0) << label;
    EXPECT_EQ(f.top_level, b.top) << label;
    EXPECT_EQ(f.top_level_at_0, b.top_0) << label;
  }

  // A long line inside a string of several lines is the string's, as written;
  // a long string that starts a line is not inside it.
  const std::string inside =
      "select 'a\n" + std::string(120, 'x') + "', '" + std::string(120, 'y') + "'\n";
  const auto tokens = tokens_of(inside);
  const layout_figures::TextFigures f = layout_figures::text_figures("", inside, &tokens);
  EXPECT_EQ(f.long_lines, 1u);
  EXPECT_EQ(f.long_inside, 1u);
  EXPECT_EQ(f.long_single, 0u);  // the rest of the string, a comma and another string
}

TEST(LayoutFigures, TokenComparisons) {
  struct Case {
    const char* before;
    const char* after;
    bool safe;
    bool recased;
  };
  const Case cases[] = {
      {"select a from t", "SELECT a\nFROM t", true, false},
      {"SELECT a FROM t", "select a from t", true, false},
      {"select a from t", "select A from t", false, false},
      {"select a from t", "select a from t,", false, false},
      {"select a -- c\nfrom t", "select a -- c\n  from t", true, false},
      // A keyword in a name's place: beside a dot, after AS.
      {"select t.name from t", "SELECT t.NAME FROM t", true, true},
      {"select name.x from t", "SELECT NAME.x FROM t", true, true},
      {"select x as type from t", "SELECT x AS TYPE FROM t", true, true},
      {"select x as type from t", "SELECT x AS type FROM t", true, false},
      {"select x as myName from t", "SELECT x AS myname FROM t", false, true},
      // No name: a type in CAST, a variable's type, the query after AS.
      {"select cast(x as integer)", "SELECT CAST(x AS INTEGER)", true, false},
      {"declare @v as integer", "DECLARE @v AS INTEGER", true, false},
      {"create view v as select 1", "CREATE VIEW v AS SELECT 1", true, false},
  };
  for (const Case& c : cases) {
    const auto before = tokens_of(c.before);
    const auto after = tokens_of(c.after);
    const std::string label = std::string(c.before) + " -> " + visible(c.after);
    EXPECT_EQ(layout_figures::safety_difference(before, after).empty(), c.safe) << label;
    EXPECT_EQ(!layout_figures::recased_name(before, after).empty(), c.recased) << label;
  }
}

TEST(LayoutFigures, SettingsAndDatabases) {
  EXPECT_TRUE(layout_figures::read_settings("{}"));
  EXPECT_TRUE(layout_figures::read_settings(R"({"stable_indentation": true})"));
  const auto unknown = layout_figures::read_settings(R"({"keep_blank_lines": true, "no_such": 1})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no_such not accepted");
  const auto wrong = layout_figures::read_settings(R"({"keywords_case": 3})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().rfind("settings refused: invalid type: integer `3`", 0), 0u)
      << wrong.error();
  EXPECT_EQ(layout_figures::top_level_keys(R"({"a": {"b": 1}, "c": [1, {"d": 2}], "e\"f": "g"})"),
            (std::vector<std::string>{"a", "c", "e\\\"f"}));

  const std::map<std::string, std::string> databases = {
      {"sqlfluff/test/fixtures/dialects/tsql/a.sql", "mssql"},
      {"sqlfluff/test/fixtures/dialects/sparksql/a.sql", "databricks"},
      {"sqlfluff/test/fixtures/dialects/postgres/a.sql", "postgresql"},
      {"sqlfluff/test/fixtures/dialects/oracle/a.sql", "generic"},
      {"sqlfluff/test/fixtures/config/a.sql", "generic"},
      {"duckdb/benchmark/a.sql", "duckdb"},
  };
  for (const auto& [path, database] : databases) {
    EXPECT_EQ(layout_figures::database_of(path), database) << path;
  }
}

// Formatters with known faults, measured: each column counts what it should.
class FakeFormatter : public layout_figures::Formatter {
 public:
  explicit FakeFormatter(std::string (*make)(const std::string&)) : make_(make) {}
  std::vector<common::Result<std::string>> format_all(const std::vector<std::string>& texts,
                                                      const std::string&) override {
    std::vector<common::Result<std::string>> out;
    for (const std::string& text : texts) {
      if (text.find("refuse") != std::string::npos) {
        out.emplace_back(common::unexpected(std::string("refused")));
      } else {
        out.emplace_back(make_(text));
      }
    }
    return out;
  }

 private:
  std::string (*make_)(const std::string&);
};

TEST(LayoutFigures, MeasureCountsEachColumn) {
  const std::vector<layout_figures::Input> inputs = {
      {"spaced", "select  a from t;"},
      {"plain", "select a from t;"},
      {"refused", "select refuse;"},
  };
  // The text as it is: a fixed point, canonical only where already reflowed.
  FakeFormatter same([](const std::string& t) { return t; });
  layout_figures::Row row = layout_figures::measure(inputs, "generic", same, 5);
  EXPECT_EQ(row.files, 3u);
  EXPECT_EQ(row.refused, 1u);
  EXPECT_EQ(row.fixed, 2u);
  EXPECT_EQ(row.canonical_files, 2u);
  EXPECT_EQ(row.canonical, 1u);
  EXPECT_EQ(row.safe, 2u);
  ASSERT_EQ(row.failures[static_cast<std::size_t>(layout_figures::Column::canonical)].size(), 1u);
  EXPECT_EQ(row.failures[static_cast<std::size_t>(layout_figures::Column::canonical)][0].rfind(
                "spaced: line 1", 0),
            0u);

  // A space more each time, at the end of the text: no fixed point, trailing blanks.
  FakeFormatter growing([](const std::string& t) { return t + " "; });
  row = layout_figures::measure(inputs, "generic", growing, 5);
  EXPECT_EQ(row.fixed, 0u);
  EXPECT_EQ(row.trailing, 2u);

  // Upper case everywhere: names lose their letters and the data changes.
  FakeFormatter shouting([](const std::string& t) {
    std::string out = t;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  });
  row = layout_figures::measure({{"dotted", "select t.a from t;"}}, "generic", shouting, 5);
  EXPECT_EQ(row.safe, 0u);
  EXPECT_EQ(row.recased, 1u);
}

// The targets of the width layout over the whole corpus, each file under the
// generic rules and under its own database's. Skipped while the settings
// reader does not know line_length; it runs by itself once it does.
TEST(LayoutFigures, WidthLayoutMeetsItsTargetsOverTheCorpus) {
  QUORLIN_REQUIRE_CORPUS();
  const auto width = layout_figures::read_settings(R"({"line_length": 88})");
  if (!width) {
    GTEST_SKIP() << "the settings reader does not accept line_length (" << width.error()
                 << "): the width layout's targets are measured once it does";
  }
  const fs::path root = quorlin_test::corpus_root;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") {
      paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  ASSERT_GT(paths.size(), 3000u);
  std::vector<layout_figures::Input> all;
  std::map<std::string, std::vector<layout_figures::Input>> by_database;
  for (const fs::path& path : paths) {
    const std::string relative = fs::relative(path, root).string();
    all.push_back({relative, formater_test::slurp(path)});
    const std::string own = layout_figures::database_of(relative);
    if (own != "generic") by_database[own].push_back(all.back());
  }

  layout_figures::SettingsFormatter formatter(width.value());
  layout_figures::SettingsFormatter defaults(layout_figures::read_settings("{}").value());
  layout_figures::Row total;
  total.rules = "all";
  total.keep_failures = 5;
  std::size_t refused_by_default = 0;
  std::string table = layout_figures::table_header();
  const auto measure = [&](const std::vector<layout_figures::Input>& files,
                           const std::string& database) {
    const layout_figures::Row row = layout_figures::measure(files, database, formatter, 5);
    table += layout_figures::table_line(row);
    total.add(row);
    std::vector<std::string> texts;
    for (const auto& file : files) texts.push_back(file.text);
    for (const auto& outcome : defaults.format_all(texts, database)) {
      refused_by_default += outcome ? 0 : 1;
    }
  };
  measure(all, "generic");
  for (const auto& [database, files] : by_database) measure(files, database);
  table += layout_figures::table_line(total);
  // The table, then the first failing files of each column, once.
  std::printf("[layout figures] line_length 88, whole corpus\n%s%s", table.c_str(),
              layout_figures::failure_lines(total).c_str());

  EXPECT_EQ(total.refused, refused_by_default) << "the width layout refuses other files";
  EXPECT_EQ(total.fixed, total.formatted) << "fixed point";
  EXPECT_GE(layout_figures::percent(total.canonical, total.canonical_files), 99.0) << "canonical";
  EXPECT_EQ(total.safe, total.canonical_files) << "data safety";
  EXPECT_EQ(total.recased, 0u) << "names re-cased";
  EXPECT_EQ(total.trailing, 0u) << "lines with trailing blanks";
  // Lines inside a string or comment of several lines are as the input wrote
  // them: no layout can shorten them.
  EXPECT_LE(layout_figures::percent(total.long_lines - total.long_inside, total.non_empty), 0.5)
      << "long lines";
  EXPECT_EQ(total.long_single, total.long_lines) << "long lines of several pieces";
  // Statements inside procedural blocks are the layout's to indent.
  EXPECT_GE(layout_figures::percent(total.top_level_at_0, total.top_level), 98.0)
      << "statements outside blocks at column 0";
  EXPECT_LE(total.indent_p99(), 24u) << "indentation p99";
  EXPECT_EQ(total.blank_start, 0u) << "blank line added at the start";
}

}  // namespace
