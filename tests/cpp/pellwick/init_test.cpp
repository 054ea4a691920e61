#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pellwick/pellwick.h"
#include "test_support.h"

namespace {

using pellwick_test::EnvGuard;
using pellwick_test::list_names;
using pellwick_test::read_all;
using pellwick_test::read_zip;
using pellwick_test::TempDir;
using pellwick_test::write_file;

std::optional<std::string> pellwick_dir() {
  const char* v = std::getenv("PELLWICK_DIR");
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Sets the modification time of `path` to `seconds_ago` before now (negative:
// in the future), with nanosecond precision.
void set_age(const std::filesystem::path& path, double seconds_ago) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto whole = static_cast<long long>(seconds_ago >= 0 ? seconds_ago : seconds_ago - 1);
  long long nanos = static_cast<long long>((seconds_ago - static_cast<double>(whole)) * 1e9 + 0.5);
  timespec mtime{};
  mtime.tv_sec = now.tv_sec - whole;
  long long nsec = now.tv_nsec - nanos;
  while (nsec < 0) {
    nsec += 1000000000;
    --mtime.tv_sec;
  }
  mtime.tv_nsec = nsec;
  const timespec times[2] = {mtime, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct LimitCase {
  std::string file_size;
  std::string duration;
  std::string expected;
};

TEST(Init, InvalidLimitsReturnTheTextAsPassed) {
  const LimitCase cases[] = {
      {"10", "7days", "Invalid file_size : 10"},
      {"MB", "7days", "Invalid file_size : MB"},
      {"+1MB", "7days", "Invalid file_size : +1MB"},
      {"-1MB", "7days", "Invalid file_size : -1MB"},
      {"1.5GB", "7days", "Invalid file_size : 1.5GB"},
      {" 1 M B ", "7days", "Invalid file_size :  1 M B "},
      {"18446744073709551616b", "7days", "Invalid file_size : 18446744073709551616b"},
      {"", "7days", "Invalid file_size : "},
      // The size is checked first.
      {"1hour", "1MB", "Invalid file_size : 1hour"},
      {"1MB", "1hour", "Invalid duration : 1hour"},
      {"1MB", "2weeks", "Invalid duration : 2weeks"},
      {"1MB", " 7 D AYS", "Invalid duration :  7 D AYS"},
      {"1MB", "10", "Invalid duration : 10"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    TempDir dir;
    ::setenv("PELLWICK_DIR", "earlier", 1);
    const auto folder = dir.path() / "a" / "b";
    const auto status = pellwick::logs::init(folder.string(), c.file_size, c.duration);
    ASSERT_FALSE(status.has_value()) << c.expected;
    EXPECT_EQ(status.error(), c.expected);
    // The folder is already made; the variable is not yet replaced.
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << c.expected;
    EXPECT_EQ(pellwick_dir(), "earlier") << c.expected;
  }
}

TEST(Init, CreatesMissingParentsAndPublishesTheTextAsPassed) {
  EnvGuard env;
  TempDir dir;
  std::filesystem::current_path(dir.path());
  // Relative, with missing parents: the variable holds the text unchanged.
  const std::string folder = "one/two/three";
  ASSERT_TRUE(pellwick::logs::init(folder, "1MB", "7days").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "one" / "two" / "three"));
  EXPECT_EQ(pellwick_dir(), folder);
  EXPECT_EQ(pellwick::logs::get_log_path(), std::filesystem::path("one/two/three/logs.txt"));

  // An existing folder is used unchanged.
  write_file(dir.path() / folder / "logs.txt", "small\n");
  ASSERT_TRUE(pellwick::logs::init(folder, "1MB", "7days").has_value());
  EXPECT_EQ(list_names(dir.path() / folder), std::vector<std::string>{"logs.txt"});
}

TEST(Init, FolderFailuresNameTheFolderAndTheSystemError) {
  EnvGuard env;
  TempDir dir;
  const auto file = dir.path() / "plain";
  write_file(file, "x");

  // A file where the folder should be: it exists, so listing fails.
  auto status = pellwick::logs::init(file.string(), "1MB", "7days");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Failed when try to read the directory : " + file.string() +
                                "\nNot a directory (os error 20)");
  EXPECT_EQ(pellwick_dir(), file.string());

  // A file in the way of a parent: creation fails.
  const auto below = (file / "logs").string();
  status = pellwick::logs::init(below, "1MB", "7days");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(),
            "Failed when try to create the folder : " + below + "\nNot a directory (os error 20)");

  // A NUL in the text cannot name any folder nor go into the environment.
  const std::string with_nul = (dir.path() / "nul").string() + std::string("\0x", 2);
  status = pellwick::logs::init(with_nul, "1MB", "7days");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(),
            "Failed when try to create the folder : " + (dir.path() / "nul").string() +
                "\\x00x\nthe folder text contains a NUL character");
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"plain"});
  EXPECT_EQ(pellwick_dir(), file.string());
}

