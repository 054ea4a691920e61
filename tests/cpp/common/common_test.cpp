#include "common/common.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using quorlin::MissingTarget;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quorlin-common-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::size_t entries(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

TEST(OsErrorText, NamesMessageAndNumber) {
  EXPECT_EQ(quorlin::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(quorlin::os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(DisplayText, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/path.sql", "plain/path.sql"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one replacement, not two.
      {"a\xE2\x82", "a\xEF\xBF\xBD"},
      // An encoded surrogate is invalid byte by byte after its lead.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quorlin::display_text(std::string_view(c.in)), c.out) << c.in;
    EXPECT_EQ(quorlin::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(ReplaceFile, RewritesAndKeepsPermissionBits) {
  TempDir dir;
  const fs::path file = dir.path() / "a.sql";
  spit(file, "old text");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(quorlin::replace_file(file, "new", MissingTarget::fail).has_value());
  EXPECT_EQ(slurp(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file may stay behind";
}

TEST(ReplaceFile, FollowsAndKeepsSymbolicLinks) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  const fs::path target = dir.path() / "real" / "t.sql";
  spit(target, "old");
  const fs::path link = dir.path() / "link.sql";
  fs::create_symlink("real/t.sql", link);
  ASSERT_TRUE(quorlin::replace_file(link, "new", MissingTarget::fail).has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target), "new");
}

TEST(ReplaceFile, MissingTarget) {
  TempDir dir;
  const fs::path file = dir.path() / "gone.sql";
  const auto failed = quorlin::replace_file(file, "x", MissingTarget::fail);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(failed.error_number(), ENOENT);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(entries(dir.path()), 0u);

  ASSERT_TRUE(quorlin::replace_file(file, "made", MissingTarget::create).has_value());
  EXPECT_EQ(slurp(file), "made");
}

TEST(ReplaceFile, FolderInPlaceOfFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "x.sql");
  const auto failed = quorlin::replace_file(dir.path() / "x.sql", "x", MissingTarget::create);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  EXPECT_EQ(failed.error_number(), EISDIR);
  EXPECT_TRUE(fs::is_directory(dir.path() / "x.sql"));
}

TEST(ReplaceFile, ReadOnlyFolderLeavesFileAsItWas) {
  TempDir dir;
  const fs::path file = dir.path() / "a.sql";
  spit(file, "keep me");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // Root writes into read-only folders, so the attempt runs in a child that
  // has given up its rights.
  std::string error;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    const auto failed = quorlin::replace_file(file, "new", MissingTarget::fail);
    const std::string text = failed.has_value() ? "success" : failed.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) error.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(error, "Permission denied (os error 13)");
  EXPECT_EQ(slurp(file), "keep me");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReadFile, WholeContentAndErrors) {
  TempDir dir;
  std::string big(300000, '\0');
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>(rng());
  spit(dir.path() / "big", big);
  const auto read = quorlin::read_file(dir.path() / "big");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read.value(), big);

  const auto missing = quorlin::read_file(dir.path() / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  const auto folder = quorlin::read_file(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");

  ASSERT_EQ(::mkfifo((dir.path() / "fifo.sql").c_str(), 0644), 0);
  const auto fifo = quorlin::read_file(dir.path() / "fifo.sql");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), "not a regular file");
}

namespace {
std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}
}  // namespace

TEST(ReadFile, KeepsTheFileReadOpenWhenAsked) {
  TempDir dir;
  spit(dir.path() / "a.sql", "select 1;");
  quorlin::FileHandle kept;
  const auto read = quorlin::read_file(dir.path() / "a.sql", &kept);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read.value(), "select 1;");
  ASSERT_TRUE(kept);
  // The handle is the file that was read, also after a rename replaced it.
  struct stat before {
  }, held{};
  ASSERT_EQ(::stat((dir.path() / "a.sql").c_str(), &before), 0);
  ASSERT_TRUE(quorlin::replace_file(dir.path() / "a.sql", "SELECT 1;", MissingTarget::fail));
  ASSERT_EQ(::fstat(kept.get(), &held), 0);
  EXPECT_EQ(held.st_ino, before.st_ino);
  EXPECT_EQ(held.st_nlink, 0u);
  EXPECT_EQ(slurp(dir.path() / "a.sql"), "SELECT 1;");

  quorlin::FileHandle none;
  EXPECT_FALSE(quorlin::read_file(dir.path() / "missing.sql", &none).has_value());
  EXPECT_FALSE(none);
}

