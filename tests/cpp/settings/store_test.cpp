// Loading, completing and locating the settings file, the indentation unit,
// the .gitignore files and the quoted form of paths, with the messages that
// reach the log.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/common.h"
#include "src/settings/settings.h"
#include "tests/cpp/settings/test_support.h"

namespace quorlin::settings {
namespace {

using testing::LogCapture;
using testing::read_text;
using testing::ReadOnlyFile;
using testing::ScopedCurrentDir;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Holds for an empty log too, since the loop then checks nothing, so callers compare the messages
// as well. The prefix stops at the colon, which leaves the line number in the source free to
// change.
void expect_sources_in_settings(const LogCapture& log) {
  for (const testing::LogEntry& entry : log.entries()) {
    EXPECT_TRUE(entry.source.starts_with("src/settings/store.cpp:")) << entry.source;
  }
}

// What a load returns for a file that sets nothing. Loading replaces the format's name with the
// unit itself, so the default "tab1" becomes one tab character here. A plain Settings{} would not
// compare equal to a loaded one.
Settings loaded_defaults() {
  Settings settings;
  settings.tabulation_format = "\t";
  return settings;
}

// Taken from the writer itself, so the first-run tests compare with whatever it makes of the
// defaults. It holds the format's name, not the expanded unit.
const std::string default_text = settings_to_json(Settings{});

// After a leading "tab" or "space", which may repeat, the rest is a count only if all of it is a
// number, with an optional plus sign. Any other rest means one: "tabtab3" gives three tabs, while
// "spaces2" leaves "s2" and gives one space. A count of zero is accepted and gives an empty unit.
TEST(TabulationFormat, UnitOfEachForm) {
  struct Case {
    std::string value;
    std::string unit;
    bool logged;
  };
  // Only a value with a wrong start or a count beyond the limit is logged, and both give one tab,
  // even when the value asked for spaces. Matching is case-sensitive and does not skip a leading
  // space.
  const std::vector<Case> cases = {
      {"tab", "\t", false},
      {"tab1", "\t", false},
      {"tab2", "\t\t", false},
      {"space4", "    ", false},
      {"space", " ", false},
      {"tab+3", "\t\t\t", false},
      {"tab-1", "\t", false},
      {"tabs", "\t", false},
      {"tab0", "", false},
      {"spaces2", " ", false},
      {"tabtab3", "\t\t\t", false},
      {"space+", " ", false},
      {"tab 2", "\t", false},
      {"Tab2", "\t", true},
      {"ta", "\t", true},
      {"", "\t", true},
      {" tab2", "\t", true},
      // Too large for 64 bits: not a count, so one.
      {"tab99999999999999999999", "\t", false},
      {"tab18446744073709551616", "\t", false},
      // Fits in 64 bits but is beyond the longest unit we make.
      {"tab18446744073709551615", "\t", true},
      {"space1000001", "\t", true},
  };
  for (const Case& c : cases) {
    // A fresh log for each row, because messages() returns the whole log and would otherwise
    // include the lines of earlier rows.
    LogCapture log;
    EXPECT_EQ(parse_tabulation_format(c.value), c.unit) << c.value;
    // For the empty value the message ends in the space after the colon. LogCapture removes only a
    // final line feed, so that space takes part in the comparison.
    const std::vector<std::string> expected_log =
        c.logged ? std::vector<std::string>{"Unsupported tabulation format : " + c.value}
                 : std::vector<std::string>{};
    EXPECT_EQ(log.messages(), expected_log) << c.value;
    expect_sources_in_settings(log);
  }
  // The longest unit that is accepted; the table above has the first count past it, 1000001, which
  // falls back to a tab.
  EXPECT_EQ(parse_tabulation_format("space1000000"), std::string(1000000, ' '));
}

TEST(QuotedPath, EscapesOnlyWhatDoesNotShow) {
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/a b/é😀.json", "\"/tmp/a b/é😀.json\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("t\tr\rn\n0") + '\0' + "x", R"("t\tr\rn\n0\0x")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x85|\xE2\x80\xAE|\xE2\x80\xA8|\xEF\xBB\xBF", R"("\u{85}|\u{202e}|\u{2028}|\u{feff}")"},
      {"bad\xFF\xC3(", R"("bad\x{ff}\x{c3}(")"},
      {"", "\"\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(quoted_path(path), quoted) << path;
}

// A folder gets "settings.json" appended, and the result is the path really written. Any other
// path is taken as the file itself, whatever its name.
TEST(WriteSettings, WritesTheTextIntoAFolderOrAtThePath) {
  TempDir dir;
  Settings settings;
  settings.database = "mysql";
  const common::Result<std::string> into_folder = write_settings(dir.path(), settings);
  ASSERT_TRUE(into_folder.has_value()) << into_folder.error();
  EXPECT_EQ(into_folder.value(), (dir / "settings.json").string());
  EXPECT_EQ(read_text(dir / "settings.json"), settings_to_json(settings));

  const common::Result<std::string> at_path = write_settings(dir / "other.json", settings);
  ASSERT_TRUE(at_path.has_value()) << at_path.error();
  EXPECT_EQ(read_text(dir / "other.json"), settings_to_json(settings));

  // Missing parent folders are not created at this level; SavedSettings::main does that for a
  // requested folder. The error is the system's text alone, without the path.
  const common::Result<std::string> missing_parent =
      write_settings(dir / "no" / "s.json", settings);
  ASSERT_FALSE(missing_parent.has_value());
  EXPECT_EQ(missing_parent.error(), "No such file or directory (os error 2)");
}

// The folder stays writable and only the file refuses writes. Where just the write bits are
// removed, renaming a new file over the old one would still succeed, so the writer has to respect
// the file's own permissions and not only the folder's.
TEST(WriteSettings, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  write_text(file, "{\"database\":\"mine\"}");
  // Declared after the folder so that it is destroyed first: a file with the immutable flag cannot
  // be deleted until the flag is cleared.
  ReadOnlyFile read_only(file);
  // A privileged process ignores the write bits, and not every file system lets it set the
  // immutable flag. The write would then succeed and the test would prove nothing.
  if (!read_only.active()) GTEST_SKIP() << "cannot make a file refuse writes here";
  const common::Result<std::string> written = write_settings(file, Settings{});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), common::os_error_text(read_only.expected_errno()));
  EXPECT_EQ(read_text(file), "{\"database\":\"mine\"}");
}

// The log goes to a folder of its own inside LogCapture, so it adds no file next to the settings.
// file_ is built from dir_ and must stay declared after it.
class Load : public ::testing::Test {
 protected:
  TempDir dir_;
  LogCapture log_;
  fs::path file_ = dir_ / "settings.json";
};

// The default keyword set already has the clause keywords, so there is nothing to complete and no
// reason to write. The inode is compared as well as the text, because a file replaced by a copy
// with the same bytes would pass the text check alone.
TEST_F(Load, EmptyObjectGivesDefaultsAndLeavesTheFile) {
  write_text(file_, "{}");
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  const std::optional<SavedSettings> saved = SavedSettings::from(file_);
  ASSERT_TRUE(saved.has_value());
  testing::expect_same_settings(saved->settings, loaded_defaults());
  EXPECT_EQ(saved->settings_path, file_.string());
  EXPECT_EQ(read_text(file_), "{}");
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(Load, FolderMeansItsSettingsFile) {
  write_text(file_, R"({"database":"mysql"})");
  const std::optional<SavedSettings> saved = SavedSettings::from(dir_.path());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->settings.database, "mysql");
  EXPECT_EQ(saved->settings_path, file_.string());
}

// Supported names are matched with their exact case: "upper" loads and "Upper" is refused. Nothing
// has to be added for "upper", so the file keeps its short form.
TEST_F(Load, KeywordsCaseIsKeptOrRefused) {
  write_text(file_, R"({"keywords_case":"upper"})");
  std::optional<SavedSettings> saved = SavedSettings::from(file_);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->settings.keywords_case, "upper");
  EXPECT_EQ(read_text(file_), R"({"keywords_case":"upper"})");