TEST(Init, PacksTheLogFromExactlyTheSizeLimit) {
  struct Case {
    const char* name;
    std::size_t size;
    bool packed;
  };
  const Case cases[] = {
      {"logs.txt", 1000, true},
      {"logs.txt", 999, false},
      {"logs.txt", 1001, true},
      // A user's own text file in the same folder is not a log.
      {"data.txt", 5000, false},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    TempDir dir;
    std::string content(c.size, 'e');
    for (std::size_t i = 99; i < content.size(); i += 100) content[i] = '\n';
    write_file(dir.path() / c.name, content);
    ASSERT_TRUE(pellwick::logs::init(dir.path().string(), "1kb", "7days").has_value());
    const auto names = list_names(dir.path());
    if (!c.packed) {
      EXPECT_EQ(names, std::vector<std::string>{c.name}) << c.name << " " << c.size;
      EXPECT_EQ(read_all(dir.path() / c.name), content);
      continue;
    }
    ASSERT_EQ(names.size(), 1u) << c.size;
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.zip)")))
        << names[0];
    const auto entries = read_zip(dir.path() / names[0]);
    ASSERT_TRUE(entries.has_value()) << c.size;
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "logs.txt");
    EXPECT_EQ((*entries)[0].data, content);
  }
}

TEST(Init, ZeroLimitPacksEvenAnEmptyLog) {
  EnvGuard env;
  TempDir dir;
  write_file(dir.path() / "logs.txt", "");
  ASSERT_TRUE(pellwick::logs::init(dir.path().string(), "0b", "7days").has_value());
  const auto names = list_names(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const auto entries = read_zip(dir.path() / names[0]);
  ASSERT_TRUE(entries && entries->size() == 1u);
  EXPECT_EQ((*entries)[0].name, "logs.txt");
  EXPECT_EQ((*entries)[0].data, "");
}

TEST(Init, DeletesArchivesOnlyPastTheAgeLimitInWholeSeconds) {
  EnvGuard env;
  TempDir dir;
  struct Case {
    const char* name;
    double seconds_ago;
    bool stays;
  };
  // The instant init measures against comes a few milliseconds after these
  // times are set, so the fraction below leaves it room.
  const Case cases[] = {
      {"2020-01-01 00:00:01.zip", 604800.5, true},
      {"2020-01-01 00:00:02.zip", 604801.0, false},
      {"2020-01-01 00:00:03 (1).zip", 604801.0, false},
      {"2020-01-01 00:00:04 (17).zip", 90 * 86400.0, false},
      {"2020-01-01 00:00:05.zip", 10.0, true},
      {"2020-01-01 00:00:06.zip", -3600.0, true},
      {"2020-01-01 00:00:07 (2).zip", -3e9, true},
      // A user's own archive in the same folder, however old, is kept.
      {"release.zip", 90 * 86400.0, true},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / c.name, "zip");
    set_age(dir.path() / c.name, c.seconds_ago);
  }
  ASSERT_TRUE(pellwick::logs::init(dir.path().string(), "1MB", "7days").has_value());
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), c.stays) << c.name;
  }
}

