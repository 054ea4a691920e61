// The seam between the layouts and the writer: what each layout decides for
// a token after a given output, as the writer writes it. The layouts' whole
// outputs are checked by layout_test and stable_layout_test; this table shows
// where the default and the stable layout part ways.
#include "src/formater/policies.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "src/formater/writer.h"
#include "support.h"

namespace {

using namespace quorlin::formater::writing;

using Default = DefaultPolicy<true>;
using Stable = StablePolicy<true>;

// Writes `before` as it stands, then `decision` around `text` at level 2 with
// a tab as the unit, and gives the whole output.
template <class Policy>
std::string render(std::string_view before, const Decision& decision, std::string_view text) {
  std::string out;
  std::string keyword;
  Writer writer(out, 64, 1024, text.data() + text.size(), "\t", LetterCase::upper, keyword);
  writer.put_region(before);
  writer.make_room(text.size());
  writer.template write<Policy>(decision, PrintedText{{}, text, {}});
  writer.finish();
  return out;
}

struct Row {
  const char* name;
  std::string_view before;
  // The decision of a layout for the token after `before`.
  std::function<Decision(char last, bool is_stable)> decide;
  std::string_view text;
  std::string_view by_default;
  std::string_view by_stable;
};

template <class Policy>
Decision word(char last, bool clause, bool select) {
  WordFacts facts{};
  facts.last = last;
  facts.may_break = true;
  facts.level = 2;
  facts.clause = clause;
  facts.select = select;
  facts.keyword = true;
  return Policy::word(facts);
}

TEST(LayoutPolicies, EachLayoutDecidesItsWhitespace) {
  const auto by = [](auto for_default, auto for_stable) {
    return
        [=](char last, bool is_stable) { return is_stable ? for_stable(last) : for_default(last); };
  };
  const Row rows[] = {
      {"space at a line start: indentation, or left to the line's first token", "a\n",
       by([](char l) { return Default::space(l, 2); }, [](char l) { return Stable::space(l, 2); }),
       "", "a\n\t\t", "a\n"},
      {"space after a tab inside a line", "a\t",
       by([](char l) { return Default::space(l, 2); }, [](char l) { return Stable::space(l, 2); }),
       "", "a\t\t\t", "a\t "},
      {"tab after a comment that a lone CR ends", "--c\r",
       by([](char l) { return Default::tab(l); }, [](char l) { return Stable::tab(l); }), "",
       "--c\r\t", "--c\r"},
      {"line break after a tab", "a\t",
       by([](char l) { return Default::newline(l, false); },
          [](char l) { return Stable::newline(l, false); }),
       "", "a\t", "a\t\n"},
      {"comma that starts a line", "a\n",
       by([](char l) { return Default::punctuation(l, 2, 1); },
          [](char l) { return Stable::punctuation(l, 2, 1); }),
       ",", "a\n,\n", "a\n\t\t,\n"},
      {"comment inside a line", "a ",
       by([](char l) { return Default::comment(l, true, 2); },
          [](char l) { return Stable::comment(l, true, 2); }),
       "--c", "a \n--c", "a \n\t\t--c"},
      {"closing bracket inside a line takes the place of the blanks before it", "a  ",
       by([](char l) { return Default::close(l, true, false, true, 2); },
          [](char l) { return Stable::close(l, true, false, true, 2); }),
       ")", "a  \t\t)", "a\t\t)"},
      {"SELECT inside a line", "(  ",
       by([](char l) { return word<Default>(l, false, true); },
          [](char l) { return word<Stable>(l, false, true); }),
       "SELECT", "(  \t\tSELECT", "(\t\tSELECT"},
      {"FROM starts a line one level out", "a ",
       by([](char l) { return word<Default>(l, true, false); },
          [](char l) { return word<Stable>(l, true, false); }),
       "FROM", "a \n\tFROM", "a \n\tFROM"},
  };
  for (const Row& row : rows) {
    const char last = row.before.back();
    EXPECT_EQ(
        formater_test::visible(render<Default>(row.before, row.decide(last, false), row.text)),
        formater_test::visible(row.by_default))
        << row.name;
    EXPECT_EQ(formater_test::visible(render<Stable>(row.before, row.decide(last, true), row.text)),
              formater_test::visible(row.by_stable))
        << row.name;
  }
}

// A line break before a keyword of linebreak_before_keywords: the stable
// layout writes it first and indents after it; the default layout writes
// it after the clause's indentation.
TEST(LayoutPolicies, KeywordLineBreakComesBeforeTheStableIndentation) {
  WordFacts facts{};
  facts.last = ' ';
  facts.may_break = true;
  facts.level = 1;
  facts.keyword = true;
  facts.break_before = true;
  EXPECT_EQ(render<Default>("a ", Default::word(facts), "JOIN"), "a \nJOIN");
  EXPECT_EQ(render<Stable>("a ", Stable::word(facts), "JOIN"), "a \n\tJOIN");
  // Part of a qualified name: no layout of its own in the stable layout.
  facts.last = '.';
  facts.qualified = true;
  EXPECT_EQ(render<Stable>("t.", Stable::word(facts), "JOIN"), "t.JOIN");
}

// The writer keeps what it wrote last as state; the cases where it cuts
// what it wrote (a kept blank line, indentation inside a line) must leave
// that state true to the output.
TEST(LayoutWriter, LastCharacterFollowsTheOutput) {
  struct Case {
    std::string_view before;
    Decision decision;
    std::string_view expected;
  };
  Decision trimmed;
  trimmed.blank = Blank::keep_trimmed;
  Decision kept;
  kept.blank = Blank::keep;
  Decision in_line;
  in_line.indent = Indent::in_line;
  in_line.level = 1;
  const Case cases[] = {
      {"a\n\t\t", trimmed, "a\n\n"},  // the blank line's indentation goes
      {"a\n", kept, "a\n\n"},
      {"a\n\n", kept, "a\n\n"},  // never two empty lines
      {"a\t", kept, "a\t\n\n"},  // the line break dropped after a tab comes back
      {"\n", kept, "\n"},        // an output of one line break starts empty already
      {"a  ", in_line, "a\t"},
      {"--  ", in_line, "--  "},  // blanks that end a comment's "--" stay
  };
  for (const Case& c : cases) {
    std::string out;
    std::string keyword;
    Writer writer(out, 64, 1024, c.before.data() + c.before.size(), "\t", LetterCase::upper,
                  keyword);
    writer.put_region(c.before);
    writer.make_room(0);
    writer.write<Stable>(c.decision, NoText{});
    const char last = writer.last();
    writer.finish();
    EXPECT_EQ(formater_test::visible(out), formater_test::visible(c.expected))
        << formater_test::visible(c.before);
    EXPECT_EQ(last, out.empty() ? '\0' : out.back()) << formater_test::visible(c.before);
  }
}

}  // namespace