  // The unsupported format is logged before the case fails the load.
  write_text(file_, R"({"keywords_case":"Upper","tabulation_format":"ta"})");
  saved = SavedSettings::from(file_);
  EXPECT_FALSE(saved.has_value());
  // Both loads share this log, so the exact list also shows that the first load logged nothing.
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Unsupported tabulation format : ta",
                                                       "Unsupported case : 'Upper'"}));
  expect_sources_in_settings(log_);
}

// The lower-case forms are added beside the upper-case ones, not in their place, so three keywords
// become six. The added keywords are what makes the load write the file back.
TEST_F(Load, LowerCaseAddsItsClauseKeywordsAndRewritesTheFile) {
  write_text(file_, R"({"keywords_case":"lowercase","tabulation_format":"space2",)"
                    R"("linebreak_after_keywords":["SELECT","FROM","WHERE"]})");
  const std::optional<SavedSettings> saved = SavedSettings::from(file_);
  ASSERT_TRUE(saved.has_value());
  const KeywordSet six = {"SELECT", "FROM", "WHERE", "select", "from", "where"};
  EXPECT_EQ(saved->settings.linebreak_after_keywords, six);
  EXPECT_EQ(saved->settings.tabulation_format, "  ");

  Settings expected = saved->settings;
  // In memory the format is the expanded unit, two spaces, but the file must keep the name
  // "space2". Written back as spaces, it would be an unsupported format at the next load.
  expected.tabulation_format = "space2";
  const common::Result<Settings> rewritten = settings_from_json(read_text(file_));
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
  testing::expect_same_settings(rewritten.value(), expected);
  // The writer's one line.
  EXPECT_EQ(read_text(file_).find('\n'), std::string::npos);
  // Members that were absent from the file, such as the database, are written with their defaults.
  // "lowercase" is written as it was given and not turned into "lower".
  EXPECT_TRUE(read_text(file_).starts_with(
      R"({"database":"generic","keywords_case":"lowercase",)"
      R"("tabulation_format":"space2","linebreak_after_comma":true,)"));
  EXPECT_TRUE(log_.messages().empty());
}