TEST(Init, LeavesOtherNamesAndSubfoldersAlone) {
  EnvGuard env;
  TempDir dir;
  // Other names are a user's files, even when they look almost like the
  // log or an archive.
  const std::vector<std::string> untouched = {"LOGS.TXT",
                                              "Logs.txt",
                                              "logs.txt.bak",
                                              "old logs.txt",
                                              "data.txt",
                                              ".txt",
                                              "noext",
                                              "a.",
                                              "x.Txt",
                                              "release.zip",
                                              "old.ZIP",
                                              ".zip",
                                              "2020-01-01 00:00:00.ZIP",
                                              "2020-01-01 00:00:00.zip.zip",
                                              "2020-01-01 00:00:00 (0).zip",
                                              "2020-01-01 00:00:00 (01).zip",
                                              "2020-01-01 00:00:00 ().zip",
                                              "2020-01-01 00:00:00 (-1).zip",
                                              "2020-01-01 00:00:00(1).zip",
                                              "2020-01-01 00:00:00 (1) .zip",
                                              "2020-01-01 00:00:00 (x).zip",
                                              "2020-01-01T00:00:00.zip",
                                              "2020-1-01 00:00:00.zip",
                                              "x2020-01-01 00:00:00.zip",
                                              "2020-01-01 00:00:00 backup.zip",
                                              "2020-01-01 00:00.zip"};
  for (const auto& name : untouched) {
    write_file(dir.path() / name, "content");
    set_age(dir.path() / name, 1e8);
  }
  std::filesystem::create_directory(dir.path() / "sub");
  write_file(dir.path() / "sub" / "logs.txt", "nested log");
  write_file(dir.path() / "sub" / "2020-01-01 00:00:00.zip", "nested archive");
  set_age(dir.path() / "sub" / "2020-01-01 00:00:00.zip", 1e8);
  // A folder named like an old archive is not deleted as one.
  const std::string folder_name = "2020-01-01 00:00:01.zip";
  std::filesystem::create_directory(dir.path() / folder_name);
  set_age(dir.path() / folder_name, 1e8);
  // The real log and an old archive show that the pass ran.
  write_file(dir.path() / "logs.txt", "packed");
  write_file(dir.path() / "2020-01-01 00:00:02.zip", "old archive");
  set_age(dir.path() / "2020-01-01 00:00:02.zip", 1e8);

  ASSERT_TRUE(pellwick::logs::init(dir.path().string(), "0b", "0s").has_value());
  for (const auto& name : untouched) {
    EXPECT_EQ(read_all(dir.path() / name), "content") << name;
  }
  EXPECT_EQ(read_all(dir.path() / "sub" / "logs.txt"), "nested log");
  EXPECT_EQ(read_all(dir.path() / "sub" / "2020-01-01 00:00:00.zip"), "nested archive");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / folder_name));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "2020-01-01 00:00:02.zip"));
  const auto names = list_names(dir.path());
  // The untouched names, "sub", the folder and one new archive.
  EXPECT_EQ(names.size(), untouched.size() + 3);
}

TEST(Init, ManyLogsInOneSecondAreAllArchivedWithoutOverwriting) {
  EnvGuard env;
  TempDir dir;
  const std::time_t now = std::time(nullptr);
  // Taken names for this second and the next: they must survive as they are
  // (recent, so the age limit keeps them too).
  for (std::time_t t = now; t <= now + 1; ++t) {
    write_file(dir.path() / (pellwick_test::stamp_of(t) + ".zip"), "keep");
  }
  // Runs that follow each other closely, each packing the log the one
  // before it left: their archives share the second.
  std::set<std::string> logs;
  for (int i = 0; i < 6; ++i) {
    const std::string content = "entries of run " + std::to_string(i);
    write_file(dir.path() / "logs.txt", content);
    logs.insert(content);
    ASSERT_TRUE(pellwick::logs::init(dir.path().string(), "1b", "7days").has_value());
    ASSERT_FALSE(std::filesystem::exists(dir.path() / "logs.txt")) << i;
  }
  std::set<std::string> archived;
  int kept = 0;
  for (const auto& name : list_names(dir.path())) {
    ASSERT_TRUE(
        std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d( \(\d+\))?\.zip)")))
        << name;
    if (read_all(dir.path() / name) == "keep") {
      ++kept;
      continue;
    }
    const auto entries = read_zip(dir.path() / name);
    ASSERT_TRUE(entries && entries->size() == 1u) << name;
    EXPECT_EQ((*entries)[0].name, "logs.txt");
    EXPECT_TRUE(archived.insert((*entries)[0].data).second)
        << "archived twice: " << (*entries)[0].data;
  }
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(archived, logs);
}

