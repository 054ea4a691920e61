// The opt-in layout: stable indentation, kept blank lines, and regions left
// as written. With stable_indentation on, formatting a formatted text changes
// nothing; that is checked on the cases below, over the real-world corpus and
// over generated texts under random settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sql_tokenizer/sql_tokenizer.h"
#include "src/formater/formater.h"
#include "support.h"
#include "tests/cpp/corpus.h"

namespace fs = std::filesystem;
using formater_test::loaded_defaults;
using formater_test::visible;
using quorlin::settings::Settings;

namespace {

std::string format_ok(const Settings& settings, std::string_view text) {
  auto result = quorlin::formater::format_text(settings, text);
  EXPECT_TRUE(result.has_value()) << "input: " << visible(text)
                                  << "\nerror: " << (result ? "" : result.error());
  return result ? result.value() : std::string();
}

Settings stable() {
  Settings settings = loaded_defaults();
  settings.stable_indentation = true;
  return settings;
}

struct LayoutCase {
  const char* name;
  std::string input;
  std::string expected;
  std::function<void(Settings&)> adjust = nullptr;
};

void spaces4(Settings& s) { s.tabulation_format = "    "; }
void keep(Settings& s) { s.keep_blank_lines = true; }
// No line break after "(" or any keyword: clause indentation inside lines.
void inline_clauses(Settings& s) {
  s.linebreak_after_lparenthesis = false;
  s.linebreak_after_keywords = {};
  s.indentation_clauses = true;
}
void flat(Settings& s) {
  s.linebreak_after_comma = false;
  s.linebreak_after_lparenthesis = false;
  s.linebreak_after_semicolon = false;
  s.linebreak_after_keywords = {};
  s.indentation_clauses = false;
}

// Cases under stable_indentation (defaults otherwise, unit one tab).
const std::vector<LayoutCase>& stable_cases() {
  static const std::vector<LayoutCase> cases = {
      // Leading whitespace is dropped and replaced by indent(level) once.
      {"four_spaces_at_level_1_tab_unit", "select\n    a", "SELECT\n\ta"},
      {"four_spaces_at_level_1_space_unit", "select\n    a", "SELECT\n    a", spaces4},
      {"tabs_and_spaces_mixed", "select\n \t  a,\n\t\t  b", "SELECT\n\ta,\n\tb"},
      {"spaces_at_level_0_vanish", "a\n    b", "a\nb"},
      {"spaces_at_file_start_kept", "  a", "  a"},
      {"space_after_tab_inside_line", "a\t b", "a\t b"},
      {"tab_runs_inside_and_at_line_start", "select a\t\t\t b\n\t\t\t\t\t\t\t\t\tc",
       "SELECT\n\ta\t b\n\tc"},
      {"tab_run_before_line_break", "a\t\t\t\t\n\t\tb", "a\t\nb"},
      // The line's first token is indented whatever its kind.
      {"leading_comma", "select\n  a\n  , b", "SELECT\n\ta\n\t, b",
       [](Settings& s) { s.linebreak_after_comma = false; }},
      {"comment_at_line_start", "select\n  -- c\n  a", "SELECT\n\t-- c\n\ta"},
      {"comment_moved_to_new_line", "select a -- c\nfrom t", "SELECT\n\ta \n\t-- c\nFROM\n\tt"},
      {"bracket_at_line_start", "select\n  (1)", "SELECT\n\t(\n\t\t1\n\t)"},
      {"close_without_indentation_setting", "f(\n  a\n  )", "f(\na\n)",
       [](Settings& s) { s.indentation_parenthesis = false; }},
      {"semicolon_at_line_start", "select a\n  ;", "SELECT\n\ta\n\t;\n\n"},
      // Indentation inside a line replaces the whitespace before it.
      {"select_inside_line", "x ( select 1 )", "x (\tSELECT 1\t)", inline_clauses},
      {"close_inside_line", "((x  ))", "((x\t))", flat},
      {"hash_before_spaces_keeps_them", "(#  select", "(#  SELECT",
       [](Settings& s) {
         inline_clauses(s);
         s.database = "postgresql";
       }},
      // Keyword line breaks come with the indentation, never doubled.
      {"break_before_keyword_is_indented", "select a and b", "SELECT\n\ta \n\tAND b",
       [](Settings& s) { s.linebreak_before_keywords = {"AND"}; }},
      {"break_before_from_is_single", "select a from t", "SELECT\n\ta \nFROM\n\tt",
       [](Settings& s) { s.linebreak_before_keywords = {"FROM"}; }},
      {"break_before_select_inside_line", "x (select 1)", "x (\n\tSELECT 1\t)",
       [](Settings& s) {
         inline_clauses(s);
         s.linebreak_before_keywords = {"SELECT"};
       }},
      // A word of a qualified name gets no layout of its own.
      {"qualified_select", "t.select\nx", "t.select\n\tx"},
      {"qualified_from", "select t.from x", "SELECT\n\tt.from x"},
      // The sub-select still leaves the level raised, as by default.
      {"level_after_sub_select", "select x from (select 1);\n  select 2;",
       "SELECT\n\tx \nFROM\n\t(\n\t\tSELECT\n\t\t\t1\n\t\t);\n\n\tSELECT\n\t\t2;\n\n"},
      {"empty_unit", "select\n    a from t", "SELECT\na \nFROM\nt",
       [](Settings& s) { s.tabulation_format.clear(); }},
      // Blank lines: one is kept where the input has any.
      {"blank_lines_dropped_without_keep", "a\n\n\nb", "a\nb"},
      {"blank_line_kept", "a\n\nb", "a\n\nb", keep},
      {"blank_lines_become_one", "a\n\n\n\nb", "a\n\nb", keep},
      {"whitespace_only_line_is_blank", "select\n  a,\n   \t\n  b", "SELECT\n\ta,\n\n\tb", keep},
      {"no_blank_line_added", "select a,\nb", "SELECT\n\ta,\n\tb", keep},
      {"blank_line_after_line_comment", "-- c\n\nselect 1", "\n-- c\n\nSELECT\n\t1", keep},
      {"semicolon_break_not_doubled", "a;\n\n\nb;", "a;\n\nb;\n\n", keep},
      {"blank_line_after_tab_kept", "a\t\n\nb", "a\t\n\nb", keep},
      {"crlf_blank_line", "a\r\n\r\nb", "a\n\nb", keep},
      {"blank_lines_at_file_start", "\n\n\na", "\na", keep},
      // Regions are written as they stand, under any settings.
      {"region_kept",
       "select a\n-- quorlin: off\nselect   x,y  from t  where a!=1\n-- quorlin: on\nfrom t",
       "SELECT\n\ta\n\t-- quorlin: off\nselect   x,y  from t  where a!=1\n-- quorlin: "
       "on\nFROM\n\tt"},
      {"region_to_end_of_file", "a /* quorlin: off */  select\r\n",
       "a \n/* quorlin: off */  select\r\n"},
      {"region_keeps_level", "select\n-- quorlin: off\n(select (\n-- quorlin: on\na",
       "SELECT\n\t-- quorlin: off\n(select (\n-- quorlin: on\n\ta"},
      {"hash_region", "a\n# quorlin: off\nselect  1\n#quorlin: on\nb",
       "a\n# quorlin: off\nselect  1\n#quorlin: on\nb", [](Settings& s) { s.database = "mysql"; }},
      {"marker_needs_exact_text", "a\n-- quorlin: offside\nselect",
       "a\n-- quorlin: offside\nSELECT\n"},
      {"region_under_keep", "a\n\n-- quorlin: off\n\n\n\nb\n-- quorlin: on\n\n\nc",
       "a\n\n-- quorlin: off\n\n\n\nb\n-- quorlin: on\n\nc", keep},
  };
  return cases;
}

class Stable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Stable, MatchesExpectedTextAndIsAFixedPoint) {
  const LayoutCase& c = GetParam();
  Settings settings = stable();
  if (c.adjust) c.adjust(settings);
  const std::string once = format_ok(settings, c.input);
  EXPECT_EQ(visible(once), visible(c.expected)) << "input: " << visible(c.input);
  EXPECT_EQ(visible(format_ok(settings, once)), visible(once)) << "input: " << visible(c.input);
}

