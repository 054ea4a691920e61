// Data safety: formatting changes whitespace and the letter case of keywords,
// nothing else. Tokenizing the formatted text under the same rules must give
// the same non-whitespace tokens, over the real-world corpus and over
// generated texts, under several settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sql_tokenizer/sql_tokenizer.h"
#include "src/formater/formater.h"
#include "support.h"
#include "tests/cpp/corpus.h"

namespace fs = std::filesystem;
using formater_test::visible;
using quorlin::settings::Settings;
using sql_tokenizer::Token;
using sql_tokenizer::TokenKind;

namespace {

// Formats real and generated SQL texts and checks that the tokens survive. Each test builds texts,
// pairs them with settings profiles, sets the database in a copy of the settings and passes both
// to check, which tokenizes before and after formatting under the same rules. Outcomes collect in
// one Tally per test, and report prints the counts and turns the stored messages into test
// failures at the end, so one bad text does not stop the run.
struct Profile {
  const char* name;
  Settings settings;
};

// Settings that between them switch every rule on and off.
std::vector<Profile> profiles() {
  Settings plain = formater_test::loaded_defaults();

  Settings dense = plain;
  dense.keywords_case = "lowercase";
  dense.tabulation_format = "  ";
  dense.linebreak_after_lbracket = true;
  dense.indentation_brackets = true;
  // The "*" entry stands for every keyword, so this profile breaks the line on both sides of each
  // one.
  dense.linebreak_after_keywords = {"*"};
  dense.linebreak_before_keywords = {"*"};

  Settings flat = plain;
  flat.keywords_case = "upper";
  flat.tabulation_format = "";
  flat.linebreak_after_comma = false;
  flat.linebreak_after_lparenthesis = false;
  flat.linebreak_after_lbrace = false;
  flat.linebreak_after_semicolon = false;
  flat.linebreak_after_keywords = {};
  flat.indentation_parenthesis = false;
  flat.indentation_braces = false;
  flat.indentation_clauses = false;
  // The opt-in layout, which drops and replaces whitespace of its own.
  Settings stable = dense;
  // This profile starts as a copy of dense as it stands here, so an edit to dense above changes
  // what this one tests too.
  stable.tabulation_format = "\t";
  stable.stable_indentation = true;
  stable.keep_blank_lines = true;
  // The width-aware layout, which rebuilds every line of its own, narrow and
  // with lower-case keywords.
  Settings width = plain;
  width.keywords_case = "lower";
  width.tabulation_format = "  ";
  width.line_length = 40;
  // The order matters: the glued-keywords test picks profiles by position 0, 1 and 4. The messages
  // passed to report also spell out the number of profiles.
  return {
      {"defaults", plain}, {"dense", dense}, {"flat", flat}, {"stable", stable}, {"width", width}};
}

// The end marker counts as whitespace here so that it does not add to the number of tokens
// compared. The comparison itself does not go through this function.
bool is_whitespace(TokenKind kind) {
  return kind == TokenKind::space || kind == TokenKind::newline || kind == TokenKind::tab ||
         kind == TokenKind::eof;
}

struct Tally {
  std::size_t checked = 0;
  std::size_t rejected = 0;
  std::size_t tokens = 0;
  // Holds at most 30 messages, so the failure count that report prints stops at 30 however many
  // checks failed.
  std::vector<std::string> failures;
};

// Checks one text under one profile and database, and records the outcome.
void check(const std::string& label, const Settings& settings, std::string_view input,
           Tally& tally) {
  // Counted before the early returns, so rejected and failed texts are included in the total.
  ++tally.checked;
  const auto& rules = sql_tokenizer::rules_for(settings.database);
  const auto original = sql_tokenizer::tokenize(input, rules);
  // Formatting runs even when the tokenizer has rejected the text, because the two error texts are
  // compared below.
  const auto formatted = quorlin::formater::format_text(settings, input);
  const auto fail = [&](const std::string& why) {
    if (tally.failures.size() < 30) {
      tally.failures.push_back(label + " [" + settings.database + "]: " + why);
    }
  };
  // Rejection is a valid outcome as long as the formatter fails too, with exactly the tokenizer's
  // error text. There are then no tokens to compare.
  if (!original) {
    ++tally.rejected;
    if (formatted) {
      fail("the tokenizer rejects the text but formatting succeeded");
    } else if (formatted.error() != original.error().text()) {
      fail("error \"" + formatted.error() + "\" instead of \"" + original.error().text() + "\"");
    }
    return;
  }
  if (!formatted) {
    fail("formatting failed: " + formatted.error());
    return;
  }
  // The output has to be read under the rules used for the input, since another rule set could
  // split the same text differently.
  const auto again = sql_tokenizer::tokenize(formatted.value(), rules);
  if (!again) {
    fail("the formatted text is rejected: " + again.error().text());
    return;
  }
  for (const Token& t : original.value()) {
    if (!is_whitespace(t.kind)) ++tally.tokens;
  }
  // A prefix test, true for both "upper" and "uppercase" and false for "lower" and "lowercase". It
  // tells the comparison which letter case to expect of keywords.
  const bool upper = settings.keywords_case.rfind("upper", 0) == 0;
  // An empty string means that no difference was found; otherwise the string describes it.
  if (std::string why = layout_figures::safety_difference(original.value(), again.value(), upper);
      !why.empty()) {
    fail(why);
  }
}

void report(const char* what, const Tally& tally) {
  std::printf(
      "[data safety] %s: %zu checks, %zu tokenizer rejections, %zu tokens compared, %zu failures\n",
      what, tally.checked, tally.rejected, tally.tokens, tally.failures.size());
  // ADD_FAILURE does not end the test, so all the stored messages are shown.
  for (const std::string& failure : tally.failures) ADD_FAILURE() << failure;
}

TEST(DataSafety, Corpus) {
  QUORLIN_REQUIRE_CORPUS();
  const fs::path root = quorlin_test::corpus_root;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The extension is compared exactly, so a file ending in ".SQL" is passed over.
    if (entry.is_regular_file() && entry.path().extension() == ".sql")
      files.push_back(entry.path());
  }
  // Directory iteration has no set order. Sorting keeps the run repeatable, including which
  // failures are the first 30 and so get stored.
  std::sort(files.begin(), files.end());
  // Stops a partial or misplaced corpus from passing with little checked.
  ASSERT_GT(files.size(), 3000u);