// A rewrite for added clause keywords keeps the opt-in members the file had,
// after the fourteen, and drops every other unknown member as before.
TEST_F(Load, RewriteKeepsTheOptInMembers) {
  struct Case {
    const char* given;
    const char* kept;
  };
  // The output order is fixed and does not follow the input: the third row gives keep_blank_lines
  // first and gets it back last. What counts is that the member was present, not its value, so a
  // member given as false is kept too. A row with nothing to keep ends in the closing brace alone.
  const Case cases[] = {
      {R"("keep_blank_lines":true,"x":[1])", R"(,"keep_blank_lines":true})"},
      {R"("stable_indentation":false)", R"(,"stable_indentation":false})"},
      {R"("keep_blank_lines":false,"stable_indentation":true)",
       R"(,"stable_indentation":true,"keep_blank_lines":false})"},
      {R"("line_length":120,"keep_blank_lines":true)",
       R"(,"keep_blank_lines":true,"line_length":120})"},
      {R"("x":true)", "}"},
      {R"("databases":{"a/":"mysql"},"x":1,"exclude":["b"],"keep_blank_lines":true)",
       R"(,"keep_blank_lines":true,"exclude":["b"],"databases":{"a/":"mysql"}})"},
      {R"("force_exclude":false,"respect_gitignore":true)",
       R"(,"respect_gitignore":true,"force_exclude":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // "lower" forces the rewrite, as the default set lacks the lower-case clause keywords. Without
    // it the file would stay as it was and the checks below would look at the input.
    write_text(file_, std::string(R"({"keywords_case":"lower",)") + c.given + "}");
    const std::optional<SavedSettings> saved = SavedSettings::from(file_);
    ASSERT_TRUE(saved.has_value());
    const std::string rewritten = read_text(file_);
    // indentation_clauses is the last of the fourteen, so matching from it to the end of the text
    // shows both the place of the kept members and that nothing follows them.
    EXPECT_TRUE(rewritten.ends_with(std::string("\"indentation_clauses\":true") + c.kept))
        << rewritten;
    // Searched with its quotes, so that the x in "exclude" does not match.
    EXPECT_EQ(rewritten.find("\"x\""), std::string::npos) << rewritten;
    const common::Result<Settings> back = settings_from_json(rewritten);
    ASSERT_TRUE(back.has_value()) << back.error();
    Settings expected = saved->settings;
    // The rows give no format, so the file gets the default name, while the loaded settings hold
    // the tab it stands for.
    expected.tabulation_format = "tab1";
    testing::expect_same_settings(back.value(), expected);
  }
  EXPECT_TRUE(log_.messages().empty());
}

// The clause keywords are added only while indentation_clauses is on. With it off, even an empty
// set is left alone and no rewrite happens.
TEST_F(Load, ClausesOffKeepTheSetAsRead) {
  write_text(file_, R"({"indentation_clauses":false,"linebreak_after_keywords":[]})");
  const std::optional<SavedSettings> saved = SavedSettings::from(file_);
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->settings.linebreak_after_keywords.empty());
  EXPECT_EQ(read_text(file_), R"({"indentation_clauses":false,"linebreak_after_keywords":[]})");
}

