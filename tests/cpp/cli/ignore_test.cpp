// The .gitignore matcher: globs and lines on their own, then the whole
// decision against `git check-ignore` itself over generated trees.
#include "src/cli/ignore.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quorlin::cli::ignore {
namespace {

namespace fs = std::filesystem;

TEST(Wildmatch, GlobsWithSlashesSignificant) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"*", "abc", true},
      {"*", "a/b", false},
      {"*.sql", ".sql", true},
      {"a*/b", "axx/b", true},
      {"a*/b", "a/x/b", false},
      {"*/b", "a/b", true},
      {"**", "a/b/c", true},
      {"**/c", "c", true},
      {"**/c", "a/b/c", true},
      {"a/**/c", "a/c", true},
      {"a/**/c", "a/x/y/c", true},
      {"a/**/c", "a/xc", false},
      {"a/**", "a/x/y", true},
      {"a/**", "a", false},
      {"a**b", "axxb", true},
      {"a**b", "ax/xb", false},  // "**" not between slashes is one "*"
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"a[/]b", "a/b", false},
      {"[[:digit:]]", "7", true},
      {"[[:alpha:][:digit:]]", "_", false},
      {"[[:upper:]]x", "Qx", true},
      {"[[:bogus:]]", "b", false},  // an unknown class matches nothing
      {"[abc", "a", false},         // so does an unclosed bracket
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\[a]", "[a]", true},
      {"a\\", "a", false},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybz/c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildmatch(c.pattern, c.text), c.match) << c.pattern << " against " << c.text;
  }
}

TEST(ReadPattern, LinesBecomePatternsAsGitReadsThem) {
  struct Case {
    const char* line;
    const char* glob;  // nullptr: no pattern
    bool negated, folder_only, name_only;
  };
  const Case cases[] = {
      {"# comment", nullptr, false, false, false},
      {"", nullptr, false, false, false},
      {"   ", nullptr, false, false, false},
      {"!", nullptr, false, false, false},
      {"/", nullptr, false, false, false},
      {"\\#x", "\\#x", false, false, true},
      {"\\!x", "\\!x", false, false, true},
      {"!x/", "x", true, true, true},
      {"x  ", "x", false, false, true},
      {"x\\ ", "x\\ ", false, false, true},
      {"x\\  ", "x\\ ", false, false, true},
      {"x \\ ", "x \\ ", false, false, true},
      {"/a", "/a", false, false, false},
      {"a/b/", "a/b", false, true, false},
      {"**/a", "**/a", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<Pattern> pattern = read_pattern(c.line);
    if (c.glob == nullptr) {
      EXPECT_FALSE(pattern.has_value());
      continue;
    }
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->glob, c.glob);
    EXPECT_EQ(pattern->negated, c.negated);
    EXPECT_EQ(pattern->folder_only, c.folder_only);
    EXPECT_EQ(pattern->name_only, c.name_only);
  }
}

