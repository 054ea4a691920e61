// Keyword classification: the table, full Unicode upper-casing, and which
// words the lexer classifies.
#include <gtest/gtest.h>

#include <cctype>

#include <random>

#include "sql_tokenizer/keywords_internal.h"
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

// The lexer's eight-bytes-at-a-time path agrees with the plain one, also
// when the bytes after the word are letters that must not count.
TEST(Keywords, WordAtATimeMatchesPlainLookup) {
  std::mt19937 random(3);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$";
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::vector<std::string> words;
  for (const std::string_view k : keywords) {
    std::string lower(k);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.push_back(lower);
    words.emplace_back(k);
    // One character more or less is a different word, whose key differs
    // from the keyword's only in its last byte or in the padding.
    words.push_back(lower + "s");
    words.push_back(lower.substr(0, lower.size() - 1));
  }
  std::uniform_int_distribution<int> length(1, 40);
  for (int i = 0; i < 20000; ++i) {
    std::string w;
    for (int n = length(random); n > 0; --n) w += alphabet[letter(random)];
    words.push_back(w);
  }
  // Words that share a keyword's first eight bytes: some land in the
  // keyword's slot of the short-word table and must still not match it.
  std::size_t shared_slot = 0;
  for (int i = 0; i < 60000; ++i) {
    const std::string_view k = keywords[static_cast<std::size_t>(i) % keywords.size()];
    if (k.size() < 8) continue;
    std::string w(k.substr(0, 8));
    for (int n = 1 + i % 8; n > 0; --n) w += alphabet[letter(random) % 37];
    const std::string upper = [&] {
      std::string u = w;
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return u;
    }();
    const ShortKey key = make_short_key(upper);
    const std::uint64_t hash = short_hash(key);
    for (const std::size_t slot : {short_slot_a(hash), short_slot_b(hash)}) {
      const KeywordId there = short_slots.id[slot];
      if (there != short_empty && keywords[there] != upper) ++shared_slot;
    }
    words.push_back(w);
  }
  EXPECT_GT(shared_slot, 0u);
  for (const std::string& w : words) {
    const std::string buffer = w + "selectfromwherexxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
    const std::string_view word(buffer.data(), w.size());
    EXPECT_EQ(classify_name(word, buffer.size()), classify_ascii(word)) << w;
    EXPECT_EQ(classify_name(word, w.size()), classify_ascii(word)) << w;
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