// The set lacks the clause keywords and indentation_clauses is on by default, so this load has to
// write. A failed write fails the whole load; the completed settings are not returned from memory
// alone.
TEST_F(Load, ReadOnlyFileThatNeedsTheRewriteFails) {
  const std::string text = R"({"linebreak_after_keywords":["JOIN"]})";
  write_text(file_, text);
  ReadOnlyFile read_only(file_);
  if (!read_only.active()) GTEST_SKIP() << "cannot make a file refuse writes here";
  EXPECT_FALSE(SavedSettings::from(file_).has_value());
  // Unlike a failed read, a failed rewrite is logged together with the settings path.
  EXPECT_EQ(log_.messages(),
            std::vector<std::string>{common::os_error_text(read_only.expected_errno()) +
                                     " - settings path : " + file_.string()});
  EXPECT_EQ(read_text(file_), text);
  expect_sources_in_settings(log_);
}

TEST_F(Load, UnreadableFilesLogTheirCause) {
  struct Case {
    std::string name;
    std::string content;  // empty name: no file at all
    std::string message;
  };
  // Columns count from 1 and name the last character read: in {"database":5} the brace, the ten
  // characters of the quoted name and the colon take 12, so the 5 is column 13. An empty file has
  // read nothing and reports column 0.
  const std::vector<Case> cases = {
      {"", "", "No such file or directory (os error 2)"},
      {"bad_utf8.json", "{\"database\":\"\xff\"}", "stream did not contain valid UTF-8"},
      {"empty.json", "", "EOF while parsing a value at line 1 column 0"},
      {"number.json", R"({"database":5})",
       "invalid type: integer `5`, expected a string at line 1 column 13"},
  };
  for (const Case& c : cases) {
    // Nested inside the fixture's log_: it takes over PELLWICK_DIR for this row and puts the
    // fixture's value back when the row ends.
    LogCapture log;
    const fs::path path = dir_ / (c.name.empty() ? "missing.json" : c.name);
    if (!c.name.empty()) write_text(path, c.content);
    EXPECT_FALSE(SavedSettings::from(path).has_value()) << c.name;
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.message}) << c.name;
    expect_sources_in_settings(log);
  }
}

