// Error texts of the walk and the debug rendering of the settings that the
// unsupported-case error carries.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "src/formater/formater.h"
#include "support.h"

using formater_test::loaded_defaults;
using quorlin::settings::Settings;

namespace {

const std::string default_rendering =
    "Settings { database: \"generic\", keywords_case: \"uppercase\", tabulation_format: \"tab1\", "
    "linebreak_after_comma: true, linebreak_after_lparenthesis: true, "
    "linebreak_after_lbrace: true, linebreak_after_lbracket: false, "
    "linebreak_after_semicolon: true, linebreak_after_keywords: {KEYWORDS}, "
    "linebreak_before_keywords: {}, indentation_parenthesis: true, indentation_braces: true, "
    "indentation_brackets: false, indentation_clauses: true }";

std::string with_keywords(std::string text, const std::string& keywords) {
  text.replace(text.find("KEYWORDS"), 8, keywords);
  return text;
}

// The set's order is unspecified: any order of its three entries is right.
TEST(DebugString, DefaultRecordInAnySetOrder) {
  const std::string text = quorlin::settings::debug_string(Settings{});
  const char* orders[] = {
      "\"SELECT\", \"FROM\", \"WHERE\"", "\"SELECT\", \"WHERE\", \"FROM\"",
      "\"FROM\", \"SELECT\", \"WHERE\"", "\"FROM\", \"WHERE\", \"SELECT\"",
      "\"WHERE\", \"SELECT\", \"FROM\"", "\"WHERE\", \"FROM\", \"SELECT\"",
  };
  bool matched = false;
  for (const char* order : orders)
    matched = matched || text == with_keywords(default_rendering, order);
  EXPECT_TRUE(matched) << text;
}

TEST(DebugString, EscapesQuotesBackslashesAndControlCharacters) {
  Settings settings;
  settings.database = "a\"b\\c";
  settings.keywords_case =
      std::string("t\tn\nr\r0") + '\0' + "e\x1B" + "d\x7F" + "c1\xC2\x85" + "é";
  settings.tabulation_format = "\t\t";
  settings.linebreak_after_keywords = {};
  settings.linebreak_before_keywords = {"A\"B"};
  settings.linebreak_after_comma = false;
  settings.indentation_clauses = false;
  EXPECT_EQ(quorlin::settings::debug_string(settings),
            "Settings { database: \"a\\\"b\\\\c\", "
            "keywords_case: \"t\\tn\\nr\\r0\\0e\\u{1b}d\\u{7f}c1\\u{85}é\", "
            "tabulation_format: \"\\t\\t\", linebreak_after_comma: false, "
            "linebreak_after_lparenthesis: true, linebreak_after_lbrace: true, "
            "linebreak_after_lbracket: false, linebreak_after_semicolon: true, "
            "linebreak_after_keywords: {}, linebreak_before_keywords: {\"A\\\"B\"}, "
            "indentation_parenthesis: true, indentation_braces: true, "
            "indentation_brackets: false, indentation_clauses: false }");
}

std::string unsupported(const Settings& settings) {
  return "Unsupported case : " + settings.keywords_case + " in settings :\n" +
         quorlin::settings::debug_string(settings);
}

TEST(UnsupportedCase, RaisedAtTheFirstKeyword) {
  for (const char* value : {"Upper", "UPPERCASE", "lower ", "", "title"}) {
    Settings settings = loaded_defaults();
    settings.keywords_case = value;
    settings.linebreak_after_keywords = {"SELECT"};
    auto result = quorlin::formater::format_text(settings, "a, b select");
    ASSERT_FALSE(result.has_value()) << value;
    EXPECT_EQ(result.error(), unsupported(settings));
  }
}

// Without a keyword outside a qualified name the value is never needed.
TEST(UnsupportedCase, TextWithoutKeywordsIsFormatted) {
  Settings settings = loaded_defaults();
  settings.keywords_case = "Upper";
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"a, b", "a,\nb"},
      {"t.select", "t.select"},
      {"\"select\" 'from' -- where\n", "\"select\" 'from' \n-- where\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto result = quorlin::formater::format_text(settings, c.input);
    ASSERT_TRUE(result.has_value()) << c.input << ": " << result.error();
    EXPECT_EQ(result.value(), c.expected);
  }
}

