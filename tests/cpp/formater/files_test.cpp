// formater on real files: what is written, and that a failure leaves the file
// byte for byte as it was.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "src/formater/formater.h"
#include "support.h"
#include "tests/cpp/temp_dir.h"

namespace fs = std::filesystem;
using formater_test::loaded_defaults;
using formater_test::slurp;
using formater_test::spit;

namespace {

using quorlin_test::TempDir;

constexpr uid_t nobody_id = 65534;

// The formatter on one file, in a run of its own that ends with the call.
common::Status format_file(const quorlin::settings::Settings& settings, const fs::path& path) {
  file_safety::Releases releases;
  return quorlin::formater::formater(settings, path, releases);
}

// "ok", or "error: " and the error text.
std::string outcome(const common::Status& status) {
  return status ? std::string("ok") : "error: " + status.error();
}

// Runs `call` where file permissions bind: directly for an ordinary user, and
// for root (who reads and renames anything) in a child process that has
// become "nobody". Returns the outcome text.
std::string run_where_permissions_apply(const std::function<common::Status()>& call) {
  if (::geteuid() != 0) return outcome(call());
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0) {
      ::_exit(2);
    }
    const std::string text = outcome(call());
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) ::_exit(3);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
    return "child failed with status " + std::to_string(wstatus);
  }
  return text;
}

TEST(FormaterFile, RewritesTheFileFormatted) {
  TempDir dir;
  const fs::path file = dir.path() / "a.sql";
  spit(file, "select a, b from t where x = 1;");
  EXPECT_EQ(outcome(format_file(loaded_defaults(), file)), "ok");
  EXPECT_EQ(slurp(file), "SELECT\n\ta,\n\tb \nFROM\n\tt \nWHERE\n\tx = 1;\n\n");
  EXPECT_EQ(dir.entries(), 1u);
}

TEST(FormaterFile, EmptyFileStaysEmpty) {
  TempDir dir;
  const fs::path file = dir.path() / "empty.sql";
  spit(file, "");
  EXPECT_EQ(outcome(format_file(loaded_defaults(), file)), "ok");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(slurp(file), "");
}

// A file whose text does not change is not written: it keeps its inode and
// its modification time.
TEST(FormaterFile, UnchangedTextIsNotWritten) {
  TempDir dir;
  const fs::path file = dir.path() / "same.sql";
  spit(file, "a\n");
  const struct timespec past[2] = {{1000, 0}, {2000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  EXPECT_EQ(outcome(format_file(loaded_defaults(), file)), "ok");
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(slurp(file), "a\n");
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 2000);
}

TEST(FormaterFile, KeepsPermissionBits) {
  TempDir dir;
  const fs::path file = dir.path() / "p.sql";
  spit(file, "select 1");
  ::chmod(file.c_str(), 0640);
  EXPECT_EQ(outcome(format_file(loaded_defaults(), file)), "ok");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(slurp(file), "SELECT\n\t1");
}

TEST(FormaterFile, FollowsAndKeepsSymbolicLink) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  const fs::path target = dir.path() / "real" / "t.sql";
  const fs::path link = dir.path() / "link.sql";
  spit(target, "select 1");
  fs::create_symlink(fs::path("real") / "t.sql", link);
  EXPECT_EQ(outcome(format_file(loaded_defaults(), link)), "ok");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("real") / "t.sql");
  EXPECT_EQ(slurp(target), "SELECT\n\t1");
}