// SavedSettings::main and init in a temporary current directory.
class Location : public ::testing::Test {
 protected:
  // The order matters on the way out: members are destroyed in reverse, so the old current
  // directory is restored before the temporary folder goes.
  TempDir dir_;
  ScopedCurrentDir cwd_{dir_.path()};
  LogCapture log_;
  // Asked from the system rather than taken from dir_, because the system returns the path with
  // links resolved, and the two can differ when the temporary folder is reached through a link.
  fs::path cwd() const { return fs::current_path(); }
};

// Without a request the settings live in "quorlin" under the current directory and the path shown
// is absolute. The file gets the format's name while the returned settings hold the unit, hence
// the two different expected values.
TEST_F(Location, FirstRunCreatesTheFolderAndTheDefaultFile) {
  const SavedSettings saved = SavedSettings::main(std::nullopt);
  const fs::path file = cwd() / "quorlin" / "settings.json";
  EXPECT_EQ(saved.settings_path, file.string());
  EXPECT_EQ(read_text(file), default_text);
  testing::expect_same_settings(saved.settings, loaded_defaults());
  EXPECT_TRUE(log_.messages().empty());

  // The next run loads what is there.
  write_text(file, R"({"database":"snowflake"})");
  const SavedSettings again = SavedSettings::main(std::nullopt);
  EXPECT_EQ(again.settings.database, "snowflake");
  EXPECT_EQ(again.settings_path, file.string());
}

// A requested path that does not exist is taken as a folder. It is shown as it was given, so a
// relative request stays relative.
TEST_F(Location, RequestedFolderIsCreatedWithItsParents) {
  const SavedSettings saved = SavedSettings::main("a/b/c");
  EXPECT_EQ(saved.settings_path, "a/b/c/settings.json");
  EXPECT_EQ(read_text(cwd() / "a/b/c/settings.json"), default_text);
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(Location, RequestedExistingFolderIsLoaded) {
  fs::create_directory("conf");
  write_text("conf/settings.json", R"({"database":"mysql"})");
  const SavedSettings saved = SavedSettings::main("conf");
  EXPECT_EQ(saved.settings.database, "mysql");
  EXPECT_EQ(saved.settings_path, "conf/settings.json");
}

// With "lower" and an empty set only the three lower-case keywords are added. The completed text
// goes back to the requested file itself, and no settings.json appears beside it.
TEST_F(Location, RequestedFileOfAnyNameIsLoadedAndCompleted) {
  write_text("my.conf", R"({"keywords_case":"lower","linebreak_after_keywords":[]})");
  const SavedSettings saved = SavedSettings::main("my.conf");
  EXPECT_EQ(saved.settings_path, "my.conf");
  EXPECT_EQ(saved.settings.linebreak_after_keywords, (KeywordSet{"select", "from", "where"}));
  const common::Result<Settings> rewritten = settings_from_json(read_text("my.conf"));
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
  EXPECT_EQ(rewritten->linebreak_after_keywords, (KeywordSet{"select", "from", "where"}));
  EXPECT_FALSE(fs::exists("settings.json"));
}

// The cause is logged first, then a line naming the path in its quoted form. The text {"database":
// is 12 characters long and ends where a value is due, hence column 12. The defaults are used, but
// the broken file is left as it is.
TEST_F(Location, InvalidRequestedFileFallsBack) {
  write_text("bad \"one\".json", "{\"database\":");
  const SavedSettings saved = SavedSettings::main("bad \"one\".json");
  EXPECT_EQ(saved.settings_path, R"(Invalid : "bad \"one\".json")");
  testing::expect_same_settings(saved.settings, loaded_defaults());
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{
                "EOF while parsing a value at line 1 column 12",
                R"(Errors detected while try to load the settings file : "bad \"one\".json")"}));
  expect_sources_in_settings(log_);
  EXPECT_EQ(read_text("bad \"one\".json"), "{\"database\":");
}

TEST_F(Location, LoadedFlagIsSetByTheLoadNotByThePathShown) {
  fs::create_directory("conf");
  write_text("conf/settings.json", R"({"database":"mysql"})");
  write_text("bad.json", "{");
  write_text("quorlin", "a plain file where the default folder goes");
  // The rows run in order in one folder, and the third depends on the second: main creates the
  // folder "Invalid : conf" with its default file, and the third row then loads that file by its
  // path. Run alone, the third row would have main create a folder under that name.
  struct Case {
    std::optional<std::string> requested;
    bool loaded;
    std::string path;  // as shown
  } cases[] = {
      {"conf", true, "conf/settings.json"},
      // A folder whose name reads like the marker of refused settings.
      {"Invalid : conf", true, "Invalid : conf/settings.json"},
      {"Invalid : conf/settings.json", true, "Invalid : conf/settings.json"},
      {"bad.json", false, R"(Invalid : "bad.json")"},
      {std::nullopt, false, "Invalid : " + quoted_path(cwd().string())},
  };
  for (const Case& c : cases) {
    const SavedSettings saved = SavedSettings::main(c.requested);
    EXPECT_EQ(saved.loaded, c.loaded) << c.path;
    EXPECT_EQ(saved.settings_path, c.path);
  }
}

TEST_F(Location, PlainFileNamedQuorlinIsNeverReplaced) {
  write_text("quorlin", "my notes");
  const SavedSettings saved = SavedSettings::main(std::nullopt);
  EXPECT_EQ(read_text("quorlin"), "my notes");
  // Without a request the path shown is the current directory, not the "quorlin" entry that caused
  // the failure.
  EXPECT_EQ(saved.settings_path, "Invalid : " + quoted_path(cwd().string()));
  testing::expect_same_settings(saved.settings, loaded_defaults());
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{"Not a directory (os error 20)",
                                      "Errors detected while try to init the settings folder : " +
                                          quoted_path(cwd().string())}));
  expect_sources_in_settings(log_);
}

