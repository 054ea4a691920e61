// The unified diff of --diff: its exact form on small cases, its names, on
// random edits that it is a shortest one and that `patch` turns the old text
// into the new one with it, and on long and pathological texts that its
// hunks stay small.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "src/cli/private.h"
#include "tests/cpp/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorlin::cli::detail::diff_header_name;
using quorlin::cli::detail::path_from_start;
using quorlin::cli::detail::unified_diff;

// The lines a diff removes plus the lines it adds, and its hunks.
struct Counted {
  std::size_t changed = 0;
  std::size_t hunks = 0;
};

Counted count(const std::string& diff) {
  Counted counted;
  std::istringstream lines(diff);
  std::string line;
  for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
  }
  while (std::getline(lines, line)) {
    if (line.starts_with("@@")) ++counted.hunks;
    if (line.starts_with('+') || line.starts_with('-')) ++counted.changed;
  }
  return counted;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The fewest lines removed and added that turn `before` into `after`, by
// the longest common subsequence of their lines.
std::size_t fewest_changes(const std::string& before, const std::string& after) {
  const std::vector<std::string> a = lines_of(before), b = lines_of(after);
  std::vector<std::vector<std::size_t>> common(a.size() + 1,
                                               std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      common[i][j] = a[i - 1] == b[j - 1] ? common[i - 1][j - 1] + 1
                                          : std::max(common[i - 1][j], common[i][j - 1]);
    }
  }
  return a.size() + b.size() - 2 * common[a.size()][b.size()];
}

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

TEST(UnifiedDiff, HeaderNames) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"src/a_b-c.1.sql", "src/a_b-c.1.sql"},
      {"a b.sql", "\"a b.sql\""},
      {"a\tb.sql", "\"a\\011b.sql\""},
      {"a\nb.sql", "\"a\\012b.sql\""},
      {"a\"b.sql", "\"a\\\"b.sql\""},
      {"a\\b.sql", "\"a\\\\b.sql\""},
      {"\xff.sql", "\"\\377.sql\""},
      {"\xc3\xa9.sql", "\"\\303\\251.sql\""},
      {"e\x1b[1m\x7f.sql", "\"e\\033[1m\\177.sql\""},
      {"-", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(diff_header_name(c.path), c.name) << c.path;
  EXPECT_EQ(unified_diff("a\n", "b\n", "x y.sql").substr(0, 28),
            "--- \"x y.sql\"\n+++ \"x y.sql\"\n");
}

TEST(UnifiedDiff, PathsFromTheStartFolder) {
  const struct {
    const char* path;
    const char* start;
    const char* shown;
  } cases[] = {
      {"src/a.sql", "/srv/u/p", "src/a.sql"},
      {"./src/a.sql", "/srv/u/p", "src/a.sql"},
      {"src//./a.sql", "/srv/u/p", "src/a.sql"},
      {"../q/a.sql", "/srv/u/p", "../q/a.sql"},
      {"/srv/u/p/./src/a.sql", "/srv/u/p", "src/a.sql"},
      {"/srv/u/p/src/a.sql", "/srv/u/p", "src/a.sql"},
      {"/srv/u/p/a.sql", "/srv/u/p/", "a.sql"},
      {"/srv/u/p//a.sql", "/srv/u/p", "a.sql"},
      {"/srv/u/pq/a.sql", "/srv/u/p", "../pq/a.sql"},
      {"/tmp/a.sql", "/srv/u/p", "../../../tmp/a.sql"},
      {"/a.sql", "/", "a.sql"},
      {"/srv/u/p/a.sql", "", "/srv/u/p/a.sql"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_from_start(c.path, c.start), c.shown) << c.path;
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

  void expect_applies(const std::string& before, const std::string& after,
                      const std::string& diff) {
    write(root_ / "x.sql", before);
    write(root_ / "d.patch", diff);
    const std::string command =
        "cd '" + root_.string() + "' && patch -s -p0 --no-backup-if-mismatch < d.patch";
    ASSERT_EQ(::system(command.c_str()), 0);
    EXPECT_EQ(read(root_ / "x.sql"), after);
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
    ASSERT_EQ(count(diff).changed, fewest_changes(before, after)) << "round " << round;
    write(root_ / "x.sql", before);
    write(root_ / "d.patch", diff);
    const std::string command =
        "cd '" + root_.string() + "' && patch -s -p0 --no-backup-if-mismatch < d.patch";
    ASSERT_EQ(::system(command.c_str()), 0) << "round " << round << "\n" << diff;
    ASSERT_EQ(read(root_ / "x.sql"), after) << "round " << round << "\n" << diff;
  }
}

// A long text with changes far apart: a hunk per change, and only the
// changed lines; a stretch of lines that all changed is one block.
TEST_F(PatchApplies, LongTextsGetAHunkPerChange) {
  if (::system("patch --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "patch is not installed";
  std::string before, after;
  for (int i = 0; i < 100'000; ++i) {
    const std::string line = "INSERT INTO t VALUES (" + std::to_string(i % 97) + ");\n";
    before += line;
    after += i % 4000 == 17 ? "changed " + std::to_string(i) + "\n" : line;
  }
  for (int i = 0; i < 3000; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  const std::string diff = unified_diff(before, after, "x.sql");
  EXPECT_EQ(count(diff).hunks, 26u);
  EXPECT_EQ(count(diff).changed, 2u * 25 + 6000);
  expect_applies(before, after, diff);
}

// Texts of three distinct lines that differ everywhere make the search for
// a split stop at its bound; the diff is still correct, and a long equal
// stretch between two such regions is in no hunk.
TEST_F(PatchApplies, PathologicalTextsKeepTheirEqualStretches) {
  if (::system("patch --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "patch is not installed";
  std::mt19937 random(7);
  const auto noise = [&](std::string& text, int lines) {
    for (int i = 0; i < lines; ++i) text += "abc"[random() % 3] + std::string("\n");
  };
  std::string before, after;
  noise(before, 12'000);
  noise(after, 12'000);
  for (int i = 0; i < 5000; ++i) {
    before += "same " + std::to_string(i) + "\n";
    after += "same " + std::to_string(i) + "\n";
  }
  noise(before, 12'000);
  noise(after, 12'000);
  const std::string diff = unified_diff(before, after, "x.sql");
  EXPECT_GE(count(diff).hunks, 2u);
  EXPECT_EQ(diff.find(" same 100\n"), std::string::npos);
  expect_applies(before, after, diff);
}

}  // namespace