  Tally tally;
  std::map<std::string, std::size_t> per_database;
  for (const fs::path& file : files) {
    const std::string relative = fs::relative(file, root).string();
    const std::string text = formater_test::slurp(file);
    const std::string own = formater_test::database_of(relative);
    ++per_database[own];
    for (const Profile& profile : profiles()) {
      Settings settings = profile.settings;
      settings.database = own;
      check(relative + " (" + profile.name + ")", settings, text, tally);
      // A file of a specific database gets 10 checks, five profiles under two rule sets, and a
      // generic one gets 5. The labels are the same for both rule sets; the database name that
      // check adds tells them apart.
      if (own != "generic") {
        settings.database = "generic";
        check(relative + " (" + profile.name + ")", settings, text, tally);
      }
    }
  }
  std::printf("[data safety] corpus: %zu files;", files.size());
  for (const auto& [name, count] : per_database) std::printf(" %s %zu", name.c_str(), count);
  std::printf("\n");
  report("corpus (own rules and generic, 5 settings profiles)", tally);
}

// Every keyword, in lower and upper case, glued to the tokens that could take
// in a letter of it once it is converted (numbers with suffixes and
// exponents, hexadecimal prefixes, placeholders, operators) and followed by
// a quote, under every rule set.
TEST(DataSafety, KeywordsGluedToNeighbours) {
  // For example, "0x1f" before "from" gives "0x1ffrom", where the keyword's first letter could
  // also be read as a hexadecimal digit.
  const char* before[] = {"1", "42", "0x1f", "0X",    "0b1", "1e3", "1.5", ".5", "10L", "$1",
                          "@", ":",  "?",    "x'1f'", "-",   "--",  "#",   "/",  "*"};
  const char* after[] = {"", "'s'", "\"q\"", "(", "--c"};
  Tally tally;
  // Upper case with the default line breaks, lower case with a line break
  // before and after every keyword, and the width-aware layout.
  const auto all_profiles = profiles();
  const std::vector<Profile> three = {all_profiles[0], all_profiles[1], all_profiles[4]};
  for (const auto* rules : sql_tokenizer::all_rules()) {
    const std::string database(sql_tokenizer::name_of(*rules));
    for (sql_tokenizer::KeywordId id = 0; id < sql_tokenizer::keyword_count; ++id) {
      const std::string upper(sql_tokenizer::keyword_text(id));
      std::string lower = upper;  // the keyword in lower case
      // The cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const std::string& spelling : {lower, upper}) {
        for (const char* b : before) {
          for (const char* a : after) {
            const std::string text = std::string(b).append(spelling).append(a);
            std::string label = "glued ";
            label.append(visible(text));
            for (const Profile& profile : three) {
              Settings settings = profile.settings;
              settings.database = database;
              std::string full = label;
              full += " (";
              full += profile.name;
              full += ')';
              check(full, settings, text, tally);
            }
          }
        }
      }
    }
  }
  // The counts are written by hand and must follow the arrays above. They multiply to 181,640
  // texts per rule set and 7,083,960 checks in all.
  report(
      "keywords glued to neighbours (956 keywords x 2 spellings x 19 x 5, 13 rule sets, 3 settings "
      "profiles)",
      tally);
}