// Links are refused at each place where a file is found rather than named: the default folder, the
// file in it, and the file in a requested folder. A path to a file that the user names directly is
// followed.
TEST_F(Location, FoundFilesAreNeverUsedThroughALink) {
  const std::string link_text(common::failure_text(common::Failure::own_file_is_link));
  struct Case {
    std::string link;    // made in the current folder
    std::string target;  // under "out"
    std::optional<std::string> requested;
    std::string found;  // the link as the log names it, relative to the current folder
  };
  const std::vector<Case> cases = {
      {"quorlin", "", std::nullopt, "quorlin"},
      {"quorlin/settings.json", "conf.json", std::nullopt, "quorlin/settings.json"},
      {"conf/settings.json", "conf.json", "conf", "conf/settings.json"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScopedCurrentDir cwd(dir.path());
    LogCapture log;
    fs::create_directories("out");
    // "lower" would force a rewrite and "mine" would be dropped by it, so a load that went through
    // the link would change this text.
    write_text("out/conf.json", R"({"keywords_case":"lower","mine":1})");
    fs::create_directories(fs::path(c.link).parent_path().empty() ? "."
                                                                  : fs::path(c.link).parent_path());
    fs::create_symlink(fs::current_path() / "out" / c.target, c.link);
    // Names are absolute for the default location and stay relative for a requested one, since
    // joining onto an empty path adds nothing.
    const fs::path found = (c.requested ? fs::path() : fs::current_path()) / c.found;
    // In the first row the link is the folder itself, so the file looked for is one level below
    // it, while the log names the link.
    EXPECT_EQ(found_settings_file(c.requested), c.target.empty() ? found / "settings.json" : found)
        << c.link;

    const SavedSettings saved = SavedSettings::main(c.requested);
    EXPECT_TRUE(saved.settings_path.starts_with("Invalid : ")) << c.link;
    ASSERT_FALSE(log.messages().empty()) << c.link;
    EXPECT_EQ(log.messages().front(), link_text + " : " + found.string()) << c.link;
    EXPECT_EQ(read_text("out/conf.json"), R"({"keywords_case":"lower","mine":1})") << c.link;
    // Catches a default settings file, or any other file, created in the target folder through the
    // link.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("out")) names.push_back(entry.path().string());
    EXPECT_EQ(names, std::vector<std::string>{"out/conf.json"}) << c.link;
    // A file the user names is followed.
    EXPECT_EQ(found_settings_file("out/conf.json"), std::nullopt);
  }
}

// "file" is a plain file, so the system refuses to make anything below it. The request is shown
// quoted after the marker, and the file in the way keeps its text.
TEST_F(Location, RequestedFolderBelowAFileCannotBeCreated) {
  write_text("file", "keep");
  const SavedSettings saved = SavedSettings::main("file/sub");
  EXPECT_EQ(saved.settings_path, R"(Invalid : "file/sub")");
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{
                // The message's own line feed and tab, escaped in the log.
                "Failed to create the directory : \"file/sub\"\\n\\tNot a directory (os error 20)",
                R"(Errors detected while try to init the settings folder : "file/sub")"}));
  expect_sources_in_settings(log_);
  EXPECT_EQ(read_text("file"), "keep");
}