// The text is tokenized as a whole before it is walked: a lexical error after
// the first keyword is the error reported.
TEST(UnsupportedCase, LexicalErrorLaterInTheTextWins) {
  Settings settings = loaded_defaults();
  settings.keywords_case = "Upper";
  auto result = quorlin::formater::format_text(settings, "select 1;\n/* open");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Unexpected EOF while in a multi-line comment at Line: 2, Column: 1");
}

// The walk's own UTF-8 check agrees with the shared one on random byte
// strings: mostly ASCII with runs of bytes of every value, at every offset.
TEST(FormatText, Utf8CheckAgreesWithSharedCheck) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> ascii('a', 'z');
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> coin(0, 5);
  const std::string valid_pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xDF\xBF"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
      const int pick = coin(random);
      if (pick == 0) {
        text += static_cast<char>(byte(random));
      } else if (pick == 1) {
        text += valid_pieces[static_cast<std::size_t>(byte(random)) % 4];
      } else {
        text += static_cast<char>(ascii(random));
      }
    }
    const auto result = quorlin::formater::format_text(loaded_defaults(), text);
    const bool rejected = !result && result.error() == "stream did not contain valid UTF-8";
    ASSERT_EQ(rejected, !common::is_valid_utf8(text)) << formater_test::visible(text);
  }
}

TEST(FormatText, InvalidUtf8IsRejectedBeforeTokenizing) {
  auto result = quorlin::formater::format_text(loaded_defaults(), "select \xFF 'abc");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "stream did not contain valid UTF-8");
}

// Indentation grows with the square of the nesting depth: a text whose
// formatted form would pass 64 times its size plus 64 MiB fails on its own,
// without taking the memory, while deep nesting below the bound formats.
TEST(FormatText, OutputPastItsBoundIsAnError) {
  const auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "(a";
    return text;
  };
  // 200 KB that would take some 5 GB.
  const auto deep = quorlin::formater::format_text(loaded_defaults(), nested(100000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(),
            "the formatted text would pass 64 times the size of the file plus 64 MiB, so the file "
            "was left as it is");

  const auto below = quorlin::formater::format_text(loaded_defaults(), nested(4000));
  ASSERT_TRUE(below.has_value());
  EXPECT_GT(below->size(), 4000u * 3999u / 2);
}

// One storage serves text after text: a short text after a long one, and a
// text after a failure, come out as they do alone.
TEST(FormatText, StorageIsReusedAcrossTextsAndFailures) {
  const Settings& settings = loaded_defaults();
  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "select a, b from t where (c = 'x') ;\n";
  const std::string texts[] = {long_text,
                               "select 1;",
                               "select 'open",
                               "",
                               "select \xFF;",
                               "update t set a = 1 where b in (1, 2);",
                               long_text.substr(0, 500)};
  std::string storage;
  for (const std::string& text : texts) {
    const auto alone = quorlin::formater::format_text(settings, text);
    const auto into = quorlin::formater::format_text_into(settings, text, storage);
    ASSERT_EQ(alone.has_value(), into.has_value()) << text.substr(0, 40);
    if (alone) {
      EXPECT_EQ(alone.value(), std::string(into.value())) << text.substr(0, 40);
      EXPECT_EQ(into.value().data(), storage.data());
    } else {
      EXPECT_EQ(alone.error(), into.error().text());
    }
  }
}

// Just past the bound: 24,000 bytes whose formatted form takes 72,042,000
// against a bound of 68,644,864, written into new storage (which grows past
// the bound when it doubles) and into storage kept from a larger text.
TEST(FormatText, BoundHoldsWhateverTheStorage) {
  std::string nested;
  for (int i = 0; i < 12000; ++i) nested += "(a";
  const auto fresh = quorlin::formater::format_text(loaded_defaults(), nested);
  ASSERT_FALSE(fresh.has_value());
  EXPECT_EQ(fresh.error().substr(0, 33), "the formatted text would pass 64 ");
  std::string storage;
  storage.reserve(std::size_t{100} << 20);
  const auto kept = quorlin::formater::format_text_into(loaded_defaults(), nested, storage);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().message.substr(0, 33), "the formatted text would pass 64 ");
}

}  // namespace