INSTANTIATE_TEST_SUITE_P(Cases, Stable, ::testing::ValuesIn(stable_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The default layout drifts from run to run where a line starts with spaces;
// the stable one settles after the first run.
TEST(Stable, DriftOfTheDefaultStops) {
  struct Case {
    const char* unit;
    std::vector<std::string> default_runs;  // the text after runs 1, 2, ...
    std::string stable_run;
  };
  const Case cases[] = {
      {"\t", {"SELECT\n\t\t\t\ta", "SELECT\n\ta", "SELECT\n\ta"}, "SELECT\n\ta"},
      {"   ", {"SELECT\n      a", "SELECT\n        a", "SELECT\n          a"}, "SELECT\n   a"},
      {"    ",
       {"SELECT\n       a", "SELECT\n          a", "SELECT\n             a",
        "SELECT\n                a"},
       "SELECT\n    a"},
  };
  for (const Case& c : cases) {
    Settings settings = loaded_defaults();
    settings.tabulation_format = c.unit;
    std::string text = "select\n    a";
    for (const std::string& expected : c.default_runs) {
      text = format_ok(settings, text);
      EXPECT_EQ(visible(text), visible(expected)) << "unit \"" << visible(c.unit) << "\"";
    }
    settings.stable_indentation = true;
    text = "select\n    a";
    for (int run = 0; run < 3; ++run) {
      text = format_ok(settings, text);
      EXPECT_EQ(visible(text), visible(c.stable_run)) << "unit \"" << visible(c.unit) << "\"";
    }
  }
}

// A region is written byte for byte also where the formatter would otherwise
// change more than whitespace: "!=", a CR LF, a hexadecimal number and the
// letter case of keywords.
TEST(Regions, WrittenByteForByteUnderEverySetting) {
  const std::string region = "/* quorlin: off */ SeLeCt  a!=0x1F,\r\n\t(b) ;  -- quorlin: on\r\n";
  for (const bool stable_indentation : {false, true}) {
    for (const bool keep_blank_lines : {false, true}) {
      for (const char* keywords_case : {"upper", "lower"}) {
        Settings settings = loaded_defaults();
        settings.stable_indentation = stable_indentation;
        settings.keep_blank_lines = keep_blank_lines;
        settings.keywords_case = keywords_case;
        settings.linebreak_before_keywords = {"*"};
        const std::string out = format_ok(settings, "select 1\n" + region + "select 2");
        EXPECT_NE(out.find(region), std::string::npos) << visible(out);
      }
    }
  }
}

// The file must still tokenize as a whole: an error after a region wins.
TEST(Regions, TokenizerErrorAfterRegionFails) {
  const auto result =
      quorlin::formater::format_text(stable(), "-- quorlin: off\na\n-- quorlin: on\n'open");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("at Line: 4"), std::string::npos) << result.error();
}

// Settings under which the fixed point is checked: every rule on and off
// between them, and a tab unit, a unit of spaces and the empty unit.
std::vector<std::pair<std::string, Settings>> fixed_point_profiles() {
  Settings plain = stable();
  Settings dense = plain;
  dense.keywords_case = "lowercase";
  dense.tabulation_format = "    ";
  dense.linebreak_after_lbracket = true;
  dense.indentation_brackets = true;
  dense.linebreak_after_keywords = {"*"};
  dense.linebreak_before_keywords = {"*"};
  Settings bare = plain;
  bare.tabulation_format = "";
  flat(bare);
  bare.linebreak_after_lbrace = false;
  bare.indentation_parenthesis = false;
  bare.indentation_braces = false;
  Settings sparse = plain;
  sparse.tabulation_format = "  ";
  flat(sparse);
  sparse.linebreak_before_keywords = {"FROM", "WHERE", "AND", "SELECT"};
  std::vector<std::pair<std::string, Settings>> profiles;
  for (auto [name, settings] : {std::pair{std::string("defaults"), plain},
                                {"dense", dense},
                                {"bare", bare},
                                {"sparse", sparse}}) {
    profiles.emplace_back(name, settings);
    settings.keep_blank_lines = true;
    profiles.emplace_back(name + "+keep", settings);
  }
  return profiles;
}

// Records texts whose second run differs from the first; true when the
// first run succeeded.
struct FixedPointTally {
  std::size_t checked = 0;
  std::size_t changed = 0;
  std::vector<std::string> failures;

  bool check(const std::string& label, const Settings& settings, std::string_view input) {
    const auto once = quorlin::formater::format_text(settings, input);
    if (!once) return false;
    ++checked;
    const auto twice = quorlin::formater::format_text(settings, once.value());
    if (twice && twice.value() == once.value()) return true;
    ++changed;
    if (failures.size() < 20) {
      failures.push_back(label + " [" + settings.database + "]:\n input:  " + visible(input) +
                         "\n once:   " + visible(once.value()) + "\n twice:  " +
                         (twice ? visible(twice.value()) : "error " + twice.error()));
    }
    return true;
  }
};

TEST(FixedPoint, Corpus) {
  QUORLIN_REQUIRE_CORPUS();
  const fs::path root = quorlin_test::corpus_root;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 3000u);

  const auto profiles = fixed_point_profiles();
  FixedPointTally tally;
  // The default layout over the same files, for the figure it is compared to,
  // and per file under its own rules: the default settings against the same
  // with stable_indentation.
  std::size_t default_changed = 0, default_checked = 0;
  std::size_t files_changed_default = 0, files_changed_stable = 0;
  for (const fs::path& file : files) {
    const std::string relative = fs::relative(file, root).string();
    const std::string text = formater_test::slurp(file);
    const std::string own = formater_test::database_of(relative);
    std::vector<std::string> databases = {own};
    if (own != "generic") databases.push_back("generic");
    for (const std::string& database : databases) {
      const bool own_rules = database == own;
      for (const auto& [name, profile] : profiles) {
        Settings settings = profile;
        settings.database = database;
        const std::size_t changed_before = tally.changed;
        tally.check(relative + " (" + name + ")", settings, text);
        if (own_rules && name == "defaults") files_changed_stable += tally.changed - changed_before;
      }
      Settings settings = loaded_defaults();
      settings.database = database;
      const auto once = quorlin::formater::format_text(settings, text);
      if (!once) continue;
      ++default_checked;
      const auto twice = quorlin::formater::format_text(settings, once.value());
      const bool changed = !twice || twice.value() != once.value();
      default_changed += changed;
      if (own_rules) files_changed_default += changed;
    }
  }
  std::printf(
      "[fixed point] corpus, %zu files, own rules and generic: default settings %zu of %zu "
      "formatted texts change on a second run; stable_indentation (%zu profiles) %zu of %zu\n"
      "[fixed point] corpus files that a second run changes, own rules, default settings: "
      "%zu with stable_indentation off, %zu with it on\n",
      files.size(), default_changed, default_checked, profiles.size(), tally.changed, tally.checked,
      files_changed_default, files_changed_stable);
  EXPECT_GT(default_changed, 0u);  // the figure above compares with something real
  for (const std::string& failure : tally.failures) ADD_FAILURE() << failure;
}

