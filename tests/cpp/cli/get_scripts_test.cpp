// get_scripts on its own: the order of its result, which the end-to-end tests
// cannot see (files are reported in completion order), and what it logs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/cli/cli.h"
#include "tests/cpp/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class GetScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_ / "logs");
    ::setenv("PELLWICK_DIR", (root_ / "logs").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PELLWICK_DIR"); }
  void touch(const fs::path& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "select 1;";
  }
  std::string log_text() {
    std::ifstream in(root_ / "logs" / "logs.txt");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The entry names of a folder as the system lists them.
  std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }
  quorlin_test::TempDir dir_;
  const fs::path& root_ = dir_.path();
};

TEST_F(GetScripts, FollowsListingOrderAndPlacesSubfolderResultsWhereTheyAreMet) {
  for (const char* name : {"m.sql", "b.sql", "z.sql", "a/one.sql", "a/two.sql", "k/deep/x.sql",
                           "c.SQL", "d.sql.bak", "e.txt"}) {
    touch(name);
  }
  fs::create_directories(root_ / "q.sql");
  touch("q.sql/inside.sql");

  // The expected result, built from the system's own listing order.
  std::vector<fs::path> expected;
  const auto walk = [&](const auto& self, const fs::path& folder) -> void {
    for (const std::string& name : listing(folder)) {
      const fs::path path = folder / name;
      if (fs::is_directory(path)) {
        self(self, path);
      } else if (name.size() >= 4 && name.ends_with(".sql")) {
        expected.push_back(path);
      }
    }
  };
  walk(walk, root_);

  EXPECT_EQ(quorlin::cli::get_scripts(root_), expected);
  ASSERT_EQ(expected.size(), 7u);
  EXPECT_EQ(log_text(), "");
}

TEST_F(GetScripts, MissingFolderGivesNothingAndOneLogEntryNamingIt) {
  EXPECT_TRUE(quorlin::cli::get_scripts(root_ / "missing").empty());
  const std::string log = log_text();
  EXPECT_NE(log.find("] [ERROR] [src/cli/"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("] : No such file or directory (os error 2) with the folder : " +
                            (root_ / "missing").string() + "\n"))
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(GetScripts, KeepsTheFolderTextAsGiven) {
  touch("src/x.sql");
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  EXPECT_EQ(quorlin::cli::get_scripts("./src/"), std::vector<fs::path>{"./src/x.sql"});
  EXPECT_EQ(quorlin::cli::get_scripts("src"), std::vector<fs::path>{"src/x.sql"});
  ASSERT_EQ(::chdir("/"), 0);
}

// A repository is untrusted: its links are followed only where they stay
// inside the folder searched. The folder itself may be reached by a link.
TEST_F(GetScripts, FollowsOnlyTheLinksThatStayInside) {
  touch("tree/a.sql");
  touch("tree/sub/b.sql");
  touch("outside/secret.sql");
  const fs::path tree = root_ / "tree";
  fs::create_symlink("a.sql", tree / "same.sql");
  fs::create_symlink("sub", tree / "again");
  fs::create_symlink("../outside/secret.sql", tree / "evil.sql");
  fs::create_symlink(root_ / "outside", tree / "escape");
  fs::create_symlink("../../tree/../outside", tree / "sub" / "up");
  fs::create_symlink("missing.sql", tree / "dangling.sql");
  // Inside, but not scripts: a link named like one is not enough.
  fs::create_directories(tree / ".git");
  std::ofstream(tree / ".git" / "config") << "[http] extraheader = secret";
  std::ofstream(tree / "notes.sql.txt") << "x";
  fs::create_symlink("../.git/config", tree / "sub" / "x.sql");
  fs::create_symlink("notes.sql.txt", tree / "notes.sql");
  fs::create_symlink("same.sql", tree / "chained.sql");
  fs::create_symlink("notes.sql.txt", tree / "readme");  // no script either way: not logged
  fs::create_symlink("tree", root_ / "named");

  for (const fs::path& folder : {tree, root_ / "named"}) {
    SCOPED_TRACE(folder);
    fs::remove(root_ / "logs" / "logs.txt");
    std::vector<std::string> found;
    for (const fs::path& path : quorlin::cli::get_scripts(folder)) {
      std::string relative = path.lexically_relative(folder).string();
      // "sub" and "again" are one folder, searched once under either name.
      if (relative.starts_with("again/")) relative.replace(0, 5, "sub");
      found.push_back(relative);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"a.sql", "chained.sql", "dangling.sql", "same.sql",
                                               "sub/b.sql"}));

    const std::string log = log_text();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
    for (const char* link :
         {"/evil.sql leads outside the folder ", "/escape leads outside", "/up leads outside",
          "/x.sql leads to a file whose name does not end in .sql, so it was skipped",
          "/notes.sql leads to a file whose name does not end in .sql"}) {
      EXPECT_NE(log.find(link), std::string::npos) << log;
    }
  }
}

}  // namespace