TEST(Init, LogThatCannotBePackedStays) {
  {
    // A 4 GiB log (sparse) that the ordinary 32-bit size fields cannot
    // describe.
    EnvGuard env;
    TempDir dir;
    write_file(dir.path() / "logs.txt", "");
    ASSERT_EQ(::truncate((dir.path() / "logs.txt").c_str(), 4294967296LL), 0);
    ASSERT_TRUE(pellwick::logs::init(dir.path().string(), "1gb", "7days").has_value());
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"logs.txt"});
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "logs.txt"), 4294967296ull);
  }
  for (const char* target : {"nowhere", "outside.txt"}) {
    // A link in the log's place, dangling or leading to a file of the size
    // limit: init refuses it before it does anything, and packing it fails.
    EnvGuard env;
    TempDir dir;
    write_file(dir.path() / "outside.txt", "secret");
    const auto log = dir.path() / "logs.txt";
    std::filesystem::create_symlink(dir.path() / target, log);
    const std::optional<std::string> environment = pellwick_dir();
    const auto status = pellwick::logs::init(dir.path().string(), "0b", "7days");
    ASSERT_FALSE(status.has_value()) << target;
    EXPECT_EQ(status.error(), std::string(common::failure_text(common::Failure::own_file_is_link)) +
                                  " : " + log.string());
    EXPECT_EQ(pellwick_dir(), environment) << target;
    EXPECT_FALSE(pellwick::utils::compress_to_zip(log, dir.path()).has_value()) << target;
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"logs.txt", "outside.txt"}));
    EXPECT_TRUE(std::filesystem::is_symlink(log));
    EXPECT_EQ(read_all(dir.path() / "outside.txt"), "secret");
  }
  {
    // A folder in the log's place cannot be read as one: nothing is made
    // for it.
    EnvGuard env;
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "logs.txt");
    ASSERT_TRUE(pellwick::logs::init(dir.path().string(), "0b", "7days").has_value());
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"logs.txt"});
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "logs.txt"));
  }
}

TEST(Init, TwoRunsAtOnceArchiveEachLogOnce) {
  EnvGuard env;
  // One log per folder; both runs go through the folders in the same order,
  // so they race for the same log again and again.
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::string> logs;
  for (int i = 0; i < 20; ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    logs.emplace_back(static_cast<std::size_t>(1000 + i), static_cast<char>('a' + i));
    write_file(dirs.back()->path() / "logs.txt", logs.back());
  }
  bool ok[2] = {true, true};
  auto run = [&](bool& result) {
    for (const auto& dir : dirs) {
      result = pellwick::logs::init(dir->path().string(), "1b", "7days").has_value() && result;
    }
  };
  std::thread first(run, std::ref(ok[0]));
  std::thread second(run, std::ref(ok[1]));
  first.join();
  second.join();
  EXPECT_TRUE(ok[0] && ok[1]);
  // Both runs may try the same log; exactly one whole archive of it remains.
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const auto names = list_names(dirs[i]->path());
    ASSERT_EQ(names.size(), 1u) << i;
    EXPECT_TRUE(
        std::regex_match(names[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d( \(\d+\))?\.zip)")))
        << names[0];
    const auto entries = read_zip(dirs[i]->path() / names[0]);
    ASSERT_TRUE(entries && entries->size() == 1u) << names[0];
    EXPECT_EQ((*entries)[0].name, "logs.txt");
    EXPECT_EQ((*entries)[0].data, logs[i]);
  }
}

}  // namespace
