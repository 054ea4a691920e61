// Formatting the statements that touch some lines: those statements change
// as formatting them alone changes them, everything else stays byte for
// byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sql_tokenizer/sql_tokenizer.h"
#include "src/formater/formater.h"
#include "support.h"
#include "tests/cpp/corpus.h"

namespace fs = std::filesystem;
using formater_test::visible;
using quorlin::formater::LineRange;
using quorlin::settings::Settings;

namespace {

// The layout under which a statement's own indentation is carried onto its lines: in the table
// below, two spaces before a select come back before each line of the output, except inside a
// string.
Settings stable() {
  Settings settings = formater_test::loaded_defaults();
  settings.stable_indentation = true;
  return settings;
}

// The result is copied into a string of its own because storage dies with this call, and a view
// into it would dangle. A failure is recorded without stopping the test and gives an empty string,
// so the other rows of a table still run.
std::string ranged(const Settings& settings, std::string_view text, std::vector<LineRange> ranges) {
  std::string storage;
  auto formatted = quorlin::formater::format_ranges(settings, text, ranges, storage);
  EXPECT_TRUE(formatted.has_value()) << (formatted ? "" : formatted.error().text());
  return formatted ? std::string(formatted.value()) : std::string();
}

// Line numbers in ranges count from 1 and include both ends: {2, 3} means the second and third
// line. The expected text is the whole output, so bytes outside the touched statements are
// compared as well.
struct Case {
  const char* name;
  bool stable;
  std::string_view input;
  std::vector<LineRange> ranges;
  std::string_view expected;
};

TEST(FormatRanges, OnlyTheTouchedStatementsChange) {
  const Case cases[] = {
      {"second of two",
       false,
       "select a from t;\nselect b from u;\n",
       {{2, 2}},
       "select a from t;\nSELECT\n\tb \nFROM\n\tu;\n"},
      {"first of two, the gap kept",
       false,
       "select a from t;  \n\n\nselect b from u;",
       {{1, 1}},
       "SELECT\n\ta \nFROM\n\tt;  \n\n\nselect b from u;"},
      {"a range over the gap only",
       false,
       "select a;\n\n\nselect b;\n",
       {{2, 3}},
       "select a;\n\n\nselect b;\n"},
      {"a range past the end", false, "select a;\n", {{5, 9}}, "select a;\n"},
      {"a middle line of a statement",
       false,
       "select 1;\nselect a,\n b\nfrom t;\nselect 2;",
       {{3, 3}},
       "select 1;\nSELECT\n\ta,\n\tb\nFROM\n\tt;\nselect 2;"},
      {"two ranges",
       false,
       "select 1;\nselect 2;\nselect 3;\n",
       {{1, 1}, {3, 3}},
       "SELECT\n\t1;\nselect 2;\nSELECT\n\t3;\n"},
      {"a ; in brackets ends nothing",
       false,
       "select (a; b) from t; select c;\n",
       {{1, 1}},
       "SELECT\n\t(\n\t\ta;\n\n\tb\n) \nFROM\nt; SELECT\n\tc;\n"},
      {"statements on one line",
       false,
       "select 1; select 2;\nselect 3;",
       {{1, 1}},
       "SELECT\n\t1; SELECT\n\t2;\nselect 3;"},
      {"GO alone on its line separates",
       false,
       "select a\nGO\nselect b\n  go  \nselect c",
       {{3, 3}},
       "select a\nGO\nSELECT\n\tb\n  go  \nselect c"},
      {"GO within a line separates nothing",
       false,
       "select a go\nselect b;",
       {{2, 2}},
       "SELECT\n\ta go\n\tSELECT\n\t\tb;"},
      {"the line's indentation on every line",
       true,
       "select 1;\n  select a, b from t;\n",
       {{2, 2}},
       "select 1;\n  SELECT\n  \ta,\n  \tb \n  FROM\n  \tt;\n"},
      {"no indentation inside a string",
       true,
       "  select 'a\nb', c from t;",
       {{1, 1}},
       "  SELECT\n  \t'a\nb',\n  \tc \n  FROM\n  \tt;"},
      {"a comment before a statement is part of it",
       true,
       "select 1;\n-- why\nselect 2;",
       {{2, 2}},
       "select 1;\n-- why\nSELECT\n\t2;"},
      {"a comment after a ; on its line begins the next statement",
       true,
       "select 1; -- one\nselect 2;",
       {{1, 1}},
       "SELECT\n\t1; -- one\nSELECT\n\t2;"},
      {"a line comment ends the last statement, its line break stays outside",
       true,
       "select 1;\nselect 2 -- two  \n",
       {{2, 2}},
       "select 1;\nSELECT\n\t2 \n\t-- two  \n"},
      {"CR LF lines",
       true,
       "select 1;\r\nselect 2;\r\n",
       {{2, 2}},
       "select 1;\r\nSELECT\n\t2;\r\n"},
  };
  for (const Case& c : cases) {
    const Settings settings = c.stable ? stable() : formater_test::loaded_defaults();
    EXPECT_EQ(visible(ranged(settings, c.input, c.ranges)), visible(c.expected)) << c.name;
  }
}

TEST(FormatRanges, RegionLeftAsWrittenStaysWholeAndAsWritten) {
  const std::string region = "-- quorlin: off\nselect   1;\nselect   2;\n-- quorlin: on\n";
  const std::string text = "select 0;\n" + region + "select 3;\nselect 4;\n";
  // Line 3 lies in the region: the statement that holds the region is
  // formatted, the region itself is written as it stands.
  const std::string formatted = ranged(stable(), text, {{3, 3}});
  // Checking the start and the end separately leaves open which whitespace is written between the
  // region and the SELECT.
  EXPECT_TRUE(formatted.starts_with("select 0;\n" + region)) << visible(formatted);
  EXPECT_TRUE(formatted.ends_with("SELECT\n\t3;\nselect 4;\n")) << visible(formatted);
}

TEST(FormatRanges, ErrorsHaveTheirPlaceInTheWholeText) {
  const Settings settings = formater_test::loaded_defaults();
  std::string storage;
  // Anywhere in the text, touched or not: the whole text must tokenize.
  for (const std::string_view text : {"select 1;\n  select 'x", "select 'x\n;select 2;"}) {
    auto whole = quorlin::formater::format_text_parts(settings, text);
    const std::vector<LineRange> ranges{{1, 1}};
    auto part = quorlin::formater::format_ranges(settings, text, ranges, storage);
    ASSERT_FALSE(whole.has_value());
    // Both checks stop the test, since error() may only be read from a result that holds no value.
    ASSERT_FALSE(part.has_value());
    EXPECT_EQ(part.error().text(), whole.error().text());
  }
  const std::vector<LineRange> ranges{{1, 1}};
  // The byte 0xFF occurs in no valid UTF-8 text.
  auto invalid = quorlin::formater::format_ranges(settings, "select '\xff';", ranges, storage);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().text(), "stream did not contain valid UTF-8");
}

