// Keyword classification: the table, full Unicode upper-casing, and which
// words the lexer classifies.
#include <gtest/gtest.h>

#include <cctype>

#include "tests/cpp/tokenizer/test_util.h"

namespace sql_tokenizer {
namespace {

TEST(Keywords, TableAndIdentities) {
  EXPECT_EQ(keywords.size(), 956u);
  EXPECT_EQ(keywords[keyword_from], "FROM");
  EXPECT_EQ(keywords[keyword_select], "SELECT");
  EXPECT_EQ(keywords[keyword_where], "WHERE");
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    EXPECT_EQ(classify(keywords[i]), i) << keywords[i];
  }
}

TEST(Keywords, UnicodeUpperCasing) {
  struct Case {
    std::string_view word;
    std::string_view keyword;  // "" for none
  };
  const Case cases[] = {
      {"select", "SELECT"},  {"SeLeCt", "SELECT"},   {"from", "FROM"},
      {"ﬁle", "FILE"},       {"ﬁlter", "FILTER"},    {"oﬀset", "OFFSET"},
      {"paßword", "PASSWORD"}, {"lımıt", "LIMIT"},   {"ſelect", "SELECT"},
      {"end-exec", "END-EXEC"}, {"sélect", ""},      {"selectx", ""},
      {"", ""},              {"straße", ""},         {"名前", ""},
      {"current_transform_group_for_type", "CURRENT_TRANSFORM_GROUP_FOR_TYPE"},
      {"current_transform_group_for_typex", ""},
      {"ﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁ", ""},
      {"\xff", ""},
  };
  for (const Case& c : cases) {
    const KeywordId id = classify(c.word);
    if (c.keyword.empty()) {
      EXPECT_EQ(id, no_keyword) << c.word << " -> " << (id == no_keyword ? "" : keywords[id]);
    } else {
      ASSERT_NE(id, no_keyword) << c.word;
      EXPECT_EQ(keywords[id], c.keyword) << c.word;
    }
  }
}

TEST(Keywords, LexerClassifiesEveryKeywordInLowerCase) {
  for (const DialectRules* rules : all_rules()) {
    for (std::size_t i = 0; i < keywords.size(); ++i) {
      if (keywords[i].find('-') != std::string_view::npos) continue;  // not one word
      std::string word(keywords[i]);
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto tokens = tokenize(word, *rules);
      ASSERT_TRUE(tokens.has_value()) << word;
      ASSERT_EQ(tokens.value().size(), 2u) << name_of(*rules) << ": " << testing::describe(word, *rules);
      EXPECT_EQ(tokens.value()[0].keyword, i) << name_of(*rules) << ": " << word;
    }
  }
}

TEST(Keywords, QuotedAndNonAsciiWords) {
  const auto& generic = rules_for("generic");
  EXPECT_EQ(testing::describe("\"select\" `from` ﬁle straße", generic),
            "Q\"select\" sp Q`from` sp W(ﬁle)* sp W(straße)");
  EXPECT_EQ(testing::describe("[where]", rules_for("mssql")), "Q[where]");
}

}  // namespace
}  // namespace sql_tokenizer
