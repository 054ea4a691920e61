/*
 * Checks the time stamp, the layout of an error entry, and where entries land or how a failed
 * write is reported, by writing real files and reading them back. The log tests hold an EnvGuard
 * and a TempDir, set or clear PELLWICK_DIR, then log through the macro or write_log and compare
 * logs.txt or the captured standard output. The variable, the working directory and the umask
 * belong to the whole process, so each is set before the writes that depend on it and put back
 * afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pellwick/pellwick.h"
#include "test_support.h"

namespace {

using pellwick_test::capture_stdout;
using pellwick_test::EnvGuard;
using pellwick_test::read_all;
using pellwick_test::TempDir;
using pellwick_test::write_file;

// Has no anchors because it is spliced into longer patterns; it checks the shape only, while the
// GetTime test checks the ranges.
constexpr const char* stamp_pattern = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])";
// Expected at the start of the source position in each entry, so it has to follow this file when
// it is moved or renamed.
const std::string source_tag = "tests/cpp/pellwick/logs_test.cpp:";

// Logs `message` from a line whose number comes back through `line`.
void log_here(const std::string& message, int& line) {
  line = __LINE__ + 1;
  PELLWICK_LOG_ERROR(message);
}

TEST(GetTime, LocalTimeStampOfNineteenCharacters) {
  const std::string t = pellwick::utils::get_time();
  EXPECT_TRUE(std::regex_match(
      t,
      std::regex(R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d)")))
      << t;
  // Local time, not UTC: compare with the C library's own rendering.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
  // The first 16 characters end with the minute, so a second passing between the two clock
  // readings does no harm.
  EXPECT_EQ(t.substr(0, 16), std::string(expected)) << "(may fail only at a minute boundary)";
}

struct LayoutCase {
  const char* name;
  std::string message;
  std::string message_pattern;  // the message as a regex
};

TEST(LogError, EntryLayoutOverTheWholeLine) {
  // Patterns are unescaped twice, by the compiler and by the regex: four backslashes here match a
  // single one in the file.
  const LayoutCase cases[] = {
      {"letter", "x", "x"},
      {"empty", "", ""},
      // Control characters are escaped: the entry stays one line.
      {"line feed and tab", "first\n\tsecond", "first\\\\n\\\\tsecond"},
      {"forged entry", "x\n[2026-01-01 00:00:00] [ERROR] [src/a.cpp:1] : y",
       "x\\\\n\\[2026-01-01 00:00:00\\] \\[ERROR\\] \\[src/a.cpp:1\\] : y"},
      {"terminal escape", "\x1b]0;title\x07", "\\\\x1b\\]0;title\\\\x07"},
      {"brackets and colons", "[a] : b", "\\[a\\] : b"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    TempDir dir;
    ::setenv("PELLWICK_DIR", dir.path().c_str(), 1);
    // Stamps have a fixed width and run from year to second, so comparing them as text compares
    // the times.
    const std::string before = pellwick::utils::get_time();
    int line = 0;
    log_here(c.message, line);
    const std::string after = pellwick::utils::get_time();
    const std::string content = read_all(dir.path() / "logs.txt");
    const std::regex whole(std::string("^") + stamp_pattern + " \\[ERROR\\] \\[" + source_tag +
                           std::to_string(line) + "\\] : " + c.message_pattern + "\\n$");
    EXPECT_TRUE(std::regex_search(content, whole)) << c.name << ": " << content;
    // 21 is the 19-character stamp plus its two brackets; stopping here keeps substr from throwing
    // on an empty file.
    ASSERT_GE(content.size(), 21u) << c.name;
    const std::string stamp = content.substr(1, 19);
    EXPECT_LE(before, stamp) << c.name;
    EXPECT_LE(stamp, after) << c.name;
  }
}

TEST(WriteLog, AppendsTheTextUnchangedAndNeverTruncates) {
  EnvGuard env;
  TempDir dir;
  ::setenv("PELLWICK_DIR", dir.path().c_str(), 1);
  // With no line end here, the expected text shows that write_log adds neither a separator nor a
  // newline of its own.
  write_file(dir.path() / "logs.txt", "earlier content without line end");
  pellwick::logs::write_log("one");
  pellwick::logs::write_log("two\n");
  EXPECT_EQ(read_all(dir.path() / "logs.txt"), "earlier content without line endonetwo\n");
}

TEST(WriteLog, NewLogGetsPermissionsFromUmask) {
  EnvGuard env;
  TempDir dir;
  ::setenv("PELLWICK_DIR", dir.path().c_str(), 1);
  // Put back right after the write, before an assertion can leave the test early.
  const mode_t old = ::umask(027);
  pellwick::logs::write_log("x\n");
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "logs.txt").c_str(), &st), 0);
  // 0666 without the bits of 027 leaves 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(WriteLog, WithoutUsableVariableGoesToCurrentFolder) {
  // Missing, and present but not valid UTF-8: both mean ./logs.txt.
  const std::optional<std::string> values[] = {std::nullopt, std::string("\xff\xfe/bad")};
  for (const auto& value : values) {
    EnvGuard env;
    TempDir dir;
    if (value) {
      ::setenv("PELLWICK_DIR", value->c_str(), 1);
    } else {
      ::unsetenv("PELLWICK_DIR");
    }
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(pellwick::logs::get_log_path(), std::filesystem::path("logs.txt"));
    int line = 0;
    log_here("here", line);
    const std::string content = read_all(dir.path() / "logs.txt");
    EXPECT_NE(content.find("] : here\n"), std::string::npos)
        << (value ? "invalid UTF-8" : "missing");
  }
}

TEST(WriteLog, RelativeFolderIsResolvedAtWriteTime) {
  EnvGuard env;
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  ::setenv("PELLWICK_DIR", "sub", 1);
  EXPECT_EQ(pellwick::logs::get_log_path(), std::filesystem::path("sub/logs.txt"));
  // Changed only after the path was asked for, so the entry reaches this sub only if the relative
  // path is resolved on writing.
  std::filesystem::current_path(dir.path());
  pellwick::logs::write_log("rel\n");
  EXPECT_EQ(read_all(dir.path() / "sub" / "logs.txt"), "rel\n");
}

TEST(WriteLog, MissingFolderPrintsOneLineAndCreatesNothing) {
  EnvGuard env;
  TempDir dir;
  const auto missing = dir.path() / "missing" / "deeper";
  ::setenv("PELLWICK_DIR", missing.c_str(), 1);
  // capture_stdout reads its pipe only after the callback returns, so the callback must print less
  // than the pipe can hold.
  const std::string out = capture_stdout([] {
    int line = 0;
    log_here("lost", line);
  });
  EXPECT_EQ(
      out,
      "Error when try to write log : No such file or directory (os error 2, kind: NotFound)\n");
  // Looks at the upper of the two missing levels, so a partly created path would show too.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(WriteLog, FolderInTheWayPrintsTheErrorKind) {
  EnvGuard env;
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "logs.txt");
  ::setenv("PELLWICK_DIR", dir.path().c_str(), 1);
  const std::string out = capture_stdout([] { pellwick::logs::write_log("x\n"); });
  EXPECT_EQ(out,
            "Error when try to write log : Is a directory (os error 21, kind: IsADirectory)\n");
}

TEST(WriteLog, ManyThreadsAtOnceKeepEveryEntryWhole) {
  EnvGuard env;
  TempDir dir;
  ::setenv("PELLWICK_DIR", dir.path().c_str(), 1);
  constexpr int thread_count = 8;
  constexpr int per_thread = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i) {
        // Varying lengths, some well beyond a small buffer, so a torn write
        // would show.
        const std::string body(static_cast<std::size_t>((i * 37) % 3000),
                               static_cast<char>('a' + t));
        // Thread 2 at i = 82 writes "t2 i82 " and 34 times c, since 82 * 37 = 3034; at i = 0 the
        // body is empty.
        std::string message = "t";
        message += std::to_string(t);
        message += " i";
        message += std::to_string(i);
        message += ' ';
        message += body;
        PELLWICK_LOG_ERROR(message);
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string content = read_all(dir.path() / "logs.txt");
  // The thread is captured as one digit, so thread_count cannot go above 10 without changing this
  // pattern.
  const std::regex entry(std::string("^") + stamp_pattern + R"( \[ERROR\] \[)" + source_tag +
                         R"(\d+\] : t(\d) i(\d+) ([a-z]*)$)");
  std::set<std::pair<int, int>> seen;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "last entry has no line end";
    const std::string line = content.substr(start, end - start);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << line.substr(0, 200);
    const int t = std::stoi(m[1]);
    const int i = std::stoi(m[2]);
    // The body is rebuilt from the two captured numbers, so text mixed in from another thread or
    // cut short does not match.
    EXPECT_EQ(m[3].str(),
              std::string(static_cast<std::size_t>((i * 37) % 3000), static_cast<char>('a' + t)));
    EXPECT_TRUE(seen.insert({t, i}).second) << "duplicate entry t" << t << " i" << i;
    start = end + 1;
  }
  // The set holds distinct pairs, so 8 * 150 = 1200 of them means that no entry was lost.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(thread_count * per_thread));
}

}  // namespace