// Over the corpus: formatting every line gives, statement by statement, the
// same tokens but whitespace as formatting the whole text, and a range keeps
// the lines before the first statement it touches.
TEST(FormatRanges, CorpusKeepsTheTokens) {
  QUORLIN_REQUIRE_CORPUS();
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(quorlin_test::corpus_root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql")
      files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes the sample of every seventh file the
  // same on each run over the same corpus.
  std::sort(files.begin(), files.end());
  // Reduces a text to its printed tokens without whitespace. A text that does not tokenize gives
  // an empty list, which differs from that of a text with tokens.
  const auto significant = [](const Settings& settings, std::string_view text) {
    std::vector<std::string> tokens;
    auto all = sql_tokenizer::tokenize(text, sql_tokenizer::rules_for(settings.database));
    if (!all) return tokens;
    for (const sql_tokenizer::Token& token : all.value()) {
      using sql_tokenizer::TokenKind;
      if (token.kind == TokenKind::space || token.kind == TokenKind::tab ||
          token.kind == TokenKind::newline) {
        continue;
      }
      std::string printed = token.printed();
      // A line comment's own line break is whitespace too.
      while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) {
        // One character goes per round, so a comment ending in CR LF loses both.
        printed.pop_back();
      }
      tokens.push_back(std::move(printed));
    }
    return tokens;
  };
  std::size_t checked = 0;
  for (std::size_t i = 0; i < files.size(); i += 7) {
    Settings settings = stable();
    // The rule set must be chosen before formatting, because significant() tokenizes under the
    // same settings.
    settings.database =
        formater_test::database_of(fs::relative(files[i], quorlin_test::corpus_root).string());
    const std::string text = formater_test::slurp(files[i]);
    auto whole = quorlin::formater::format_text_parts(settings, text);
    // A file that cannot be formatted as a whole offers nothing to compare with and is not
    // counted.
    if (!whole) continue;
    std::string storage;
    // The end lies far beyond the last line of a file; as the table shows for {5, 9}, a range may
    // reach past the text.
    const std::vector<LineRange> every{{1, 0xFFFFFFFF}};
    auto part = quorlin::formater::format_ranges(settings, text, every, storage);
    ASSERT_TRUE(part.has_value()) << files[i] << ": " << part.error().text();
    // Only tokens are compared, because whitespace may rightly differ: format_ranges keeps the
    // gaps between statements as written.
    EXPECT_EQ(significant(settings, part.value()), significant(settings, whole.value()))
        << files[i];
    ++checked;
  }
  // Guards against a pass in which nearly every file was skipped. With a step of seven, more than
  // 100 checks need at least 701 files.
  EXPECT_GT(checked, 100u);
}

}  // namespace
