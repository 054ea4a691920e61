// The loop of Lexer::each, with the early exits of its readers, reads what
// the full readers read alone (Lexer::Readers::full_only), and so does a loop
// of Lexer::next: every field of every token, the same lexical error, under
// every rule set. Runs of tabs handed over joined hold the tabs that the
// full readers read one by one, and the loop stops where the visitor asks.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sql_tokenizer/inline_loop.h"
#include "tests/cpp/tokenizer/test_util.h"

namespace sql_tokenizer {
namespace {

namespace fs = std::filesystem;

struct Reading {
  std::vector<Token> tokens;
  std::string error;  // empty when the text tokenized
};

Reading by_next(std::string_view text, const DialectRules& rules) {
  Reading reading;
  Lexer lexer(text, rules);
  Token token;
  while (lexer.next(token)) reading.tokens.push_back(token);
  if (lexer.error()) reading.error = lexer.error()->text();
  return reading;
}

// With TabRuns::joined, each run of tabs is handed over whole and then
// split here into its tabs, which next() reads one by one.
template <TabRuns Tabs = TabRuns::apart>
Reading by_each(std::string_view text, const DialectRules& rules,
                Lexer::Readers readers = Lexer::Readers::loop) {
  Reading reading;
  Lexer lexer(text, rules, readers);
  const bool finished = lexer.each<Tabs>([&](const Token& token) {
    if (Tabs == TabRuns::apart || token.kind != TokenKind::tab) {
      reading.tokens.push_back(token);
      return true;
    }
    for (std::size_t i = 0; i < token.source.size(); ++i) {
      EXPECT_EQ(token.source[i], '\t');
      Token tab = token;
      tab.source = tab.body = token.source.substr(i, 1);
      reading.tokens.push_back(tab);
    }
    return true;
  });
  EXPECT_TRUE(finished);
  if (lexer.error()) reading.error = lexer.error()->text();
  return reading;
}

// Every token read by its family's full reader, none by an early exit.
Reading by_full_readers(std::string_view text, const DialectRules& rules) {
  return by_each(text, rules, Lexer::Readers::full_only);
}

// The first difference between the two readings, or "".
std::string difference(const Reading& a, const Reading& b) {
  const std::size_t n = std::min(a.tokens.size(), b.tokens.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Token& x = a.tokens[i];
    const Token& y = b.tokens[i];
    // Views are compared by position, not only by text.
    const bool same = x.source.data() == y.source.data() && x.source.size() == y.source.size() &&
                      x.lead == y.lead && x.body.data() == y.body.data() &&
                      x.body.size() == y.body.size() && x.tail == y.tail && x.kind == y.kind &&
                      x.quote == y.quote && x.keyword == y.keyword && x.ascii == y.ascii;
    if (!same) {
      return "token " + std::to_string(i) + ": one reads '" + std::string(x.source) + "' (" +
             std::string(name_of(x.kind)) + ", keyword " + std::to_string(x.keyword) +
             "), the other '" + std::string(y.source) + "' (" + std::string(name_of(y.kind)) +
             ", keyword " + std::to_string(y.keyword) + ")";
    }
  }
  if (a.tokens.size() != b.tokens.size()) {
    return "one reads " + std::to_string(a.tokens.size()) + " tokens, the other " +
           std::to_string(b.tokens.size());
  }
  if (a.error != b.error)
    return "one fails with '" + a.error + "', the other with '" + b.error + "'";
  return "";
}

// The first difference of each(), each() with joined tabs and next() from
// the full readers alone, or "".
std::string loop_difference(std::string_view text, const DialectRules& rules) {
  const Reading full = by_full_readers(text, rules);
  for (const Reading& loop :
       {by_each(text, rules), by_each<TabRuns::joined>(text, rules), by_next(text, rules)}) {
    if (std::string problem = difference(full, loop); !problem.empty()) return problem;
  }
  return "";
}

TEST(Each, TheLoopReadsWhatTheFullReadersReadUnderEveryRuleSet) {
  // Texts on the edges of the inline part: words followed by quotes, '&',
  // non-ASCII letters or other name characters; numbers run on by a dot, a
  // name character or an exponent; dots before digits; a lexical error
  // after inline tokens; the end of the text right after each kind.
  const std::vector<std::string> texts = {
      "",
      "select a, b from t where x = 1;\n",
      "SELECT\tx.y , (1.5)  [a] {b}\r\n  z",
      "n'x' e'y' abc'z' u&'w' x\"q\" r&s",
      "naïve café ß ſelect ﬁlter abcé é",
      "12 12.5 12. 12.x 1e5 1_000 12abc 0x1F 0X1f 0x .5 x.5 a..b 1.2.3",
      "$a a$b @c #d a@b a#b $1 :x ?",
      "a /* b */ c -- d\ne # f\n",
      "ok ok ok 'unterminated",
      "a<!=b 0x2A'b' x!=y ab<!=c 12<!=3",
      "x",
      "1",
      ".",
      "a.",
      "a\xC3",  // a broken UTF-8 sequence at the end
      // Strings in single quotes, which each() reads itself where no three
      // quotes open a string: doubled quotes, backslashes (an escape under
      // some rule sets only), empty, long, triple-quoted, unterminated.
      "'it''s' 'a\\'b' '' 'x\\' '\\\\' 'a long string that runs past eight bytes' '''t''' 'end",
      "x='1',y='2'\n'\r\n'",
  };
  for (const DialectRules* rules : all_rules()) {
    for (const std::string& text : texts) {
      EXPECT_EQ(loop_difference(text, *rules), "") << name_of(*rules) << ": " << text;
    }
  }
}

TEST(Each, TheLoopReadsWhatTheFullReadersReadInTokenSoup) {
  std::mt19937 random(24);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = testing::token_soup(random);
    for (const DialectRules* rules : all_rules()) {
      ASSERT_EQ(loop_difference(text, *rules), "")
          << name_of(*rules) << ": \"" << testing::visible(text) << "\"";
    }
  }
}

// Joined runs of tabs of every length up to past two scans of eight bytes,
// at the start, inside and at the end of the text, and before the tokens
// whose spelling depends on the token before them ("!=" printed "<>", a
// hexadecimal string): the lexer goes on after a run as after its last tab.
TEST(Each, JoinedTabRunsHoldWhatTheFullReadersReadTabByTab) {
  const std::vector<std::string> around = {
      "a%sb", "%sa", "a%s", "%s", "x%s!=y", "%s0x2A'b'", "a<%s!=b", "--c%s\n%sd", "'s%s'%s'",
  };
  for (const DialectRules* rules : all_rules()) {
    for (std::size_t length = 1; length <= 19; ++length) {
      const std::string tabs(length, '\t');
      for (const std::string& pattern : around) {
        std::string text;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
          if (pattern.compare(i, 2, "%s") == 0) {
            text += tabs;
            ++i;
          } else {
            text += pattern[i];
          }
        }
        EXPECT_EQ(difference(by_full_readers(text, *rules), by_each<TabRuns::joined>(text, *rules)),
                  "")
            << name_of(*rules) << ": " << length << " tabs in " << pattern;
      }
    }
  }
}