TEST(Decide, LastMatchWinsAndFoldersAboveCannotBeUndone) {
  const PatternList list =
      read_patterns("\xEF\xBB\xBF*.tmp\r\n!keep.tmp\nbuild/\n!build/x.sql\n/top.sql\n", "");
  struct Case {
    const char* path;
    bool is_folder;
    bool excluded;
  };
  const Case cases[] = {
      {"a.tmp", false, true},
      {"d/a.tmp", false, true},
      {"d/keep.tmp", false, false},
      {"build", true, true},
      {"build", false, false},       // a file named build: the pattern
                                     // wants a folder
      {"build/x.sql", false, true},  // its folder is left out, so it is too
      {"d/build/y.sql", false, true},
      {"top.sql", false, true},
      {"d/top.sql", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(excludes(list, c.path, c.is_folder), c.excluded) << c.path;
  }
}

// ---- Against git itself ----------------------------------------------------

// Runs a shell command; its standard output, or nullopt when it could not run.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return out;
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  out += path.native();
  out += '\'';
  return out;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A tree of folders and files and the ignore files of a repository, made at
// random from pieces chosen to meet git's corner cases.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  // Names of the tree: plain, with dots, with characters that are special
  // in patterns, with spaces.
  std::string name() {
    static const char* const names[] = {
        "a",  "b",   "ab", "abc", "a.sql", "b.sql", "x.tmp", "build", "Build",   "[a]", "#c",
        "!n", "a b", "a ", "s*",  "q?",    "lib",   "c",     "d.sql", "back\\s", "_9",  "-z"};
    return names[pick(std::size(names))];
  }

  // One line of an ignore file.
  std::string line(const std::vector<std::string>& paths) {
    static const char* const globs[] = {
        "*",    "?",    "**",   "a*",   "*.sql",         "[a-c]",       "[!a]*", "[[:alpha:]]",
        "[]a]", "\\*",  "\\#c", "\\!n", "a\\ b",         "*b",          "[^ab]", "?.sql",
        "b*d",  "[a-]", "**b",  "s\\*", "[[:digit:]_]9", "[[:bogus:]]", "[ab",   "back\\\\s"};
    std::string out;
    const unsigned kind = pick(10);
    if (kind == 0) return "# " + name();
    if (kind == 1 && !paths.empty()) {
      // A path of the tree as it is, maybe anchored.
      out = paths[pick(paths.size())];
      if (pick(2) == 0) out = "/" + out;
    } else {
      const unsigned parts = 1 + pick(3);
      if (pick(3) == 0) out += "/";
      for (unsigned i = 0; i < parts; ++i) {
        if (i != 0) out += "/";
        out += pick(2) == 0 ? name() : globs[pick(std::size(globs))];
      }
    }
    if (pick(4) == 0) out = "!" + out;
    if (pick(4) == 0) out += "/";
    switch (pick(8)) {
      case 0:
        out += "  ";
        break;
      case 1:
        out += "\\ ";
        break;
      case 2:
        out += "\r";
        break;
      default:
        break;
    }
    return out;
  }

  std::string lines(const std::vector<std::string>& paths) {
    std::string text;
    const unsigned count = 1 + pick(5);
    for (unsigned i = 0; i < count; ++i) text += line(paths) + "\n";
    return text;
  }

  unsigned pick(std::size_t n) { return static_cast<unsigned>(random_() % n); }

 private:
  std::mt19937 random_;
};

class AgainstGit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!run("git --version")) GTEST_SKIP() << "git is not installed";
    char pattern[] = "/tmp/quorlin_ignore_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    // Neither git nor the matcher may read this user's own configuration.
    ::setenv("HOME", (scratch_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch_ / "xdg").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("GIT_CONFIG_GLOBAL");
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    if (saved_xdg_) {
      ::setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code error;
    if (!scratch_.empty()) fs::remove_all(scratch_, error);
  }

  static std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  }

  std::optional<std::string> saved_home_ = environment("HOME");
  std::optional<std::string> saved_xdg_ = environment("XDG_CONFIG_HOME");
  fs::path scratch_;
};