// Pieces of SQL that meet each other in every order, glued or apart: names,
// keywords in odd letter cases, quoted words, literals of every kind,
// comments, operators (also the ones with normalised spellings) and every
// kind of whitespace.
const std::vector<std::string>& fragments() {
  // Built once and shared by reference, as generate asks for it on each call. Adding, removing or
  // moving an entry changes the texts that a given seed produces. Lone quotes and brackets are
  // there to reach the rejection path, and words such as "ſelect" because full Unicode
  // upper-casing would turn them into other letters.
  static const std::vector<std::string> list = {
      "select",
      "SELECT",
      "Select",
      "from",
      "FROM",
      "where",
      "Where",
      "and",
      "or",
      "join",
      "on",
      "as",
      "group",
      "by",
      "order",
      "limit",
      "insert",
      "into",
      "values",
      "case",
      "when",
      "then",
      "end",
      "not",
      "null",
      "ſelect",
      "acceß",
      "\xEF\xAC\x81lter",
      "t",
      "x1",
      "name_2",
      "名前",
      "é",
      "t.select",
      "a.from",
      ".",
      "\"select\"",
      "\"a\"\"b\"",
      "`from`",
      "[where]",
      "[",
      "]",
      "(",
      ")",
      "{",
      "}",
      ",",
      ";",
      "0",
      "42",
      "3.14",
      ".5",
      "1e3",
      "0x2A",
      "0X1f",
      "10L",
      "'s'",
      "'it''s'",
      "'a\\'b'",
      "E'x'",
      "e'y'",
      "N'n'",
      "x'1f'",
      "X'AB'",
      "B'01'",
      "U&'d'",
      "$$body$$",
      "$t$q$t$",
      "$1",
      ":name",
      ":from",
      "?",
      "@v",
      "@@g",
      "'''tri'''",
      "\"dq\"",
      "r'raw'",
      "{{ var }}",
      "{% if x %}",
      "{# note #}",
      "!=",
      "<>",
      "<",
      ">",
      "=",
      "<=",
      ">=",
      "-",
      "--",
      "+",
      "*",
      "/",
      "%",
      "||",
      "::",
      "->",
      "->>",
      "=>",
      "!",
      "#",
      "~",
      "&",
      "|",
      "^",
      "-- line\n",
      "-- crlf\r\n",
      "-- cr\r",
      "# hash\n",
      "// slash\n",
      "/* block */",
      "/* a /* nested */ b */",
      "/**/",
      " ",
      "  ",
      "\t",
      "\n",
      "\r\n",
      "\r",
      "\n\n",
      "\\",
      "'",
      "\"",
      "`",
      "$",
      "€",
      "\xC2\xA0",
      "-- quorlin: off\n",
      "/* quorlin: off */",
      "# quorlin: off\n",
      "-- quorlin: on\n",
      "/* quorlin: on */",
  };
  return list;
}

// The generator is taken by reference so that its state advances from call to call; a copy would
// give the same text each time.
std::string generate(std::mt19937& random) {
  const auto& pieces = fragments();
  std::uniform_int_distribution<std::size_t> length(1, 24);
  // Both bounds are inclusive, hence the minus one, and the list must not be empty or the
  // subtraction would wrap around.
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> glue(0, 9);
  std::string text;
  const std::size_t n = length(random);
  for (std::size_t i = 0; i < n; ++i) {
    text += pieces[pick(random)];
    // Of ten equally likely values, three glue, one adds a newline, one a tab and five a space.
    // Drawing "select" with 4 and then "x1" with 0 gives "select\tx1". The last piece can get a
    // separator too, so texts also end in whitespace.
    switch (glue(random)) {
      case 0:
      case 1:
      case 2:
        break;  // glued to the next piece
      case 3:
        text += '\n';
        break;
      case 4:
        text += '\t';
        break;
      default:
        text += ' ';
    }
  }
  return text;
}

TEST(DataSafety, GeneratedTexts) {
  // The fixed seed makes a failure repeatable with the same standard library. One generator runs
  // through all the rule sets, so each goes on with new texts. The seed is repeated in the report
  // message.
  std::mt19937 random(20261216);
  constexpr int texts_per_rule_set = 3000;
  Tally tally;
  const auto all_profiles = profiles();
  for (const auto* rules : sql_tokenizer::all_rules()) {
    const std::string database(sql_tokenizer::name_of(*rules));
    for (int i = 0; i < texts_per_rule_set; ++i) {
      // Drawn once and used for all the profiles, so they can be compared on the same text.
      const std::string text = generate(random);
      for (const Profile& profile : all_profiles) {
        Settings settings = profile.settings;
        settings.database = database;
        check("generated \"" + visible(text) + "\" (" + profile.name + ")", settings, text, tally);
      }
    }
  }
  report("generated texts (13 rule sets, 5 settings profiles, seed 20261216)", tally);
}

}  // namespace