// Pieces of SQL that stress the layout: whitespace runs at the start of
// lines and inside them, blank lines, clause keywords, brackets, comments,
// region markers, qualified names and the characters after which no
// whitespace may be inserted.
const std::vector<std::string>& layout_fragments() {
  static const std::vector<std::string> list = {
      "select",
      "SELECT",
      "from",
      "where",
      "and",
      "join",
      "on",
      "as",
      "case",
      "end",
      "t",
      "x1",
      "t.select",
      "a.from",
      ".",
      "\"select\"",
      "[where]",
      "(",
      ")",
      "(",
      ")",
      "[",
      "]",
      "{",
      "}",
      ",",
      ",",
      ";",
      "0",
      "1.5",
      "0x2A",
      "'s'",
      "'a\nb'",
      "!=",
      "--",
      "-",
      "#",
      "=",
      "$1",
      "{{ v }}",
      "-- c\n",
      "-- c\r\n",
      "-- c\r",
      "# h\n",
      "// s\n",
      "/* b */",
      "/* x\n  y */",
      "-- quorlin: off\n",
      "/* quorlin: off */",
      "-- quorlin: on\n",
      "/* quorlin: on */",
      "# quorlin: off\n",
      " ",
      "  ",
      "    ",
      "\t",
      "\t ",
      " \t",
      "\n",
      "\n",
      "\n    ",
      "\n\t",
      "\n  \t",
      "\n\n",
      "\n \n",
      "\n\t\n  ",
      "\r\n",
      "\r",
      "\r\n\r\n  ",
      "\xC2\xA0",
      "é",
  };
  return list;
}