TEST_F(Location, UnwritableCurrentDirectoryFallsBack) {
  // Destroyed before the fixture's members, so the folder is writable again when it is cleaned up.
  // The log is in another folder and can still be written.
  ReadOnlyFile read_only(cwd());
  if (!read_only.active()) GTEST_SKIP() << "cannot make a folder refuse writes here";
  const SavedSettings saved = SavedSettings::main(std::nullopt);
  EXPECT_FALSE(fs::exists("quorlin"));
  EXPECT_EQ(saved.settings_path, "Invalid : " + quoted_path(cwd().string()));
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{common::os_error_text(read_only.expected_errno()),
                                      "Errors detected while try to init the settings folder : " +
                                          quoted_path(cwd().string())}));
}

// The default file is written only where there is none. A file that exists but is refused, here
// for its case name, is kept, and the failure is reported against the current directory.
TEST_F(Location, ExistingBadSettingsFileInTheFolderIsNotReplaced) {
  fs::create_directory("quorlin");
  write_text("quorlin/settings.json", "{\"keywords_case\":\"title\"}");
  const SavedSettings saved = SavedSettings::main(std::nullopt);
  EXPECT_EQ(saved.settings_path, "Invalid : " + quoted_path(cwd().string()));
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{"Unsupported case : 'title'",
                                      "Errors detected while try to init the settings folder : " +
                                          quoted_path(cwd().string())}));
  EXPECT_EQ(read_text("quorlin/settings.json"), "{\"keywords_case\":\"title\"}");
}

class Gitignore : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedCurrentDir cwd_{dir_.path()};
  LogCapture log_;
};

// An existing folder gets a .gitignore inside it; a path that does not exist becomes the file
// itself. The content is the star alone, with no line feed.
TEST_F(Gitignore, WritesAStarIntoAFolderOrAtANewPath) {
  fs::create_directory("logs");
  ASSERT_TRUE(write_gitignore("logs", FolderOwner::quorlin).has_value());
  EXPECT_EQ(read_text("logs/.gitignore"), "*");

  ASSERT_TRUE(write_gitignore("ignore-me", FolderOwner::quorlin).has_value());
  EXPECT_EQ(read_text("ignore-me"), "*");
}

// The error quotes the path as given and also carries the error number, so a caller can tell the
// cause without reading the text.
TEST_F(Gitignore, MissingParentGivesTheErrorWithThePathAsGiven) {
  const common::Status status = write_gitignore("no/such/.gitignore", FolderOwner::quorlin);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(
      status.error(),
      R"(No such file or directory (os error 2) when try to create/open the file "no/such/.gitignore")");
  EXPECT_EQ(status.error_number(), ENOENT);
}

