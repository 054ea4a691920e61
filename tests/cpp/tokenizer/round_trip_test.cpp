// The round-trip property: tokens cover the input, print as written up to the
// documented normalisations, and the printed text reads back the same. Checked
// over the shared SQL corpus, our fixture files and generated token soup.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/cpp/tokenizer/test_util.h"

namespace sql_tokenizer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::round_trip_problem;

// The rule set a corpus path names: ".../dialects/<name>/..." names a
// database; files under duckdb/ are DuckDB's; everything else is generic.
const DialectRules& rules_of_corpus_path(const std::string& relative) {
  static const std::map<std::string, std::string> aliases = {
      {"tsql", "mssql"}, {"postgres", "postgresql"}, {"sparksql", "databricks"}};
  const std::string marker = "/dialects/";
  const std::size_t at = relative.find(marker);
  if (at != std::string::npos) {
    const std::size_t begin = at + marker.size();
    std::string name = relative.substr(begin, relative.find('/', begin) - begin);
    if (const auto alias = aliases.find(name); alias != aliases.end()) name = alias->second;
    return rules_for(name);
  }
  if (relative.rfind("duckdb/", 0) == 0) return rules_for("duckdb");
  return rules_for("generic");
}

TEST(RoundTrip, SharedCorpus) {
  const fs::path root = testing::corpus_root;
  QUORLIN_REQUIRE_CORPUS();
  const std::vector<fs::path> files = testing::sql_files_under(root);
  std::map<std::string, std::vector<std::string>> failures;  // message -> files
  std::size_t ok = 0;
  for (const fs::path& path : files) {
    const std::string relative = fs::relative(path, root).string();
    const DialectRules& rules = rules_of_corpus_path(relative);
    const std::string text = read_all(path);
    std::string error;
    EXPECT_EQ(round_trip_problem(text, rules, &error), "")
        << relative << " (" << name_of(rules) << ")";
    if (error.empty()) {
      ++ok;
    } else {
      failures[error].push_back(relative + " (" + std::string(name_of(rules)) + ")");
    }
  }
  std::size_t failed = 0;
  std::ostringstream summary;
  for (const auto& [message, names] : failures) {
    failed += names.size();
    summary << "  " << names.size() << " x " << message << "\n";
    for (const std::string& name : names) summary << "      " << name << "\n";
  }
  std::cout << "corpus: " << files.size() << " files, " << ok << " tokenize and round-trip, "
            << failed << " fail with a tokenizer error\n"
            << summary.str();
  EXPECT_EQ(files.size(), 3168u);
}

// Our fixtures, named <rules>__<topic>.sql: each tokenizes, round-trips, and
// prints as <rules>__<topic>.printed where that file exists, else as written.
TEST(RoundTrip, Fixtures) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(QUORLIN_TEST_DATA)) {
    const fs::path path = entry.path();
    if (path.extension() != ".sql") continue;
    ++count;
    const std::string stem = path.stem().string();
    const DialectRules& rules = rules_for(stem.substr(0, stem.find("__")));
    ASSERT_EQ(stem.substr(0, stem.find("__")), name_of(rules)) << stem;
    const std::string text = read_all(path);
    auto tokens = tokenize(text, rules);
    ASSERT_TRUE(tokens.has_value()) << stem << ": " << tokens.error().text();
    EXPECT_EQ(round_trip_problem(text, rules), "") << stem;
    fs::path expected_path = path;
    expected_path.replace_extension(".printed");
    const std::string expected = fs::exists(expected_path) ? read_all(expected_path) : text;
    EXPECT_EQ(testing::printed(tokens.value()), expected) << stem;
  }
  EXPECT_GE(count, 7u);
}

TEST(RoundTrip, FixtureTokens) {
  const std::string templates = read_all(fs::path(QUORLIN_TEST_DATA) / "generic__templates.sql");
  auto tokens = tokenize(templates, rules_for("generic"));
  ASSERT_TRUE(tokens.has_value());
  std::size_t tags = 0;
  for (const Token& t : tokens.value()) tags += t.kind == TokenKind::template_tag;
  EXPECT_EQ(tags, 9u);  // the one inside a string literal is part of the string

  const std::string names = read_all(fs::path(QUORLIN_TEST_DATA) / "generic__unicode_names.sql");
  const std::string described = testing::describe(names, rules_for("generic"));
  for (const char* expected :
       {"W(café)", "W(naïve_col)", "W(Straße)", "W(Ελληνικά)", "W(имя)", "W(名前select)",
        "W(데이터)", "W(ﬁle)*", "W(lımıt)*", "X(→)", "X(😀)"}) {
    EXPECT_NE(described.find(expected), std::string::npos) << expected << " in " << described;
  }
}

// Every corpus file under every rule set: whatever tokenizes must round-trip.
TEST(RoundTrip, SharedCorpusUnderEveryRuleSet) {
  const fs::path root = testing::corpus_root;
  QUORLIN_REQUIRE_CORPUS();
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") {
      texts.emplace_back(fs::relative(entry.path(), root).string(), read_all(entry.path()));
    }
  }
  for (const DialectRules* rules : all_rules()) {
    std::size_t tokenized = 0;
    for (const auto& [name, text] : texts) {
      std::string error;
      EXPECT_EQ(round_trip_problem(text, *rules, &error), "")
          << name << " (" << name_of(*rules) << ")";
      if (error.empty()) ++tokenized;
    }
    std::cout << name_of(*rules) << ": " << tokenized << " of " << texts.size()
              << " files tokenize\n";
  }
}

// Token soup: fragments chosen by a seeded generator and glued together
// without spaces, so that neighbours meet in every combination (0x2A then
// 'b', < then !=, a prefix letter then a quote, ...).
TEST(RoundTrip, GeneratedTokenSoup) {
  std::mt19937 random(20261216);
  std::map<std::string, std::size_t> tokenized;
  for (int round = 0; round < 8000; ++round) {
    const std::string text = testing::token_soup(random);
    for (const DialectRules* rules : all_rules()) {
      std::string error;
      const std::string problem = round_trip_problem(text, *rules, &error);
      ASSERT_EQ(problem, "") << name_of(*rules) << ": \"" << testing::visible(text) << "\"";
      if (error.empty()) ++tokenized[std::string(name_of(*rules))];
    }
  }
  for (const auto& [name, count] : tokenized) {
    std::cout << name << ": " << count << " of 8000 generated texts tokenize\n";
    EXPECT_GT(count, 800u) << name;  // the property must be exercised, not only errors
  }
}

// Arbitrary bytes never crash or stall the lexer, and every token moves on.
TEST(RoundTrip, ArbitraryBytes) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 48);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += static_cast<char>(byte(random));
    for (const DialectRules* rules : all_rules()) {
      Lexer lexer(text, *rules);
      Token token;
      std::size_t count = 0;
      while (lexer.next(token)) {
        ASSERT_LE(++count, text.size() + 1) << "no progress";
        if (token.kind != TokenKind::eof) {
          ASSERT_FALSE(token.source.empty());
        }
      }
      ASSERT_EQ(round_trip_problem(text, *rules), "") << name_of(*rules);
    }
  }
}

}  // namespace
}  // namespace sql_tokenizer