// Each failure returns its exact text and leaves the file as it was, with no
// stray file beside it.
TEST(FormaterFile, FailuresLeaveTheFileUntouched) {
  quorlin::settings::Settings upper_mixed = loaded_defaults();
  upper_mixed.keywords_case = "Upper";
  upper_mixed.linebreak_after_keywords = {"SELECT"};
  const struct Case {
    const char* name;
    std::string content;
    quorlin::settings::Settings settings;
    std::string error;
  } cases[] = {
      {"invalid_utf8", "select '\xC3\x28'", loaded_defaults(),
       "stream did not contain valid UTF-8"},
      {"truncated_utf8", "select 1 -- \xE2\x82", loaded_defaults(),
       "stream did not contain valid UTF-8"},
      {"tokenizer_error", "select 1;\nselect 'abc", loaded_defaults(),
       "Unterminated string literal at Line: 2, Column: 8"},
      {"unsupported_case", "select 1", upper_mixed,
       "Unsupported case : Upper in settings :\nSettings { database: \"generic\", keywords_case: "
       "\"Upper\", tabulation_format: \"\\t\", linebreak_after_comma: true, "
       "linebreak_after_lparenthesis: true, linebreak_after_lbrace: true, "
       "linebreak_after_lbracket: false, linebreak_after_semicolon: true, "
       "linebreak_after_keywords: {\"SELECT\"}, linebreak_before_keywords: {}, "
       "indentation_parenthesis: true, indentation_braces: true, indentation_brackets: false, "
       "indentation_clauses: true }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "f.sql";
    spit(file, c.content);
    EXPECT_EQ(outcome(format_file(c.settings, file)), "error: " + c.error);
    EXPECT_EQ(slurp(file), c.content);
    EXPECT_EQ(dir.entries(), 1u);
  }
}

TEST(FormaterFile, FolderInPlaceOfFile) {
  TempDir dir;
  const fs::path folder = dir.path() / "x.sql";
  fs::create_directory(folder);
  EXPECT_EQ(outcome(format_file(loaded_defaults(), folder)), "error: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(FormaterFile, MissingFileIsNotCreated) {
  TempDir dir;
  const fs::path file = dir.path() / "gone.sql";
  EXPECT_EQ(outcome(format_file(loaded_defaults(), file)),
            "error: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(dir.entries(), 0u);
}

TEST(FormaterFile, UnreadableFile) {
  TempDir dir;
  const fs::path file = dir.path() / "secret.sql";
  spit(file, "select 1");
  ::chmod(file.c_str(), 0);
  EXPECT_EQ(run_where_permissions_apply([&] { return format_file(loaded_defaults(), file); }),
            "error: Permission denied (os error 13)");
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(slurp(file), "select 1");
  EXPECT_EQ(dir.entries(), 1u);
}

// The folder does not let the new file be made, so the old one cannot be
// replaced: the file stays as it was and the system error comes back.
TEST(FormaterFile, ReadOnlyFolder) {
  TempDir dir;
  const fs::path folder = dir.path() / "locked";
  fs::create_directory(folder);
  const fs::path file = folder / "f.sql";
  spit(file, "select 1");
  if (::geteuid() == 0) {
    // The unprivileged child owns the file but not the folder.
    ASSERT_EQ(::chown(file.c_str(), nobody_id, nobody_id), 0);
    ::chmod(folder.c_str(), 0755);
  } else {
    ::chmod(folder.c_str(), 0555);
  }
  EXPECT_EQ(run_where_permissions_apply([&] { return format_file(loaded_defaults(), file); }),
            "error: Permission denied (os error 13)");
  EXPECT_EQ(slurp(file), "select 1");
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  EXPECT_EQ(n, 1u);
}

// A connected socket whose close takes about a second: its peer never reads,
// more was sent than both buffers hold, and SO_LINGER makes close wait for
// the data to leave.
file_safety::FileHandle slow_to_close(const sockaddr_in& listener) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&listener), sizeof listener) != 0) {
    std::abort();
  }
  ::fcntl(s, F_SETFL, O_NONBLOCK);
  static char chunk[65536];
  while (::send(s, chunk, sizeof chunk, MSG_NOSIGNAL) > 0) {
  }
  ::fcntl(s, F_SETFL, 0);
  const linger wait_a_second{1, 1};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &wait_a_second, sizeof wait_a_second);
  return file_safety::FileHandle(s);
}

// Room that other files' old contents still take, while they wait to be
// released in the background, is made before a write fails for want of it.
// Here the disk is full while an unlinked file is held open, and its release
// waits behind closes that take a second each.
TEST(FormaterFile, OldContentsWaitingToBeReleasedMakeRoomBeforeAWriteFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir;
  const fs::path disk = dir.path() / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path file = disk / "q.sql";
  spit(file, "select a, b from t where x = 1;");

  // Fill the disk with a file that is then unlinked but held open.
  const fs::path filler_path = disk / "filler";
  file_safety::FileHandle filler(::open(filler_path.c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_TRUE(filler);
  static char block[4096];
  while (::write(filler.get(), block, sizeof block) > 0) {
  }
  ASSERT_EQ(::unlink(filler_path.c_str()), 0);

  sockaddr_in listener{};
  listener.sin_family = AF_INET;
  listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  file_safety::FileHandle listening(::socket(AF_INET, SOCK_STREAM, 0));
  socklen_t size = sizeof listener;
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&listener), sizeof listener), 0);
  ASSERT_EQ(::listen(listening.get(), 16), 0);
  ASSERT_EQ(::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&listener), &size), 0);
  // More slow closes than there are background threads, then the filler,
  // all in the run that then formats the file.
  file_safety::Releases releases;
  for (int i = 0; i < 8; ++i) releases.release(slow_to_close(listener));
  releases.release(std::move(filler));

  EXPECT_EQ(outcome(quorlin::formater::formater(loaded_defaults(), file, releases)), "ok");
  EXPECT_EQ(slurp(file), "SELECT\n\ta,\n\tb \nFROM\n\tt \nWHERE\n\tx = 1;\n\n");
}

}  // namespace