// Many more files than may wait in the queue: every descriptor is closed
// once wait_closed returns.
TEST(CloseLater, ClosesEveryFileByTheTimeWaitClosedReturns) {
  TempDir dir;
  const std::size_t baseline = open_descriptors();
  for (int i = 0; i < 500; ++i) {
    std::string name = "f";
    name += std::to_string(i);  // (not "f" + ...: g++ 12 warns falsely there)
    const fs::path file = dir.path() / name;
    spit(file, "x");
    quorlin::FileHandle kept;
    ASSERT_TRUE(quorlin::read_file(file, &kept).has_value());
    quorlin::close_later(std::move(kept));
  }
  quorlin::FileHandle empty;
  quorlin::close_later(std::move(empty));  // nothing to close
  quorlin::wait_closed();
  EXPECT_EQ(open_descriptors(), baseline);
}

// A file written to after it was read keeps what was written: the new text
// does not take its place.
TEST(ReplaceFile, LeavesAFileThatChangedAfterItWasRead) {
  TempDir dir;
  const fs::path file = dir.path() / "a.sql";
  spit(file, "select 1;");
  const std::function<void()> changes[] = {
      [&] { std::ofstream(file, std::ios::binary | std::ios::app) << "\nselect 2;"; },
      [&] {
        spit(dir.path() / "other", "select 3;");
        fs::rename(dir.path() / "other", file);
      },
  };
  for (const auto& change : changes) {
    quorlin::FileHandle kept;
    quorlin::FileStamp stamp;
    const auto read = quorlin::read_file(file, &kept, &stamp);
    ASSERT_TRUE(read.has_value());
    change();
    const std::string now = slurp(file);
    const auto written = quorlin::replace_and_release(file, "SELECT 1;", MissingTarget::fail,
                                                      std::move(kept), &stamp);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), quorlin::failure_text(quorlin::Failure::changed_while_formatting));
    EXPECT_EQ(written.error_number(), 0);
    EXPECT_EQ(slurp(file), now);
    EXPECT_EQ(entries(dir.path()), 1u);
  }
  // Unchanged, it is replaced.
  quorlin::FileStamp stamp;
  ASSERT_TRUE(quorlin::read_file(file, nullptr, &stamp).has_value());
  ASSERT_TRUE(quorlin::replace_file(file, "SELECT 3;", MissingTarget::fail, &stamp));
  EXPECT_EQ(slurp(file), "SELECT 3;");
}

// The new file has no name while it is written, so that a process killed
// then leaves nothing behind: a child stopped in the middle of a large write
// leaves the folder as it was.
TEST(ReplaceFile, AKilledWriterLeavesNoFileBehind) {
  TempDir dir;
  const fs::path file = dir.path() / "a.sql";
  spit(file, "select 1;");
  const std::string big(256u << 20, 'x');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)quorlin::replace_file(file, big, MissingTarget::fail);
    ::_exit(0);
  }
  // Killed once the child holds its new file open (a named or an unnamed
  // one in the folder), well before 256 MB are written.
  const std::string folder = dir.path().string() + "/";
  const fs::path open_files = fs::path("/proc") / std::to_string(child) / "fd";
  bool writing = false;
  for (int i = 0; i < 100000 && !writing; ++i) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(open_files, ec)) {
      const fs::path target = fs::read_symlink(entry.path(), ec);
      if (!ec && target.string().starts_with(folder) && target != file) writing = true;
    }
    if (!writing) ::usleep(100);
  }
  ::kill(child, SIGKILL);
  EXPECT_TRUE(writing);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"a.sql"});
  EXPECT_EQ(slurp(file), "select 1;");
}

// The extended attributes (a POSIX ACL among them) come over to the new
// file; none that the file did not have is added.
TEST(ReplaceFile, KeepsExtendedAttributes) {
  TempDir dir;
  const fs::path file = dir.path() / "a.sql";
  spit(file, "select 1;");
  if (::setxattr(file.c_str(), "user.origin", "repo", 4, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << quorlin::os_error_text(errno);
  }
  ASSERT_EQ(::setxattr(file.c_str(), "user.empty", "", 0, 0), 0);
  ASSERT_TRUE(quorlin::replace_file(file, "SELECT 1;", MissingTarget::fail));
  EXPECT_EQ(slurp(file), "SELECT 1;");
  char value[16] = {};
  EXPECT_EQ(::getxattr(file.c_str(), "user.origin", value, sizeof value), 4);
  EXPECT_EQ(std::string(value, 4), "repo");
  EXPECT_EQ(::getxattr(file.c_str(), "user.empty", value, sizeof value), 0);
  char list[256];
  const ssize_t size = ::listxattr(file.c_str(), list, sizeof list);
  std::vector<std::string> names;
  for (ssize_t i = 0; i < size; i += static_cast<ssize_t>(std::strlen(list + i)) + 1) {
    names.emplace_back(list + i);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"user.empty", "user.origin"}));
}
