/*
 * Tests the size parser, the duration parser and the zip packer of pellwick::utils. The two parser
 * tests walk tables of texts, in which an absent result means that the text must be refused. The
 * packing tests each work in a TempDir: they write a log, call compress_to_zip, then list the
 * folder and reopen the archive to see what became of both. Archive names carry the current
 * second, so these tests read the clock around the call or occupy names beforehand instead of
 * expecting one fixed name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "pellwick/pellwick.h"
#include "test_support.h"

namespace {

using pellwick_test::list_names;
using pellwick_test::read_all;
using pellwick_test::read_zip;
using pellwick_test::TempDir;
using pellwick_test::write_file;

// One row for either parser: the result is bytes for sizes and seconds for durations, and nullopt
// stands for a refused text.
struct ParseCase {
  std::string text;
  std::optional<std::uint64_t> expected;
};

// The overflow rows sit on both sides of the 64-bit limit. 18014398509481983 is 2^54 - 1, so times
// 1024 it gives 2^64 - 1024, which fits; one more gives exactly 2^64 and must be refused. In
// "20000000000gb" the number itself fits, and it is the product, 2 * 10^19, that does not.
TEST(ParseFileSize, UnitsAndExamples) {
  const ParseCase cases[] = {
      // Every unit of the table.
      {"1b", 1},
      {"1kb", 1000},
      {"1ko", 1000},
      {"1mb", 1000000},
      {"1mo", 1000000},
      {"1gb", 1000000000},
      {"1go", 1000000000},
      {"1kib", 1024},
      {"1mib", 1048576},
      {"1gib", 1073741824},
      // Letter case, blanks around number and unit, leading zeros.
      {"1MB", 1000000},
      {"1Mb", 1000000},
      {"1mo", 1000000},
      {" 1 mb ", 1000000},
      {"1MiB", 1048576},
      {"0b", 0},
      {"007KB", 7000},
      {"\t3 GiB\n", 3221225472},
      // Unicode white space (no-break space, ideographic space) and full
      // Unicode lowercasing (the Kelvin sign lowercases to "k").
      {"\u00a01mb\u3000", 1000000},
      {"2\u2003\u212aB", 2000},
      // The 64-bit edges.
      {"18446744073709551615b", UINT64_MAX},
      {"18014398509481983kib", 18014398509481983ull * 1024},
      // Invalid: no unit, no number, signs, fractions, blanks inside the
      // unit, unknown units, overflow of the number or of the product.
      {"10", std::nullopt},
      {"MB", std::nullopt},
      {"+1MB", std::nullopt},
      {"-1MB", std::nullopt},
      {"1.5GB", std::nullopt},
      {"1 M B", std::nullopt},
      {"1bytes", std::nullopt},
      {"1kbs", std::nullopt},
      {"1 mb x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xef\xbc\x91mb", std::nullopt},  // fullwidth digit one: not ASCII
      {"1\xffmb", std::nullopt},
      {"18446744073709551616b", std::nullopt},
      {"99999999999999999999999b", std::nullopt},
      {"18014398509481984kib", std::nullopt},
      {"20000000000gb", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pellwick::utils::parse_file_size(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Spellings are matched as listed, not by a plural rule: "day" and "days" both pass, while "hour",
// "minute" and "second" in the singular are refused. At the upper edge 213503982334601 days make
// 18446744073709526400 seconds, 25215 below the 64-bit maximum, so one more day of 86400
// overflows.
TEST(ParseDuration, UnitsAndExamples) {
  const ParseCase cases[] = {
      // Every unit of the table.
      {"2s", 2},
      {"2sec", 2},
      {"2secs", 2},
      {"2seconds", 2},
      {"2m", 120},
      {"2min", 120},
      {"2mins", 120},
      {"2minutes", 120},
      {"2h", 7200},
      {"2hr", 7200},
      {"2hrs", 7200},
      {"2hours", 7200},
      {"2d", 172800},
      {"2day", 172800},
      {"2days", 172800},
      // Examples.
      {"7days", 604800},
      {"7 DAYS", 604800},
      {"7d", 604800},
      {"168h", 604800},
      {"90m", 5400},
      {"0s", 0},
      {" 10 Minutes ", 600},
      {"18446744073709551615s", UINT64_MAX},
      {"213503982334601d", 213503982334601ull * 86400},
      // Invalid.
      {"1hour", std::nullopt},
      {"2weeks", std::nullopt},
      {"1minute", std::nullopt},
      {"1second", std::nullopt},
      {"1ms", std::nullopt},
      {"1w", std::nullopt},
      {"1week", std::nullopt},
      {"1mon", std::nullopt},
      {"1y", std::nullopt},
      {"10", std::nullopt},
      {"days", std::nullopt},
      {"+1s", std::nullopt},
      {"-1s", std::nullopt},
      {"1.5h", std::nullopt},
      {"1 d a y", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551616s", std::nullopt},
      {"213503982334602d", std::nullopt},
      {"5124095576030432h", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pellwick::utils::parse_duration(c.text), c.expected) << '"' << c.text << '"';
  }
}

// The DOS time and date fields of the archive's first local header.
std::pair<unsigned, unsigned> dos_fields(const std::string& archive) {
  // Zip fields are little-endian, so the second byte is the high one. The step through unsigned
  // char keeps a byte of 0x80 or more from being sign-extended into the upper bits.
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(archive[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(archive[at + 1])) << 8;
  };
  // A local header holds the time at offset 10 and the date at offset 12, so the archive must have
  // at least 14 bytes; nothing here checks that, and the caller opens it with read_zip first.
  return {u16(10), u16(12)};
}

TEST(CompressToZip, OneDeflatedEntryStampedInUtc) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 2000; ++i)
    content +=
        "[2025-03-09 14:05:07] [ERROR] [src/cli/x.cpp:12] : line " + std::to_string(i) + "\n";
  write_file(dir.path() / "logs.txt", content);

  // Both clocks are read before and after the call, because the packing second can't be known
  // exactly; the name and the entry time must fall between the readings.
  const std::time_t before = std::time(nullptr);
  const std::string stamp_before = pellwick::utils::get_time();
  ASSERT_TRUE(pellwick::utils::compress_to_zip(dir.path() / "logs.txt", dir.path()).has_value());
  const std::string stamp_after = pellwick::utils::get_time();
  const std::time_t after = std::time(nullptr);

  // A single name in the folder also shows that the log is gone after a successful packing.
  const auto names = list_names(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const std::string& name = names[0];
  ASSERT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.zip)"))) << name;
  // The stamp has 19 characters with fixed-width, zero-padded fields from year down to second, so
  // comparing the texts compares the times.
  EXPECT_LE(stamp_before, name.substr(0, 19));
  EXPECT_LE(name.substr(0, 19), stamp_after);

  const auto entries = read_zip(dir.path() / name);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "logs.txt");
  EXPECT_EQ((*entries)[0].data, content);
  EXPECT_EQ((*entries)[0].method, ZIP_CM_DEFLATE);

  // The entry's time is the packing moment in UTC (DOS fields have a
  // resolution of two seconds).
  const auto [dos_time, dos_date] = dos_fields(read_all(dir.path() / name));
  bool matches = false;
  // Tries each second of the window, begun two seconds early because of the coarse DOS time. Time
  // and date must match within the same candidate, so a pair mixed from two different seconds
  // doesn't count.
  for (std::time_t t = before - 2; t <= after; ++t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    // Hours start at bit 11, minutes at bit 5, and seconds are halved: 14:05:07 becomes 28672 +
    // 160 + 3 = 28835.
    const unsigned time =
        static_cast<unsigned>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    // DOS years count from 1980 and tm_year from 1900, hence the 80; tm_mon starts at 0, hence the
    // added 1. For 2025-03-09 this is 23040 + 96 + 9 = 23145.
    const unsigned date =
        static_cast<unsigned>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
    matches = matches || (time == dos_time && date == dos_date);
  }
  EXPECT_TRUE(matches) << std::hex << dos_time << ' ' << dos_date;
}

// The byte 0xff can't occur in UTF-8, yet a POSIX file name may hold it. The entry name gets
// U+FFFD in its place, while the file is still found under its raw bytes.
TEST(CompressToZip, InvalidUtf8NameBecomesReplacementCharacter) {
  TempDir dir;
  write_file(dir.path() / "bad\xff.txt", "data");
  ASSERT_TRUE(pellwick::utils::compress_to_zip(dir.path() / "bad\xff.txt", dir.path()).has_value());
  const auto names = list_names(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const auto entries = read_zip(dir.path() / names[0]);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "bad\uFFFD.txt");
  EXPECT_EQ((*entries)[0].data, "data");
}

TEST(CompressToZip, TakenNamesGetANumberAndAreNeverOverwritten) {
  TempDir dir;
  const std::time_t now = std::time(nullptr);
  // Occupy this second's name and the next one's, in case the clock ticks.
  for (std::time_t t = now; t <= now + 1; ++t) {
    // With the plain name and " (1)" taken, the first free number is 2, which is why the pattern
    // below starts at [2-9]. Three logs packed within one second need three different numbers.
    write_file(dir.path() / (pellwick_test::stamp_of(t) + ".zip"), "keep");
    write_file(dir.path() / (pellwick_test::stamp_of(t) + " (1).zip"), "keep");
  }
  for (const char* log : {"a.txt", "b.txt", "c.txt"}) {
    write_file(dir.path() / log, std::string("content of ") + log);
    ASSERT_TRUE(pellwick::utils::compress_to_zip(dir.path() / log, dir.path()).has_value()) << log;
  }
  std::set<std::string> packed;
  int kept = 0;
  for (const auto& name : list_names(dir.path())) {
    // The content tells the occupied files from new archives; an overwritten one would no longer
    // read "keep" and would lower the count.
    if (read_all(dir.path() / name) == "keep") {
      ++kept;
      continue;
    }
    ASSERT_TRUE(
        std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \([2-9]\)\.zip)")))
        << name;
    const auto entries = read_zip(dir.path() / name);
    ASSERT_TRUE(entries && entries->size() == 1u) << name;
    EXPECT_EQ((*entries)[0].data, "content of " + (*entries)[0].name);
    packed.insert((*entries)[0].name);
  }
  // Two seconds times two names each.
  EXPECT_EQ(kept, 4);
  EXPECT_EQ(packed, (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
}

struct FailureCase {
  const char* name;
  // Prepares the log (and perhaps breaks the folder); returns the folder the
  // archive goes into.
  std::function<std::filesystem::path(const std::filesystem::path& dir,
                                      const std::filesystem::path& log)>
      setup;
  std::string expected_error;  // empty: only a failure is required
  bool needs_non_root = false;
};

TEST(CompressToZip, FailedPackingKeepsTheLogAndLeavesNoArchive) {
  const FailureCase cases[] = {
      {"missing log", [](const auto& dir, const auto&) { return dir; },
       "No such file or directory (os error 2)"},
      {"log is a folder",
       [](const auto& dir, const auto& log) {
         std::filesystem::create_directory(log);
         return dir;
       },
       "Is a directory (os error 21)"},
      {"log is a FIFO (must not hang)",
       [](const auto& dir, const auto& log) {
         // An ordinary open of a FIFO for reading blocks until a writer appears, and none ever
         // does here, so the packer has to refuse it without waiting.
         if (::mkfifo(log.c_str(), 0600) != 0) std::abort();
         return dir;
       },
       "Invalid argument (os error 22)"},
      {"archive folder missing",
       [](const auto& dir, const auto& log) {
         write_file(log, "entry\n");
         // The log exists in this case, so the error must come from the target folder.
         return dir / "missing";
       },
       "No such file or directory (os error 2)"},
      {"log of 4 GiB (sparse)",
       [](const auto& dir, const auto& log) {
         write_file(log, "");
         // Extends the file to 2^32 bytes without writing them, one more than a 32-bit zip size
         // field can hold.
         if (::truncate(log.c_str(), 4294967296LL) != 0) std::abort();
         return dir;
       },
       "File too large (os error 27)"},
      {"unreadable log",
       [](const auto& dir, const auto& log) {
         write_file(log, "entry\n");
         ::chmod(log.c_str(), 0);
         return dir;
       },
       "Permission denied (os error 13)", true},
      {"read-only folder",
       [](const auto& dir, const auto& log) {
         // The log has to be written before the folder loses its write permission. The loop
         // restores mode 0700 at the end of each pass, since entries can't be removed from a
         // folder that isn't writable.
         write_file(log, "entry\n");
         ::chmod(dir.c_str(), 0555);
         return dir;
       },
       "Permission denied (os error 13)", true},
  };
  for (const auto& c : cases) {
    if (c.needs_non_root && ::geteuid() == 0) continue;  // root bypasses permissions
    TempDir dir;
    const auto log = dir.path() / "logs.txt";
    const auto target = c.setup(dir.path(), log);
    // Recorded after the setup because the log may be absent by design, as in the first case. The
    // listing taken next likewise includes whatever the setup made, so any leftover partial
    // archive shows up as a difference.
    const bool log_existed = std::filesystem::exists(std::filesystem::symlink_status(log));
    const auto before = list_names(dir.path());
    const auto status = pellwick::utils::compress_to_zip(log, target);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error(), c.expected_error) << c.name;
    EXPECT_EQ(list_names(dir.path()), before) << c.name;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(log)), log_existed) << c.name;
    ::chmod(dir.path().c_str(), 0700);
  }
}

}  // namespace
