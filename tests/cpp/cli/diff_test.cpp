// The unified diff of --diff: its exact form on small cases, and, on random
// edits, that `patch` turns the old text into the new one with it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "src/cli/private.h"
#include "tests/cpp/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorlin::cli::detail::unified_diff;

struct Case {
  const char* name;
  std::string before;
  std::string after;
  std::string diff;  // without the two header lines
};

TEST(UnifiedDiff, ExactForm) {
  const Case cases[] = {
      {"equal texts give nothing", "a\nb\n", "a\nb\n", ""},
      {"one line changed", "a\nb\nc\n", "a\nB\nc\n", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"empty before: an empty range starts at 0", "", "x\n", "@@ -0,0 +1,1 @@\n+x\n"},
      {"a last line without a line end is marked", "a\nb", "a\nb\n",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"context is three lines", "1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\nX\n6\n7\n8\n",
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n"},
      {"changes six lines apart share a hunk", "a\n1\n2\n3\n4\n5\n6\nb\n",
       "A\n1\n2\n3\n4\n5\n6\nB\n", "@@ -1,8 +1,8 @@\n-a\n+A\n 1\n 2\n 3\n 4\n 5\n 6\n-b\n+B\n"},
      {"changes seven lines apart get two hunks", "a\n1\n2\n3\n4\n5\n6\n7\nb\n",
       "A\n1\n2\n3\n4\n5\n6\n7\nB\n",
       "@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-b\n+B\n"},
      {"an added line only: the old range starts at the line before it", "a\nb\n", "a\nx\nb\n",
       "@@ -1,2 +1,3 @@\n a\n+x\n b\n"},
  };
  for (const Case& c : cases) {
    const std::string header = c.diff.empty() ? "" : "--- p.sql\n+++ p.sql\n";
    EXPECT_EQ(unified_diff(c.before, c.after, "p.sql"), header + c.diff) << c.name;
  }
}

class PatchApplies : public ::testing::Test {
 protected:
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  quorlin_test::TempDir dir_;
  const fs::path& root_ = dir_.path();
};

// Texts made of few distinct lines, so that the matching has real choices,
// with the last line end sometimes missing.
std::string random_text(std::mt19937& random, int lines) {
  static const char* const words[] = {"a", "b", "SELECT", "", "\t1,", "FROM t"};
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += words[random() % 6];
    text += '\n';
  }
  if (!text.empty() && random() % 4 == 0) text.pop_back();
  return text;
}

TEST_F(PatchApplies, RandomEdits) {
  if (::system("patch --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "patch is not installed";
  std::mt19937 random(18);
  for (int round = 0; round < 150; ++round) {
    const std::string before = random_text(random, static_cast<int>(random() % 40));
    const std::string after = random_text(random, static_cast<int>(random() % 40));
    const std::string diff = unified_diff(before, after, "x.sql");
    if (before == after) {
      EXPECT_EQ(diff, "");
      continue;
    }
    write(root_ / "x.sql", before);
    write(root_ / "d.patch", diff);
    const std::string command =
        "cd '" + root_.string() + "' && patch -s -p0 --no-backup-if-mismatch < d.patch";
    ASSERT_EQ(::system(command.c_str()), 0) << "round " << round << "\n" << diff;
    ASSERT_EQ(read(root_ / "x.sql"), after) << "round " << round << "\n" << diff;
  }
}

// Past the most differences the matching looks for, the changed stretch is
// removed and added whole, between the common head and tail.
TEST_F(PatchApplies, TooManyDifferences) {
  if (::system("patch --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "patch is not installed";
  std::string before = "head\n";
  std::string after = "head\n";
  for (int i = 0; i < 3000; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  before += "tail\n";
  after += "tail\n";
  const std::string diff = unified_diff(before, after, "x.sql");
  EXPECT_EQ(diff.substr(0, 42), "--- x.sql\n+++ x.sql\n@@ -1,3002 +1,3002 @@\n");
  write(root_ / "x.sql", before);
  write(root_ / "d.patch", diff);
  const std::string command =
      "cd '" + root_.string() + "' && patch -s -p0 --no-backup-if-mismatch < d.patch";
  ASSERT_EQ(::system(command.c_str()), 0);
  EXPECT_EQ(read(root_ / "x.sql"), after);
}

}  // namespace