TEST_F(Gitignore, WritesOnlyIntoQuorlinsOwnFolders) {
  struct Case {
    FolderOwner owner;
    std::string folder;    // made under the temporary current directory
    std::string argument;  // what write_gitignore is given
    std::string file;      // the file looked at afterwards
    // nullopt means there is no file, which differs from an empty string: that is an empty file,
    // and it must still be there and empty afterwards.
    std::optional<std::string> before;
    std::optional<std::string> after;
    bool logged;  // the "no .gitignore" line
  };
  const std::string user_line =
      " is not one that quorlin created, so no .gitignore was written into it";
  // In quorlin's own folder an existing .gitignore is overwritten, but an existing file of another
  // name, as in the q3 row, is not. In a user's folder nothing is written, and the line is logged
  // unless the file already holds the star. The owner decides and not the name: x/quorlin counts
  // as the user's.
  const std::vector<Case> cases = {
      {FolderOwner::quorlin, "quorlin", "quorlin", "quorlin/.gitignore", "build/\n", "*", false},
      {FolderOwner::quorlin, "made", "made/", "made/.gitignore", std::nullopt, "*", false},
      {FolderOwner::quorlin, "q2", "q2/.gitignore", "q2/.gitignore", "*", "*", false},
      {FolderOwner::quorlin, "q3", "q3/settings.json", "q3/settings.json", "{}", "{}", false},
      {FolderOwner::user, "project", "project", "project/.gitignore", "build/\n*.o\n",
       "build/\n*.o\n", true},
      {FolderOwner::user, "config", "config", "config/.gitignore", std::nullopt, std::nullopt,
       true},
      {FolderOwner::user, "x/quorlin", "x/quorlin", "x/quorlin/.gitignore", "", "", true},
      {FolderOwner::user, "ours", "ours", "ours/.gitignore", "*", "*", false},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.folder);
    if (c.before) write_text(c.file, *c.before);
    // The log is shared by all rows, so each row checks how many lines it added.
    const std::size_t lines = log_.messages().size();
    const common::Status status = write_gitignore(c.argument, c.owner);
    EXPECT_TRUE(status.has_value()) << c.argument << ": " << (status ? "" : status.error());
    if (c.after) {
      EXPECT_EQ(read_text(c.file), *c.after) << c.argument;
    } else {
      EXPECT_FALSE(fs::exists(c.file)) << c.argument;
    }
    const std::vector<std::string> messages = log_.messages();
    // Stops the test on a mismatch, since back() below needs at least one message.
    ASSERT_EQ(messages.size(), lines + (c.logged ? 1 : 0)) << c.argument;
    if (c.logged) {
      EXPECT_EQ(messages.back(), "The folder " + c.argument + user_line);
    }
  }
  // The current directory is a user's folder like any other.
  ASSERT_TRUE(write_gitignore(".", FolderOwner::user).has_value());
  EXPECT_FALSE(fs::exists(".gitignore"));
  EXPECT_EQ(log_.messages().back(), "The folder ." + user_line);
}

TEST_F(Gitignore, ALinkIsNeverWrittenThrough) {
  // A link is the user's doing, even inside quorlin's folder: what it leads
  // to is not overwritten.
  fs::create_directory("project");
  write_text("project/.gitignore", "build/\n");
  fs::create_directory_symlink(fs::current_path() / "project", "linked");
  fs::create_directory("quorlin4");
  // A relative target is resolved from the folder that holds the link, so this leads from quorlin4
  // to project/.gitignore.
  fs::create_symlink("../project/.gitignore", "quorlin4/.gitignore");
  // Passing over a link counts as success, not as an error, so the untouched target is the only
  // sign that nothing was written.
  ASSERT_TRUE(write_gitignore("quorlin4", FolderOwner::quorlin).has_value());
  EXPECT_EQ(read_text("project/.gitignore"), "build/\n");
  ASSERT_TRUE(write_gitignore("linked", FolderOwner::user).has_value());
  EXPECT_EQ(read_text("project/.gitignore"), "build/\n");
}

}  // namespace
}  // namespace quorlin::settings