TEST(Each, TheLoopReadsWhatTheFullReadersReadOverTheSharedCorpus) {
  const fs::path root = testing::corpus_root;
  QUORLIN_REQUIRE_CORPUS();
  const std::vector<fs::path> files = testing::sql_files_under(root);
  std::size_t checked = 0;
  for (const fs::path& file : files) {
    const std::string text = testing::read_all(file);
    for (const DialectRules* rules : all_rules()) {
      ASSERT_EQ(loop_difference(text, *rules), "") << file << " (" << name_of(*rules) << ")";
      ++checked;
    }
  }
  EXPECT_EQ(checked, files.size() * all_rules().size());
  EXPECT_GT(files.size(), 1000u);
}

// Words and numbers are scanned several bytes at a time: a run of every
// length ends exactly at the first character that does not continue it, and
// the characters next to the scanned ranges ('/', ':', '@', '[', '`', '{')
// end it too, unless the rule set takes them into names.
TEST(Each, WordsAndNumbersOfEveryLengthEndWhereTheyEnd) {
  const std::string name_characters = "aZ9_bY0z";
  struct Case {
    std::string after;       // what follows the word or number
    bool continues_generic;  // ... and whether it continues a word there
    bool continues_mssql;
  };
  const std::vector<Case> cases = {
      {" ", false, false}, {"/", false, false}, {":", false, false}, {"[", false, false},
      {"`", false, false}, {"{", false, false}, {"^", false, false}, {"\x7f", false, false},
      {",", false, false}, {"@", false, true},  {"#", false, true},  {"$", true, true},
      {"é", true, true},
  };
  for (const char* database : {"generic", "mssql"}) {
    const DialectRules& rules = rules_for(database);
    for (std::size_t length = 1; length <= 20; ++length) {
      std::string word = "w", digits = "1";
      for (std::size_t i = 1; i < length; ++i) {
        word += name_characters[i % name_characters.size()];
        digits += static_cast<char>('0' + i % 10);
      }
      for (const Case& c : cases) {
        const bool continues =
            database == std::string("generic") ? c.continues_generic : c.continues_mssql;
        for (const bool at_end : {false, true}) {
          const std::string rest = at_end ? "" : " y";
          const std::string text = word + c.after + rest;
          const Reading reading = by_each(text, rules);
          ASSERT_FALSE(reading.tokens.empty()) << text;
          EXPECT_EQ(reading.tokens[0].source, continues ? word + c.after : word)
              << database << ": " << text;
          EXPECT_EQ(loop_difference(text, rules), "") << database << ": " << text;
        }
        if (c.after == " " || c.after == "," || c.after == "/" || c.after == ":") {
          const std::string text = digits + c.after + "2";
          const Reading reading = by_each(text, rules);
          ASSERT_FALSE(reading.tokens.empty()) << text;
          EXPECT_EQ(reading.tokens[0].source, digits) << database << ": " << text;
          EXPECT_EQ(reading.tokens[0].kind, TokenKind::number) << database << ": " << text;
        }
      }
    }
  }
}

TEST(Each, StopsWhereTheVisitorAsksAndNextGoesOn) {
  const std::string text = "select a, b from t;";
  const Reading all = by_next(text, rules_for("generic"));
  for (std::size_t stop = 0; stop < all.tokens.size(); ++stop) {
    Lexer lexer(text, rules_for("generic"));
    Reading reading;
    const bool finished = lexer.each([&](const Token& token) {
      reading.tokens.push_back(token);
      return reading.tokens.size() <= stop;
    });
    EXPECT_FALSE(finished);
    ASSERT_EQ(reading.tokens.size(), stop + 1);
    Token token;
    while (lexer.next(token)) reading.tokens.push_back(token);
    EXPECT_EQ(difference(all, reading), "") << "stopped after token " << stop;
  }
}

}  // namespace
}  // namespace sql_tokenizer