// Seeded trees and ignore files at every level, .git/info/exclude and the
// global excludes file (by core.excludesFile or its default place): every
// path of the tree, folders included, is ignored exactly when git says so.
TEST_F(AgainstGit, EveryPathOfGeneratedTreesIsDecidedAsGitDecides) {
  constexpr unsigned cases = 300;
  std::size_t ignored_total = 0;
  std::size_t paths_total = 0;
  for (unsigned seed = 1; seed <= cases; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator generate(seed);
    // One repository serves every case: its work tree and info/exclude are
    // emptied before each.
    const fs::path top = scratch_ / "repo";
    if (seed == 1) {
      ASSERT_TRUE(run("git init -q " + quoted(top)).has_value());
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(top)) {
      if (entry.path().filename() != ".git") fs::remove_all(entry.path());
    }
    fs::remove(top / ".git/info/exclude");

    // The tree: up to three levels of folders, files in each.
    std::vector<std::string> paths;
    std::set<std::string> folders;
    std::set<std::string> files;
    const unsigned count = 6 + generate.pick(20);
    for (unsigned i = 0; i < count; ++i) {
      std::vector<std::string> above;
      std::string path;
      const unsigned depth = generate.pick(4);
      for (unsigned d = 0; d < depth; ++d) {
        path += generate.name();
        above.push_back(path);
        path += "/";
      }
      path += generate.name();
      const bool clash = folders.count(path) != 0 || files.count(path) != 0 ||
                         std::any_of(above.begin(), above.end(),
                                     [&](const std::string& f) { return files.count(f) != 0; });
      if (clash) continue;
      folders.insert(above.begin(), above.end());
      files.insert(path);
      write_file(top / path, "select 1;\n");
      paths.push_back(path);
    }
    paths.insert(paths.end(), folders.begin(), folders.end());

    // The ignore files.
    write_file(top / ".gitignore", generate.lines(paths));
    for (const std::string& folder : folders) {
      if (generate.pick(2) == 0) write_file(top / folder / ".gitignore", generate.lines(paths));
    }
    if (generate.pick(2) == 0) write_file(top / ".git/info/exclude", generate.lines(paths));
    fs::remove_all(scratch_ / "home");
    fs::remove_all(scratch_ / "xdg");
    switch (generate.pick(4)) {
      case 0:
        write_file(scratch_ / "xdg/git/ignore", generate.lines(paths));
        break;
      case 1:
        write_file(scratch_ / "home/.gitconfig",
                   "[user]\n\tname = x\n[core]\n\texcludesFile = \"~/global ignore\" ; note\n");
        write_file(scratch_ / "home/global ignore", generate.lines(paths));
        break;
      case 2:
        // A relative name is read from the top of the work tree.
        write_file(scratch_ / "xdg/git/config", "[core]\n\texcludesfile = .ignore-here\n");
        write_file(top / ".ignore-here", generate.lines(paths));
        break;
      default:
        break;
    }

    // git's answer for every path at once.
    std::string stdin_text;
    for (const std::string& path : paths) stdin_text += path + '\0';
    write_file(scratch_ / "paths", stdin_text);
    const std::optional<std::string> answer =
        run("cd " + quoted(top) + " && git check-ignore --no-index --stdin -z < " +
            quoted(scratch_ / "paths"));
    ASSERT_TRUE(answer.has_value());
    std::set<std::string> ignored_by_git;
    for (std::size_t at = 0; at < answer->size();) {
      const std::size_t end = answer->find('\0', at);
      ignored_by_git.insert(answer->substr(at, end - at));
      at = end + 1;
    }

    std::optional<GitIgnores> rules = GitIgnores::for_folder(top);
    ASSERT_TRUE(rules.has_value());
    for (const std::string& path : paths) {
      const bool is_folder = folders.count(path) != 0;
      EXPECT_EQ(rules->ignores_with_folders(path, is_folder), ignored_by_git.count(path) != 0)
          << path << (is_folder ? " (a folder)" : "") << "\n.gitignore:\n"
          << std::ifstream(top / ".gitignore").rdbuf();
    }
    ignored_total += ignored_by_git.size();
    paths_total += paths.size();
  }
  // The generator must give both answers often for the comparison to mean
  // anything.
  EXPECT_GT(ignored_total, paths_total / 10);
  EXPECT_LT(ignored_total, paths_total * 9 / 10);
}

// A linked work tree's `.git` is a file that names its git folder, whose
// info/exclude lives in the common folder of the main one; a folder outside
// any work tree has no rules at all.
TEST_F(AgainstGit, LinkedWorkTreeReadsTheCommonExcludeFile) {
  const fs::path main = scratch_ / "main";
  const fs::path linked = scratch_ / "linked";
  ASSERT_TRUE(run("git init -q " + quoted(main) + " && cd " + quoted(main) +
                  " && git -c user.name=q -c user.email=q@q commit -q --allow-empty -m x" +
                  " && git worktree add -q " + quoted(linked) + " 2>&1")
                  .has_value());
  ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
  write_file(main / ".git/info/exclude", "*.tmp.sql\n");
  write_file(linked / "sub/.gitignore", "!keep.tmp.sql\n");
  const char* const paths[] = {"a.tmp.sql", "sub/keep.tmp.sql", "sub/b.tmp.sql", "c.sql"};
  std::string stdin_text;
  for (const char* path : paths) {
    write_file(linked / path, "select 1;\n");
    stdin_text += std::string(path) + '\0';
  }
  write_file(scratch_ / "paths", stdin_text);
  const std::optional<std::string> answer =
      run("cd " + quoted(linked) + " && git check-ignore --no-index --stdin -z < " +
          quoted(scratch_ / "paths"));
  ASSERT_TRUE(answer.has_value());
  const std::string expected = std::string("a.tmp.sql") + '\0' + "sub/b.tmp.sql" + '\0';
  ASSERT_EQ(*answer, expected);  // what git says, so that the case means what it shows

  std::optional<GitIgnores> rules = GitIgnores::for_folder(linked / "sub");
  ASSERT_TRUE(rules.has_value());
  EXPECT_FALSE(rules->ignores("keep.tmp.sql", false));
  EXPECT_TRUE(rules->ignores("b.tmp.sql", false));
  EXPECT_TRUE(rules->ignores_with_folders("b.tmp.sql", false));
  EXPECT_FALSE(GitIgnores::for_folder(scratch_).has_value());
}

}  // namespace
}  // namespace quorlin::cli::ignore
