// Normalised spellings: where they apply, and that they never join a
// neighbour when printed back (then the token keeps its spelling as written).
#include <gtest/gtest.h>

#include "tests/cpp/tokenizer/test_util.h"

namespace sql_tokenizer {
namespace {

using testing::describe;

// The two expected texts complement each other: tokens marks every line break as nl whatever its
// spelling, so only printed shows that the \r\n and \r of "a\r\nb\rc" both come out as \n.
struct Case {
  const char* rules;
  std::string_view input;
  std::string_view tokens;   // describe() of the token list
  std::string_view printed;  // concatenated printed texts
};

// A spelling is normalised only if the printed neighbours still read back as separate tokens.
// Printing 0x2A'b' as X'2A''b' would make the doubled quote part of one string, so 0x2A stays as
// written; with a space between them it becomes X'2A'.
TEST(Normalisation, PrintedTexts) {
  // In "--c\r\r\r\n\rx" the comment ends in \r, so a following \n would pair with it as one line
  // break. The first break therefore stays \r, which makes the second stay \r\n; the third follows
  // a \n and can become \n.
  const Case cases[] = {
      {"generic", "a != b", "W(a) sp O(<>) sp W(b)", "a <> b"},
      {"generic", "a!=b", "W(a) O(<>) W(b)", "a<>b"},
      {"generic", "a!=-1", "W(a) O(<>) O(-) N(1)", "a<>-1"},
      {"generic", "0x1F, 0X2a", "S(X'1F') , sp S(X'2a')", "X'1F', X'2a'"},
      {"generic", "n'a' x'1f' u&'b' e'c' b'0' r'd'",
       "S(N'a') sp S(X'1f') sp S(U&'b') sp S(E'c') sp S(B'0') sp S(R'd')",
       "N'a' X'1f' U&'b' E'c' B'0' R'd'"},
      {"generic", "10l", "N(10L)", "10L"},
      {"generic", "a\r\nb\rc", "W(a) nl W(b) nl W(c)", "a\nb\nc"},
      {"postgresql", "a!=b", "W(a) O(<>) W(b)", "a<>b"},
      {"mssql", "0x1F", "N(0x1F)", "0x1F"},
      {"sqlite", "0x1F", "N(0x1F)", "0x1F"},
      {"mysql", "0x1F", "N(0x1F)", "0x1F"},
      // Traps: the normalised text would read back as other tokens.
      {"generic", "0x2A'b'", "N(0x2A) S('b')", "0x2A'b'"},
      {"generic", "a<!=b", "W(a) O(<) O(!=) W(b)", "a<!=b"},
      {"mssql", "a<!=b", "W(a) O(<) O(!=) W(b)", "a<!=b"},
      {"generic", "a!=>b", "W(a) O(<>) O(>) W(b)", "a<>>b"},
      {"postgresql", "a<!=b", "W(a) O(<!=) W(b)", "a<!=b"},
      {"generic", "0x2A 'b'", "S(X'2A') sp S('b')", "X'2A' 'b'"},
      {"postgresql", "--c\r\rx", "C1(--c\\r) nl W(x)", "--c\r\rx"},
      {"postgresql", "--c\r\r\nx\r\r", "C1(--c\\r) nl W(x) nl nl", "--c\r\r\nx\n\n"},
      {"postgresql", "--c\r\r\r\n\rx", "C1(--c\\r) nl nl nl W(x)", "--c\r\r\r\n\nx"},
  };
  for (const Case& c : cases) {
    const DialectRules& rules = rules_for(c.rules);
    auto result = tokenize(c.input, rules);
    ASSERT_TRUE(result.has_value()) << c.input << ": " << result.error().text();
    EXPECT_EQ(describe(c.input, rules), c.tokens) << c.rules << ": " << c.input;
    EXPECT_EQ(testing::printed(result.value()), c.printed) << c.rules << ": " << c.input;
    EXPECT_EQ(testing::round_trip_problem(c.input, rules), "") << c.rules << ": " << c.input;
  }
}

TEST(Normalisation, TokensViewTheInput) {
  const std::string input = "SELECT a, 'x''y' FROM t -- c\n/* d */ WHERE b != 0x1F";
  auto result = tokenize(input, rules_for("generic"));
  ASSERT_TRUE(result.has_value());
  for (const Token& t : result.value()) {
    EXPECT_GE(t.source.data(), input.data()) << testing::describe(t);
    // The end may equal the end of the input, where the empty eof token also fits.
    EXPECT_LE(t.source.data() + t.source.size(), input.data() + input.size())
        << testing::describe(t);
    if (t.lead.empty() && t.tail.empty()) {
      EXPECT_EQ(t.body.data(), t.source.data()) << testing::describe(t);
      EXPECT_EQ(t.body.size(), t.source.size()) << testing::describe(t);
    }
  }
  // The eof token is last, so the one before it is 0x1F. Its body is the two digits that end the
  // input, without the 0x; the quotes and the X come from lead and tail.
  const Token& hex = result.value()[result.value().size() - 2];
  EXPECT_EQ(hex.lead, "X'");
  EXPECT_EQ(hex.body.data(), input.data() + input.size() - 2);
  EXPECT_EQ(hex.tail, "'");
}

// next() returns false both after the eof token and on a lexical error, so a caller needs error()
// to tell them apart.
TEST(PullLexer, EndAndErrorStates) {
  const auto& generic = rules_for("generic");
  Lexer lexer("a 'b", generic);
  Token token;
  ASSERT_TRUE(lexer.next(token));
  EXPECT_EQ(token.kind, TokenKind::word);
  ASSERT_TRUE(lexer.next(token));
  EXPECT_EQ(token.kind, TokenKind::space);
  EXPECT_FALSE(lexer.next(token));
  ASSERT_NE(lexer.error(), nullptr);
  // The position is that of the opening quote, counted from 1, not the end of the text where the
  // lexer gave up.
  EXPECT_EQ(lexer.error()->text(), "Unterminated string literal at Line: 1, Column: 3");
  EXPECT_FALSE(lexer.next(token));

  Lexer done("x", generic);
  ASSERT_TRUE(done.next(token));
  ASSERT_TRUE(done.next(token));
  EXPECT_EQ(token.kind, TokenKind::eof);
  EXPECT_TRUE(token.source.empty());
  EXPECT_FALSE(done.next(token));
  EXPECT_EQ(done.error(), nullptr);

  auto empty = tokenize("", generic);
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty.value().size(), 1u);
  EXPECT_EQ(empty.value()[0].kind, TokenKind::eof);
}

}  // namespace
}  // namespace sql_tokenizer