std::string generate(std::mt19937& random) {
  const auto& pieces = layout_fragments();
  std::uniform_int_distribution<std::size_t> length(1, 30);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string text;
  for (std::size_t i = 0, n = length(random); i < n; ++i) text += pieces[pick(random)];
  return text;
}

// Random settings with stable_indentation on: every switch, each unit kind
// and keyword sets that hit the clause keywords.
Settings random_settings(std::mt19937& random, const std::string& database) {
  std::uniform_int_distribution<int> bit(0, 1);
  std::uniform_int_distribution<int> four(0, 3);
  Settings s = stable();
  s.database = database;
  s.keywords_case = bit(random) ? "uppercase" : "lower";
  const char* units[] = {"\t", "  ", "    ", ""};
  s.tabulation_format = units[four(random)];
  s.linebreak_after_comma = bit(random);
  s.linebreak_after_lparenthesis = bit(random);
  s.linebreak_after_lbrace = bit(random);
  s.linebreak_after_lbracket = bit(random);
  s.linebreak_after_semicolon = bit(random);
  s.indentation_parenthesis = bit(random);
  s.indentation_braces = bit(random);
  s.indentation_brackets = bit(random);
  s.indentation_clauses = bit(random);
  s.keep_blank_lines = bit(random);
  const bool upper = s.keywords_case == "uppercase";
  const quorlin::settings::KeywordSet sets[] = {
      {},
      {"*"},
      upper ? quorlin::settings::KeywordSet{"SELECT", "FROM", "WHERE"}
            : quorlin::settings::KeywordSet{"select", "from", "where"},
      upper ? quorlin::settings::KeywordSet{"AND", "JOIN", "ON", "FROM"}
            : quorlin::settings::KeywordSet{"and", "join", "on", "from"}};
  s.linebreak_after_keywords = sets[four(random)];
  s.linebreak_before_keywords = sets[four(random)];
  return s;
}

TEST(FixedPoint, GeneratedTexts) {
  std::mt19937 random(20261217);
  constexpr int texts_per_rule_set = 4000;
  FixedPointTally tally;
  for (const auto* rules : sql_tokenizer::all_rules()) {
    const std::string database(sql_tokenizer::name_of(*rules));
    for (int i = 0; i < texts_per_rule_set; ++i) {
      const std::string text = generate(random);
      tally.check("generated", random_settings(random, database), text);
    }
  }
  std::printf(
      "[fixed point] generated texts (13 rule sets, random settings, seed 20261217): "
      "%zu formatted, %zu changed by a second run\n",
      tally.checked, tally.changed);
  EXPECT_GT(tally.checked, 13u * texts_per_rule_set / 2);
  for (const std::string& failure : tally.failures) ADD_FAILURE() << failure;
}

}  // namespace
