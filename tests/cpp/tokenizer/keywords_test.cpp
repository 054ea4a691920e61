// Keyword classification: the table, full Unicode upper-casing, and which
// words the lexer classifies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sql_tokenizer/inline_loop.h"
#include "tests/cpp/tokenizer/test_util.h"

namespace sql_tokenizer {
namespace {

// keywords.txt as it stands, one keyword a line.
std::vector<std::string> keyword_list() {
  std::vector<std::string> words;
  std::istringstream lines(testing::read_all(std::filesystem::path(QUORLIN_SOURCE_DIR) /
                                             "sql_tokenizer" / "keywords.txt"));
  for (std::string line; std::getline(lines, line);) words.push_back(line);
  return words;
}

// The keyword that `word` spells up to ASCII letter case, by a search of
// the list: what the table's lookup must find.
KeywordId reference_lookup(const std::vector<std::string>& list, std::string word) {
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto found = std::find(list.begin(), list.end(), word);
  return found == list.end() ? no_keyword : static_cast<KeywordId>(found - list.begin());
}

TEST(Keywords, TableAndIdentities) {
  const std::vector<std::string> list = keyword_list();
  ASSERT_EQ(list.size(), 956u);
  ASSERT_EQ(keyword_count, list.size());
  EXPECT_EQ(keyword_text(keyword_from), "FROM");
  EXPECT_EQ(keyword_text(keyword_select), "SELECT");
  EXPECT_EQ(keyword_text(keyword_where), "WHERE");
  for (KeywordId i = 0; i < keyword_count; ++i) {
    EXPECT_EQ(keyword_text(i), list[i]);
    EXPECT_EQ(classify(list[i]), i) << list[i];
    std::string lower = list[i];
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string_view(keyword_table::upper[i].data()).substr(0, 32), list[i]);
    EXPECT_EQ(std::string_view(keyword_table::lower[i].data(), lower.size()), lower);
    // The padding is NULs, which the formatter copies along.
    EXPECT_TRUE(
        std::all_of(keyword_table::lower[i].begin() + static_cast<std::ptrdiff_t>(lower.size()),
                    keyword_table::lower[i].end(), [](char c) { return c == '\0'; }));
  }
}

TEST(Keywords, UnicodeUpperCasing) {
  struct Case {
    std::string_view word;
    std::string_view keyword;  // "" for none
  };
  const Case cases[] = {
      {"select", "SELECT"},
      {"SeLeCt", "SELECT"},
      {"from", "FROM"},
      {"ﬁle", "FILE"},
      {"ﬁlter", "FILTER"},
      {"oﬀset", "OFFSET"},
      {"paßword", "PASSWORD"},
      {"lımıt", "LIMIT"},
      {"ſelect", "SELECT"},
      {"end-exec", "END-EXEC"},
      {"sélect", ""},
      {"selectx", ""},
      {"", ""},
      {"straße", ""},
      {"名前", ""},
      {"current_transform_group_for_type", "CURRENT_TRANSFORM_GROUP_FOR_TYPE"},
      {"current_transform_group_for_typex", ""},
      {"ﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁﬁ", ""},
      {"\xff", ""},
      {std::string_view("select\0", 7), ""},
      {std::string_view("sel\0ect", 7), ""},
  };
  for (const Case& c : cases) {
    const KeywordId id = classify(c.word);
    if (c.keyword.empty()) {
      EXPECT_EQ(id, no_keyword) << c.word << " -> " << (id == no_keyword ? "" : keyword_text(id));
    } else {
      ASSERT_NE(id, no_keyword) << c.word;
      EXPECT_EQ(keyword_text(id), c.keyword) << c.word;
    }
  }
}

TEST(Keywords, LexerClassifiesEveryKeywordInLowerCase) {
  for (const DialectRules* rules : all_rules()) {
    for (KeywordId i = 0; i < keyword_count; ++i) {
      if (keyword_text(i).find('-') != std::string_view::npos) continue;  // not one word
      std::string word(keyword_text(i));
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto tokens = tokenize(word, *rules);
      ASSERT_TRUE(tokens.has_value()) << word;
      ASSERT_EQ(tokens.value().size(), 2u)
          << name_of(*rules) << ": " << testing::describe(word, *rules);
      EXPECT_EQ(tokens.value()[0].keyword, i) << name_of(*rules) << ": " << word;
    }
  }
}

// The lookup of the lexer (two-slot table for words of up to 16 bytes, read
// eight bytes at a time, a search for the longer ones) finds what a search of
// the list finds, also when the bytes after the word are letters that must
// not count and when the word ends the text.
TEST(Keywords, LookupMatchesTheList) {
  const std::vector<std::string> list = keyword_list();
  std::mt19937 random(3);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$";
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::vector<std::string> words;
  for (const std::string& k : list) {
    std::string lower(k);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.push_back(lower);
    words.push_back(k);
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
  // keyword's slot of the two-slot table and must still not match it.
  std::size_t shared_slot = 0;
  for (int i = 0; i < 60000; ++i) {
    const std::string& k = list[static_cast<std::size_t>(i) % list.size()];
    if (k.size() < 8) continue;
    std::string w(k.substr(0, 8));
    for (int n = 1 + i % 8; n > 0; --n) w += alphabet[letter(random) % 37];
    std::string upper = w;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.size() <= keyword_hash::longest_short) {
      const std::uint64_t hash = keyword_hash::hash(keyword_hash::key_of(upper));
      for (const std::size_t slot : {keyword_hash::slot_a(hash), keyword_hash::slot_b(hash)}) {
        const KeywordId there = keyword_table::short_slots[slot];
        if (there != keyword_count && keyword_text(there) != upper) ++shared_slot;
      }
    }
    words.push_back(w);
  }
  EXPECT_GT(shared_slot, 0u);
  for (const std::string& w : words) {
    const KeywordId expected = reference_lookup(list, w);
    const std::string buffer = w + "selectfromwherexxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
    const std::string_view word(buffer.data(), w.size());
    EXPECT_EQ(find_keyword(word, buffer.size()), expected) << w;
    EXPECT_EQ(find_keyword(word, w.size()), expected) << w;
    EXPECT_EQ(classify(w), expected) << w;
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
