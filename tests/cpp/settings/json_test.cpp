// The settings file's JSON: the reader's results and exact messages, and the
// writer's one-line text.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "src/settings/settings.h"
#include "tests/cpp/settings/test_support.h"

namespace quorlin::settings {
namespace {

using testing::expect_same_settings;
using testing::read_text;
namespace fs = std::filesystem;

// Picks test files by the start and end of their names. The ".expected.json" files also end in
// ".json", so without the last condition they would be taken as inputs themselves. Directory order
// is unspecified, and sorting gives each run the same sequence.
std::vector<fs::path> data_files(std::string_view prefix, std::string_view suffix) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(QUORLIN_TEST_DATA)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix) && !name.ends_with(".expected.json")) {
      out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every fail_<name>.json is refused with the message in fail_<name>.expected.
TEST(JsonReader, FailFilesGiveTheirExactMessage) {
  const std::vector<fs::path> files = data_files("fail_", ".json");
  // Without a lower bound an empty or misplaced data folder would let the loop pass without
  // testing anything.
  ASSERT_GE(files.size(), 60u);
  for (const fs::path& file : files) {
    fs::path expected_file = file;
    // Replaces just the last extension, so fail_x.json leads to fail_x.expected.
    expected_file.replace_extension(".expected");
    std::string expected = read_text(expected_file);
    // An empty file would match no real message, and back() on an empty string is undefined, so
    // this has to stop the test first.
    ASSERT_FALSE(expected.empty()) << expected_file;
    // Drops a single final newline, the one an editor leaves; the messages themselves are compared
    // byte for byte.
    if (expected.back() == '\n') expected.pop_back();
    const common::Result<Settings> result = settings_from_json(read_text(file));
    ASSERT_FALSE(result.has_value()) << file.filename();
    EXPECT_EQ(result.error(), expected) << file.filename();
  }
}

// The reader's record: a code whose text opens the message, and the place
// apart, which text() writes as the message above has it.
TEST(JsonReader, RefusalsAreRecordsWithCodeAndPlace) {
  for (const fs::path& file : data_files("fail_", ".json")) {
    const std::string text = read_text(file);
    const common::Result<Settings, common::ErrorRecord> read = read_settings_json(text);
    ASSERT_FALSE(read.has_value()) << file.filename();
    const common::ErrorRecord& error = read.error();
    // Both entry points read the same text, and the plain message must equal the record written
    // out, so the two forms can't drift apart.
    EXPECT_EQ(error.text(), settings_from_json(text).error()) << file.filename();
    // Invalid UTF-8 is reported in the common domain, whose codes aren't SettingsFailure values,
    // so the checks on the settings code and the line are skipped for it.
    if (error.domain == common::ErrorDomain::common) {
      EXPECT_TRUE(error.is(common::ErrorDomain::common, common::Failure::invalid_utf8));
      continue;
    }
    ASSERT_EQ(error.domain, common::ErrorDomain::settings) << file.filename();
    EXPECT_GE(error.line, 1u) << file.filename();
    // The cast has meaning only once the domain is known to be settings, which the assertion above
    // ensures.
    const auto code = static_cast<SettingsFailure>(error.code);
    // The message may go on after the code's own text, for instance with the value found, so just
    // its start is compared.
    EXPECT_TRUE(error.message.starts_with(failure_text(code))) << error.message;
  }

  struct Case {
    std::string_view text;
    SettingsFailure code;
    std::uint32_t line, column;
    std::string_view message;
  } cases[] = {
      {"{\"database\":", SettingsFailure::eof_value, 1, 12, "EOF while parsing a value"},
      {"{\n\"database\": 5}", SettingsFailure::invalid_type, 2, 13,
       "invalid type: integer `5`, expected a string"},
      {"{\"line_length\": 3}", SettingsFailure::invalid_value, 1, 17,
       "invalid value: integer `3`, expected an integer from 40 to 1000"},
      {"{\"database\":\"a\",\n\"database\":\"b\"}", SettingsFailure::duplicate_field, 2, 10,
       "duplicate field `database`"},
      {"{}\n", SettingsFailure::count, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const common::Result<Settings, common::ErrorRecord> read = read_settings_json(c.text);
    // SettingsFailure::count marks a row whose text must be accepted; its other members aren't
    // used.
    if (c.code == SettingsFailure::count) {
      EXPECT_TRUE(read.has_value()) << c.text;
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_TRUE(read.error().is(common::ErrorDomain::settings, c.code)) << c.text;
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().line, c.line) << c.text;
    EXPECT_EQ(read.error().column, c.column) << c.text;
  }
}

// Every pass_<name>.json gives the record of pass_<name>.expected.json, a
// plain compact text of the members that differ from the defaults.
TEST(JsonReader, PassFilesGiveTheirRecord) {
  const std::vector<fs::path> files = data_files("pass_", ".json");
  ASSERT_GE(files.size(), 10u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    // The result is pass_x.expected.json. It goes through the same reader as the input, so this
    // test shows that two spellings agree; the tests with literal values check the reader itself.
    fs::path expected_file = file;
    expected_file.replace_extension(".expected.json");
    const common::Result<Settings> expected = settings_from_json(read_text(expected_file));
    ASSERT_TRUE(expected.has_value()) << expected.error();
    const common::Result<Settings> actual = settings_from_json(read_text(file));
    ASSERT_TRUE(actual.has_value()) << actual.error();
    expect_same_settings(actual.value(), expected.value());
  }
}

// The reader stores texts without changing their letter case. The keyword lists become sets: the
// second "select" disappears, while "From" stays as it was spelled. linebreak_after_lparenthesis
// isn't in the text and keeps its default of true.
TEST(JsonReader, ValuesAreTakenAsWritten) {
  const common::Result<Settings> read = settings_from_json(
      R"({"database":"mysql","keywords_case":"upper","tabulation_format":"space2",)"
      R"("linebreak_after_comma":false,"linebreak_after_keywords":["select","select","From"],)"
      R"("linebreak_before_keywords":["AND"],"indentation_clauses":false})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->database, "mysql");
  EXPECT_EQ(read->keywords_case, "upper");
  EXPECT_EQ(read->tabulation_format, "space2");
  EXPECT_FALSE(read->linebreak_after_comma);
  EXPECT_TRUE(read->linebreak_after_lparenthesis);
  EXPECT_EQ(read->linebreak_after_keywords, (KeywordSet{"select", "From"}));
  EXPECT_EQ(read->linebreak_before_keywords, (KeywordSet{"AND"}));
  EXPECT_FALSE(read->indentation_clauses);
}

TEST(JsonReader, EscapesAndNonAsciiAreDecoded) {
  const common::Result<Settings> read = settings_from_json(
      R"({"database":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t","keywords_case":"é😀",)"
      R"("linebreak_before_keywords":["\u0000","\u00C9"]})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->database, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ / \b\f\n\r\t");
  EXPECT_EQ(read->keywords_case, "\xC3\xA9\xF0\x9F\x98\x80");
  // The string is built from a count and a character, because a literal "\0" converted to
  // std::string would be empty.
  EXPECT_EQ(read->linebreak_before_keywords, (KeywordSet{std::string(1, '\0'), "\xC3\x89"}));
}

// Members are told apart by position alone, so the order of the fourteen is part of the format,
// and moving one would give old arrays a new meaning. Positions 4 to 8 are the linebreak booleans,
// 9 and 10 the keyword lists, and 11 to 14 the indentation booleans.
TEST(JsonReader, ArrayFormFillsMembersInOrder) {
  const common::Result<Settings> read = settings_from_json(
      R"(["mysql","lower","tab3",false,true,true,true,true,[],["X"],false,false,true,false])");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->database, "mysql");
  EXPECT_EQ(read->keywords_case, "lower");
  EXPECT_EQ(read->tabulation_format, "tab3");
  EXPECT_FALSE(read->linebreak_after_comma);
  EXPECT_TRUE(read->linebreak_after_lbracket);
  // An empty list given in the text replaces the default keywords instead of leaving them in
  // place.
  EXPECT_TRUE(read->linebreak_after_keywords.empty());
  EXPECT_EQ(read->linebreak_before_keywords, (KeywordSet{"X"}));
  EXPECT_FALSE(read->indentation_parenthesis);
  EXPECT_TRUE(read->indentation_brackets);
  EXPECT_FALSE(read->indentation_clauses);

  // An array may stop early, and the members after its end keep their defaults.
  const common::Result<Settings> short_form = settings_from_json(R"(["mysql"])");
  ASSERT_TRUE(short_form.has_value()) << short_form.error();
  Settings expected;
  expected.database = "mysql";
  testing::expect_same_settings(short_form.value(), expected);
}

// Each kind of value, against each member type that does not take it.
TEST(JsonReader, InvalidTypeNamesWhatWasFoundAndWanted) {
  struct Value {
    std::string json;
    std::string found;
    std::string taken_by;  // the wanted type this value satisfies
  };
  const std::vector<Value> values = {
      {"true", "boolean `true`", "a boolean"},
      {"false", "boolean `false`", "a boolean"},
      {"5", "integer `5`", ""},
      {"-5", "integer `-5`", ""},
      {"1.5", "floating point `1.5`", ""},
      {R"("x")", R"(string "x")", "a string"},
      {"[]", "sequence", "a sequence"},
      {"{}", "map", ""},
      {"null", "null", ""},
  };
  // The prefix is the start of a document up to the point where a value of the wanted type must
  // follow. The last two slots reach an element inside a keyword list and the tenth position of
  // the array form.
  struct Slot {
    std::string prefix;
    std::string wanted;
  };
  const std::vector<Slot> slots = {
      {R"({"database":)", "a string"},
      {R"({"tabulation_format":)", "a string"},
      {R"({"linebreak_after_comma":)", "a boolean"},
      {R"({"indentation_clauses":)", "a boolean"},
      {R"({"linebreak_after_keywords":)", "a sequence"},
      {R"({"linebreak_before_keywords":["A",)", "a string"},
      {R"(["generic","upper","tab1",true,true,true,true,true,[],)", "a sequence"},
  };
  for (const Slot& slot : slots) {
    for (const Value& value : values) {
      if (value.taken_by == slot.wanted) continue;
      // The closing brackets needn't fit the prefix, because the reader stops at the wrong value
      // before it gets to them.
      const std::string text = slot.prefix + value.json + "]}";
      // The message names the value's last byte; of an array or object only
      // the opening bracket has been read.
      const std::size_t column =
          slot.prefix.size() +
          (value.found == "sequence" || value.found == "map" ? 1 : value.json.size());
      const std::string expected = "invalid type: " + value.found + ", expected " + slot.wanted +
                                   " at line 1 column " + std::to_string(column);
      const common::Result<Settings> result = settings_from_json(text);
      ASSERT_FALSE(result.has_value()) << text;
      EXPECT_EQ(result.error(), expected) << text;
    }
  }
}

// At the top level the wanted type is the record itself. Blanks around the value are not part of
// it, so " -5 " is reported at column 3. A literal cut short is an end of input, as with "nul",
// while a wrong letter inside one is reported at that letter, as with the fourth byte of "nulL".
TEST(JsonReader, DocumentOfWrongTypeWantsTheRecord) {
  const std::pair<std::string, std::string> cases[] = {
      {"5", "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
      {" -5 ", "invalid type: integer `-5`, expected struct Settings at line 1 column 3"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Settings at line 1 column 3"},
      {R"("x")", R"(invalid type: string "x", expected struct Settings at line 1 column 3)"},
      {"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
      {"false", "invalid type: boolean `false`, expected struct Settings at line 1 column 5"},
      {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
  };
  for (const auto& [text, expected] : cases) {
    const common::Result<Settings> result = settings_from_json(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), expected) << text;
  }
}

// Numbers and strings as they are shown in an invalid-type message.
TEST(JsonReader, FoundValuesArePrintedSoundly) {
  const std::pair<std::string, std::string> cases[] = {
      {"0", "integer `0`"},
      {"-0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
      {"123456789012345678901234567890", "floating point `1.2345678901234568e29`"},
      {"1e5", "floating point `100000.0`"},
      {"1E+2", "floating point `100.0`"},
      {"2.50", "floating point `2.5`"},
      {"-0.0", "floating point `-0.0`"},
      {"0.1", "floating point `0.1`"},
      {"0.00001", "floating point `0.00001`"},
      {"1e-6", "floating point `1e-6`"},
      {"1e16", "floating point `10000000000000000.0`"},
      {"1e17", "floating point `1e17`"},
      {"-1.5e300", "floating point `-1.5e300`"},
      {"1e-400", "floating point `0.0`"},
      {"-1e-400", "floating point `-0.0`"},
      {"0.000e99999", "floating point `0.0`"},
      {"1.7976931348623157e308", "floating point `1.7976931348623157e308`"},
      {R"("a\"b\\c\n\t\u0000\u0001é")", R"(string "a\"b\\c\n\t\0\u{1}é")"},
  };
  for (const auto& [json, found] : cases) {
    const std::string text = R"({"indentation_braces":)" + json + "}";
    const common::Result<Settings> result = settings_from_json(text);
    ASSERT_FALSE(result.has_value()) << text;
    // The text before the value is 22 bytes long, so the value's last byte is at 22 plus its
    // length. The length counts bytes, so the é in the last row counts as two.
    const std::string expected = "invalid type: " + found +
                                 ", expected a boolean at line 1 column " +
                                 std::to_string(22 + json.size());
    EXPECT_EQ(result.error(), expected) << text;
  }
  // Out of range only where a double cannot hold the magnitude.
  for (const std::string& json : std::vector<std::string>{"1.8e308", "1e309", std::string(400, '9'),
                                                          "-1e99999999999999999999"}) {
    const std::string text = R"({"database":)" + json + "}";
    const common::Result<Settings> result = settings_from_json(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(),
              "number out of range at line 1 column " + std::to_string(12 + json.size()));
  }
  // A skipped member is only checked for its form.
  EXPECT_TRUE(settings_from_json(R"({"x":1e99999})").has_value());
}

TEST(JsonReader, SkippedMembersNestToAnyDepth) {
  // Deep enough that a reader calling itself once per bracket would need 200000 nested calls and
  // would be likely to exhaust the stack.
  constexpr std::size_t depth = 200000;
  const std::string lists = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(settings_from_json(lists).has_value());

  std::string objects = R"({"x":)";
  for (std::size_t i = 0; i < depth; ++i) objects += R"({"a":)";
  objects += "1";
  objects += std::string(depth, '}');
  // A known member placed after the nest proves that the reader finds its way back to the outer
  // object and goes on reading there.
  objects += R"(,"database":"mysql"})";
  const common::Result<Settings> read = settings_from_json(objects);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->database, "mysql");

  const std::string unclosed = R"({"x":)" + std::string(depth, '[');
  const common::Result<Settings> result = settings_from_json(unclosed);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "EOF while parsing a list at line 1 column " + std::to_string(5 + depth));
}

// The opt-in members beyond the fourteen: read like the other booleans, and
// marked as given so that a rewrite keeps them; the array form holds only the
// fourteen.
TEST(JsonReader, OptInMembersAreReadAndMarkedGiven) {
  // The value and its given mark are checked apart, since a member written with its default value
  // reads the same as an absent one and only the mark tells them apart.
  struct Case {
    const char* text;
    bool stable, stable_given, keep, keep_given;
  };
  // Member names are compared with their letter case: "Stable_indentation" counts as an unknown
  // member and is skipped, so neither its value nor its mark is set.
  const Case cases[] = {
      {R"({})", false, false, false, false},
      {R"({"stable_indentation":true})", true, true, false, false},
      {R"({"keep_blank_lines":false,"database":"x"})", false, false, false, true},
      {R"({"keep_blank_lines":true,"stable_indentation":false})", false, true, true, true},
      {R"({"Stable_indentation":true})", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const common::Result<Settings> read = settings_from_json(c.text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->stable_indentation, c.stable);
    EXPECT_EQ(read->stable_indentation_given, c.stable_given);
    EXPECT_EQ(read->keep_blank_lines, c.keep);
    EXPECT_EQ(read->keep_blank_lines_given, c.keep_given);
  }
}

// The members that choose files: read in file order (nothing collapses),
// absent unless given, refused with the reader's type messages.
TEST(JsonReader, FileChoiceMembersAreReadInOrderOrRefused) {
  const common::Result<Settings> none = settings_from_json("{}");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->exclude || none->respect_gitignore || none->force_exclude || none->databases);

  const common::Result<Settings> read = settings_from_json(
      R"({"exclude":["target/","*.tmp.sql","target/"],"respect_gitignore":true,)"
      R"("force_exclude":false,"databases":{"ch/**":"clickhouse","pg/":"Postgres",)"
      R"("ch/**":"mysql","x":""}})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->exclude, (std::vector<std::string>{"target/", "*.tmp.sql", "target/"}));
  EXPECT_EQ(read->respect_gitignore, std::optional<bool>(true));
  EXPECT_EQ(read->force_exclude, std::optional<bool>(false));
  const std::vector<std::pair<std::string, std::string>> databases = {
      {"ch/**", "clickhouse"}, {"pg/", "Postgres"}, {"ch/**", "mysql"}, {"x", ""}};
  EXPECT_EQ(read->databases, databases);
  // Given but empty differs from absent: the optionals hold empty lists here, whereas reading "{}"
  // above left them without a value.
  const common::Result<Settings> empty = settings_from_json(R"({"exclude":[],"databases":{}})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->exclude, std::vector<std::string>{});
  EXPECT_EQ(empty->databases, (std::vector<std::pair<std::string, std::string>>{}));

  // A wrong type is reported at the end of the value, or at the opening bracket for arrays and
  // objects. Errors of form point at the byte that breaks the rule: the brace after a trailing
  // comma at column 23, or the byte standing where a colon was due at column 19. A repeated member
  // is refused at the end of its second name.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"exclude":"target/"})",
       R"(invalid type: string "target/", expected a sequence at line 1 column 20)"},
      {R"({"exclude":["a",5]})",
       "invalid type: integer `5`, expected a string at line 1 column 17"},
      {R"({"exclude":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"respect_gitignore":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {R"({"force_exclude":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 22)"},
      {R"({"databases":["a"]})", "invalid type: sequence, expected a map at line 1 column 14"},
      {R"({"databases":{"a":null}})", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"databases":{"a":["x"]}})",
       "invalid type: sequence, expected a string at line 1 column 19"},
      {R"({"databases":{"a":"x",}})", "trailing comma at line 1 column 23"},
      {R"({"databases":{"a" "x"}})", "expected `:` at line 1 column 19"},
      {R"({"databases":{1:"x"}})", "key must be a string at line 1 column 15"},
      {R"({"databases":{"a":"x")", "EOF while parsing an object at line 1 column 21"},
      {R"({"exclude":[],"exclude":[]})", "duplicate field `exclude` at line 1 column 23"},
  };
  for (const auto& [text, expected] : refused) {
    const common::Result<Settings> result = settings_from_json(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), expected) << text;
  }
}

TEST(JsonWriter, FileChoiceMembersFollowTheOtherOptInMembers) {
  Settings settings;
  const std::string fourteen = settings_to_json(settings);
  // Cutting off the closing brace leaves an open object to which the expected opt-in members can
  // be appended.
  const std::string fourteen_open = fourteen.substr(0, fourteen.size() - 1);
  // Only the mark is set, so the member is written with its default of false.
  settings.keep_blank_lines_given = true;
  // Assigned in a different order from the one expected in the text, which shows that the writer's
  // order is fixed and doesn't follow the order of assignment. respect_gitignore stays unset and
  // must not appear.
  settings.databases =
      std::vector<std::pair<std::string, std::string>>{{"a\"/", "clickhouse"}, {"b", "mysql"}};
  settings.force_exclude = true;
  settings.exclude = std::vector<std::string>{"x/", "!x/y"};
  const std::string text =
      fourteen_open + R"(,"keep_blank_lines":false,"exclude":["x/","!x/y"],"force_exclude":true,)"
                      R"("databases":{"a\"/":"clickhouse","b":"mysql"}})";
  EXPECT_EQ(settings_to_json(settings), text);
  // Reading the text back has to restore the marks and optionals too, or a rewrite of the file
  // would lose members.
  const common::Result<Settings> back = settings_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  expect_same_settings(back.value(), settings);
}

// A mapping given in memory takes the same members with the same messages.
TEST(SettingsValues, FileChoiceMembersAreCheckedAsTheFileChecksThem) {
  // Builds a text value; the kind decides which of the other fields counts, so both have to be set
  // together.
  const auto text = [](std::string value) {
    SettingsValue v;
    v.kind = SettingsValue::Kind::text;
    v.text = std::move(value);
    return v;
  };
  SettingsValue patterns;
  patterns.kind = SettingsValue::Kind::sequence;
  patterns.items = {text("a/"), text("b")};
  // A map is two parallel lists: keys[i] belongs to items[i], so they must have the same length
  // and order.
  SettingsValue databases;
  databases.kind = SettingsValue::Kind::map;
  databases.keys = {"pg/", "ch/"};
  databases.items = {text("postgresql"), text("clickhouse")};
  SettingsValue yes;
  yes.kind = SettingsValue::Kind::boolean;
  yes.boolean = true;
  const common::Result<Settings> read = settings_from_values(
      {{"exclude", patterns}, {"databases", databases}, {"respect_gitignore", yes}});
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->exclude, (std::vector<std::string>{"a/", "b"}));
  EXPECT_EQ(read->databases, (std::vector<std::pair<std::string, std::string>>{
                                 {"pg/", "postgresql"}, {"ch/", "clickhouse"}}));
  EXPECT_EQ(read->respect_gitignore, std::optional<bool>(true));
  EXPECT_FALSE(read->force_exclude);

  // Spoils the second pair, after the good mapping has been read. Under "databases" the boolean
  // inside is refused, whereas under "exclude" the same value already fails for being a map,
  // before its items matter.
  databases.items[1] = yes;
  const std::pair<std::string, SettingsValue> refused[] = {
      {"databases", databases}, {"exclude", databases}, {"force_exclude", text("x")}};
  // Runs parallel to the refused list, entry by entry. The messages have no line and column, since
  // a mapping in memory has no text to point into.
  const char* messages[] = {"invalid type: boolean `true`, expected a string",
                            "invalid type: map, expected a sequence",
                            R"(invalid type: string "x", expected a boolean)"};
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    const common::Result<Settings> result = settings_from_values({refused[i]});
    ASSERT_FALSE(result.has_value()) << messages[i];
    EXPECT_EQ(result.error(), messages[i]);
  }
}

// line_length: a whole number from 40 to 1000, refused like the reader's
// other values of the wrong type, and marked as given.
TEST(JsonReader, LineLengthIsAWholeNumberFrom40To1000) {
  struct Case {
    const char* text;
    std::uint32_t width;  // 0: refused
    const char* error;
  };
  // The text up to the value, {"line_length":, has 15 bytes, so 39 ends at column 17 and the 23
  // digits end at column 38. The repeated name ends at 15 + 2 + 1 + 13 = 31.
  const Case cases[] = {
      {R"({"line_length":88})", 88, ""},
      {R"({"line_length": 40 })", 40, ""},
      {R"({"line_length":1000,"database":"x"})", 1000, ""},
      {R"({"line_length":39})", 0,
       "invalid value: integer `39`, expected an integer from 40 to 1000 at line 1 column 17"},
      {R"({"line_length":1001})", 0,
       "invalid value: integer `1001`, expected an integer from 40 to 1000 at line 1 column 19"},
      {R"({"line_length":-88})", 0,
       "invalid value: integer `-88`, expected an integer from 40 to 1000 at line 1 column 18"},
      {R"({"line_length":88.0})", 0,
       "invalid type: floating point `88.0`, expected an integer from 40 to 1000 at line 1 "
       "column 19"},
      {R"({"line_length":1e2})", 0,
       "invalid type: floating point `100.0`, expected an integer from 40 to 1000 at line 1 "
       "column 18"},
      {R"({"line_length":"88"})", 0,
       "invalid type: string \"88\", expected an integer from 40 to 1000 at line 1 column 19"},
      {R"({"line_length":null})", 0,
       "invalid type: null, expected an integer from 40 to 1000 at line 1 column 19"},
      {R"({"line_length":99999999999999999999999})", 0,
       "invalid type: floating point `1e23`, expected an integer from 40 to 1000 at line 1 "
       "column 38"},
      {R"({"line_length":88,"line_length":90})", 0,
       "duplicate field `line_length` at line 1 column 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const common::Result<Settings> read = settings_from_json(c.text);
    if (c.width == 0) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->line_length, c.width);
    EXPECT_TRUE(read->line_length_given);
  }
  const common::Result<Settings> absent = settings_from_json("{}");
  ASSERT_TRUE(absent.has_value());
  // Zero lies outside the accepted range, so it can stand for "no limit given" without being
  // mistaken for a width read from a file.
  EXPECT_EQ(absent->line_length, 0u);
  EXPECT_FALSE(absent->line_length_given);
}

// The same member in a mapping given in memory (the Python caller's).
TEST(SettingsValues, LineLengthTakesTheFileChecks) {
  struct Case {
    SettingsValue value;
    std::uint32_t width;  // 0: refused
    const char* error;
  };
  // Integers are carried as their digits rather than as a machine number, so a value of any length
  // can be handed over.
  const auto integer = [](const char* digits) {
    SettingsValue value;
    value.kind = SettingsValue::Kind::integer;
    value.text = digits;
    return value;
  };
  SettingsValue text;
  text.kind = SettingsValue::Kind::text;
  text.text = "88";
  SettingsValue floating;
  floating.kind = SettingsValue::Kind::floating;
  floating.floating = 88;
  // The 24-digit number is still an integer here and is refused by its value with all digits
  // shown, unlike in the file reader, where a number of that size has already become a double. A
  // floating 88 is refused by its type in both.
  const Case cases[] = {
      {integer("88"), 88, ""},
      {integer("39"), 0, "invalid value: integer `39`, expected an integer from 40 to 1000"},
      {integer("-100"), 0, "invalid value: integer `-100`, expected an integer from 40 to 1000"},
      {integer("100000000000000000000000"), 0,
       "invalid value: integer `100000000000000000000000`, expected an integer from 40 to 1000"},
      {text, 0, "invalid type: string \"88\", expected an integer from 40 to 1000"},
      {floating, 0, "invalid type: floating point `88.0`, expected an integer from 40 to 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.text);
    const common::Result<Settings> read = settings_from_values({{"line_length", c.value}});
    if (c.width == 0) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->line_length, c.width);
    }
  }
}

TEST(JsonWriter, OptInMembersFollowTheFourteenOnlyWhenGiven) {
  Settings settings;
  const std::string fourteen = settings_to_json(settings);
  // Without the given marks the changed values aren't written, so the text stays that of the
  // default record.
  settings.stable_indentation = true;
  settings.keep_blank_lines = true;
  EXPECT_EQ(settings_to_json(settings), fourteen);

  settings.keep_blank_lines_given = true;
  const std::string fourteen_open = fourteen.substr(0, fourteen.size() - 1);
  EXPECT_EQ(settings_to_json(settings), fourteen_open + R"(,"keep_blank_lines":true})");
  // This member is marked second but must come out first, because the writer keeps its own order.
  // keep_blank_lines is set back to false and is still written, as its mark decides.
  settings.stable_indentation_given = true;
  settings.keep_blank_lines = false;
  const std::string both =
      fourteen_open + R"(,"stable_indentation":true,"keep_blank_lines":false})";
  EXPECT_EQ(settings_to_json(settings), both);

  const common::Result<Settings> back = settings_from_json(both);
  ASSERT_TRUE(back.has_value()) << back.error();
  expect_same_settings(back.value(), settings);

  // The width follows the same rule: both the value and its mark are needed for it to reach the
  // text.
  settings.line_length = 88;
  settings.line_length_given = true;
  const std::string three =
      fourteen_open + R"(,"stable_indentation":true,"keep_blank_lines":false,"line_length":88})";
  EXPECT_EQ(settings_to_json(settings), three);
  const common::Result<Settings> back_three = settings_from_json(three);
  ASSERT_TRUE(back_three.has_value()) << back_three.error();
  expect_same_settings(back_three.value(), settings);
}

// The text is compared in three parts because the keywords come from a set whose order isn't
// promised. Head and tail are checked first, so that a failure there shows the cause before the
// permutations are tried.
TEST(JsonWriter, DefaultRecordIsTheOneLineText) {
  const std::string text = settings_to_json(Settings{});
  const std::string head =
      R"({"database":"generic","keywords_case":"uppercase","tabulation_format":"tab1",)"
      R"("linebreak_after_comma":true,"linebreak_after_lparenthesis":true,)"
      R"("linebreak_after_lbrace":true,"linebreak_after_lbracket":false,)"
      R"("linebreak_after_semicolon":true,"linebreak_after_keywords":[)";
  const std::string tail =
      R"(],"linebreak_before_keywords":[],"indentation_parenthesis":true,)"
      R"("indentation_braces":true,"indentation_brackets":false,"indentation_clauses":true})";
  ASSERT_TRUE(text.starts_with(head)) << text;
  ASSERT_TRUE(text.ends_with(tail)) << text;
  // The three keywords may stand in any order.
  std::array<std::string, 3> keywords = {R"("FROM")", R"("SELECT")", R"("WHERE")"};
  // next_permutation returns false after the last ordering and covers all six only when it starts
  // from the sorted one, so the array must stay in ascending order. Comparing the whole text also
  // rules out anything extra between the parts.
  bool matched = false;
  do {
    matched |= text == head + keywords[0] + "," + keywords[1] + "," + keywords[2] + tail;
  } while (std::next_permutation(keywords.begin(), keywords.end()));
  EXPECT_TRUE(matched) << text;
}

TEST(JsonWriter, StringsUseExactlyTheListedEscapes) {
  Settings settings;
  settings.database = std::string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f/\xC3\xA9") + '\0';
  // Clears the three default keywords, whose order isn't fixed, so that the text can be compared
  // literally.
  settings.linebreak_after_keywords = {};
  settings.linebreak_before_keywords = {"x\"y"};
  const std::string text = settings_to_json(settings);
  EXPECT_TRUE(
      text.starts_with("{\"database\":\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/"
                       "\xC3\xA9\\u0000\",\"keywords_case\""))
      << text;
  EXPECT_NE(text.find(R"("linebreak_after_keywords":[],"linebreak_before_keywords":["x\"y"],)"),
            std::string::npos)
      << text;
  // The line break in the value has to appear in its escaped form, or the text would no longer be
  // one line. None of the values holds a blank, so a blank found here could only be spacing added
  // by the writer.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);

  // Reading the text back checks that the reader undoes each escape the writer uses, the NUL
  // included.
  const common::Result<Settings> back = settings_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  expect_same_settings(back.value(), settings);
}

}  // namespace
}  // namespace quorlin::settings
