#include "file_safety/file_safety.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cpp/temp_dir.h"

namespace fs = std::filesystem;
using file_safety::MissingTarget;
using quorlin_test::TempDir;

namespace {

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

TEST(ReplaceFile, RewritesAndKeepsPermissionBits) {
  TempDir dir;
  const fs::path file = dir.path() / "a.sql";
  spit(file, "old text");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(file_safety::replace_file(file, "new", MissingTarget::fail).has_value());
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
  ASSERT_TRUE(file_safety::replace_file(link, "new", MissingTarget::fail).has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target), "new");
}

TEST(ReplaceFile, MissingTarget) {
  TempDir dir;
  const fs::path file = dir.path() / "gone.sql";
  const auto failed = file_safety::replace_file(file, "x", MissingTarget::fail);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(failed.error_number(), ENOENT);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(entries(dir.path()), 0u);

  ASSERT_TRUE(file_safety::replace_file(file, "made", MissingTarget::create).has_value());
  EXPECT_EQ(slurp(file), "made");
}

TEST(ReplaceFile, FolderInPlaceOfFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "x.sql");
  const auto failed = file_safety::replace_file(dir.path() / "x.sql", "x", MissingTarget::create);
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
    const auto failed = file_safety::replace_file(file, "new", MissingTarget::fail);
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

namespace {

// Runs `call` where file permissions bind: directly for an ordinary user,
// and for root (who reads anything) in a child process that has become
// "nobody". Returns what `call` returns, or why the child failed.
std::string where_permissions_apply(const std::function<std::string()>& call) {
  if (::geteuid() != 0) return call();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(2);
    }
    const std::string text = call();
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child failed with status " + std::to_string(status);
  }
  return text;
}

}  // namespace

TEST(ReadFile, UnreadableFileFailsAndStaysAsItWas) {
  TempDir dir;
  const fs::path file = dir.path() / "secret.sql";
  spit(file, "select 1");
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  EXPECT_EQ(where_permissions_apply([&] {
              std::string into = "left over";
              const common::Status read = file_safety::read_file_into(file, into);
              if (read) return std::string("read: ") + into;
              return read.error() + (into.empty() ? "" : " and kept: " + into);
            }),
            "Permission denied (os error 13)");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(slurp(file), "select 1");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReadFile, WholeContentAndErrors) {
  TempDir dir;
  std::string big(300000, '\0');
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>(rng());
  spit(dir.path() / "big", big);
  const auto read = file_safety::read_file(dir.path() / "big");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read.value(), big);

  const auto missing = file_safety::read_file(dir.path() / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().system_error(), ENOENT);
  const auto folder = file_safety::read_file(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "Is a directory (os error 21)");
  EXPECT_EQ(folder.error().system_error(), EISDIR);

  ASSERT_EQ(::mkfifo((dir.path() / "fifo.sql").c_str(), 0644), 0);
  const auto fifo = file_safety::read_file(dir.path() / "fifo.sql");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().text(), "not a regular file");
  EXPECT_EQ(fifo.error().system_error(), EINVAL);

  // A file over the size the caller can take is not read at all.
  file_safety::FileStamp stamp;
  const auto too_big = file_safety::read_file(dir.path() / "big", nullptr, &stamp, big.size() - 1);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().system_error(), EFBIG);
  EXPECT_TRUE(file_safety::read_file(dir.path() / "big", nullptr, &stamp, big.size()));
  EXPECT_EQ(stamp.size, static_cast<std::int64_t>(big.size()));
}

// The head of a file, and quorlin's own small files opened in place: never
// through a link, never from a pipe.
TEST(SmallFiles, HeadAndEmptiedOpenRefuseLinks) {
  TempDir dir;
  spit(dir.path() / "a", "*\nmore");
  spit(dir.path() / "short", "*");
  spit(dir.path() / "target", "the user's");
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::string head;  // the first two bytes
    int error;         // or the system error number
  } cases[] = {
      {"a", "*\n", 0},      {"short", "*", 0},       {"link", "", ELOOP},
      {"fifo", "", EINVAL}, {"missing", "", ENOENT},
  };
  for (const Case& c : cases) {
    const auto head = file_safety::read_head(dir.path() / c.name, 2);
    if (c.error == 0) {
      ASSERT_TRUE(head.has_value()) << c.name << ": " << head.error().text();
      EXPECT_EQ(head.value(), c.head) << c.name;
    } else {
      ASSERT_FALSE(head.has_value()) << c.name;
      EXPECT_EQ(head.error().system_error(), c.error) << c.name;
    }
  }

  const auto linked = file_safety::open_emptied(dir.path() / "link");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().system_error(), ELOOP);
  EXPECT_EQ(slurp(dir.path() / "target"), "the user's");
  for (const char* name : {"a", "new"}) {
    const auto opened = file_safety::open_emptied(dir.path() / name);
    ASSERT_TRUE(opened.has_value()) << name << ": " << opened.error().text();
    ASSERT_EQ(file_safety::write_all(opened->get(), "*"), 0);
    EXPECT_EQ(slurp(dir.path() / name), "*") << name;
  }
}

// One storage for many files, as a worker keeps it: each read replaces the
// content whatever the storage held, a failure leaves it empty, and a file
// whose size the system does not know (st_size 0) is read to its end.
TEST(ReadFile, IntoKeptStorage) {
  TempDir dir;
  std::string big(300000, 'b');
  big[123456] = '\0';
  spit(dir.path() / "big", big);
  spit(dir.path() / "small", "select 1;");
  spit(dir.path() / "empty", "");
  std::string storage = "left over";
  file_safety::FileStamp stamp;
  ASSERT_TRUE(file_safety::read_file_into(dir.path() / "big", storage, nullptr, &stamp));
  EXPECT_EQ(storage, big);
  EXPECT_EQ(stamp.size, static_cast<std::int64_t>(big.size()));
  ASSERT_TRUE(file_safety::read_file_into(dir.path() / "small", storage));
  EXPECT_EQ(storage, "select 1;");
  EXPECT_GE(storage.capacity(), big.size());  // kept
  ASSERT_TRUE(file_safety::read_file_into(dir.path() / "empty", storage));
  EXPECT_EQ(storage, "");

  storage = "left over";
  const common::Status missing = file_safety::read_file_into(dir.path() / "none", storage);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error_number(), ENOENT);
  EXPECT_EQ(storage, "");
  storage = "left over";
  EXPECT_EQ(
      file_safety::read_file_into(dir.path() / "big", storage, nullptr, nullptr, 10).error_number(),
      EFBIG);
  EXPECT_EQ(storage, "");

  ASSERT_TRUE(file_safety::read_file_into("/proc/self/status", storage));
  EXPECT_NE(storage.find("Name:"), std::string::npos);
  EXPECT_NE(storage.find("VmPeak:"), std::string::npos);
}

TEST(ListFolder, NamesTheEntriesWithTheFolderIdentity) {
  TempDir dir;
  spit(dir.path() / "a.sql", "x");
  fs::create_directory(dir.path() / "sub");
  spit(dir.path() / "\xFF.sql", "x");  // a name that is not UTF-8 stays as it is
  const auto listing = file_safety::list_folder(dir.path());
  ASSERT_TRUE(listing.has_value());
  std::vector<std::string> names = listing->names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.sql", "sub", "\xFF.sql"}));
  // Each name's kind, where the file system tells it; a link is not taken
  // for what it leads to.
  ASSERT_EQ(::symlink("sub", (dir.path() / "link").c_str()), 0);
  const auto with_link = file_safety::list_folder(dir.path());
  ASSERT_TRUE(with_link.has_value());
  ASSERT_EQ(with_link->kinds.size(), with_link->names.size());
  const std::map<std::string, file_safety::EntryKind> kinds = {
      {"a.sql", file_safety::EntryKind::regular_file},
      {"\xFF.sql", file_safety::EntryKind::regular_file},
      {"sub", file_safety::EntryKind::folder},
      {"link", file_safety::EntryKind::symbolic_link}};
  for (std::size_t i = 0; i < with_link->names.size(); ++i) {
    const file_safety::EntryKind kind = with_link->kinds[i];
    EXPECT_TRUE(kind == kinds.at(with_link->names[i]) || kind == file_safety::EntryKind::unknown)
        << with_link->names[i];
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(listing->device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(listing->inode, static_cast<std::uint64_t>(st.st_ino));

  const auto missing = file_safety::list_folder(dir.path() / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().system_error(), ENOENT);
  const auto file = file_safety::list_folder(dir.path() / "a.sql");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().system_error(), ENOTDIR);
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
  file_safety::FileHandle kept;
  const auto read = file_safety::read_file(dir.path() / "a.sql", &kept);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read.value(), "select 1;");
  ASSERT_TRUE(kept);
  // The handle is the file that was read, also after a rename replaced it.
  struct stat before {
  }, held{};
  ASSERT_EQ(::stat((dir.path() / "a.sql").c_str(), &before), 0);
  ASSERT_TRUE(file_safety::replace_file(dir.path() / "a.sql", "SELECT 1;", MissingTarget::fail));
  ASSERT_EQ(::fstat(kept.get(), &held), 0);
  EXPECT_EQ(held.st_ino, before.st_ino);
  EXPECT_EQ(held.st_nlink, 0u);
  EXPECT_EQ(slurp(dir.path() / "a.sql"), "SELECT 1;");

  file_safety::FileHandle none;
  EXPECT_FALSE(file_safety::read_file(dir.path() / "missing.sql", &none).has_value());
  EXPECT_FALSE(none);
}

// Many more files than may wait in the queue: every descriptor is closed
// once wait() returns, and again once a run object is gone.
TEST(Releases, ClosesEveryFileByTheTimeTheRunWaitsOrEnds) {
  TempDir dir;
  const std::size_t baseline = open_descriptors();
  const auto release_many = [&](file_safety::Releases& releases) {
    for (int i = 0; i < 500; ++i) {
      std::string name = "f";
      name += std::to_string(i);  // (not "f" + ...: g++ 12 warns falsely there)
      const fs::path file = dir.path() / name;
      spit(file, "x");
      file_safety::FileHandle kept;
      ASSERT_TRUE(file_safety::read_file(file, &kept).has_value());
      releases.release(std::move(kept));
    }
    releases.release(file_safety::FileHandle());  // nothing to close
  };
  {
    file_safety::Releases releases;
    release_many(releases);
    releases.wait();
    EXPECT_EQ(open_descriptors(), baseline);
    release_many(releases);
  }
  EXPECT_EQ(open_descriptors(), baseline);
}

// The child of a fork does not wait for the releases its parent had given:
// the threads that would close them are not there.
TEST(Releases, AChildOfForkDoesNotWaitForTheParentsReleases) {
  TempDir dir;
  file_safety::Releases releases;
  for (int i = 0; i < 50; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    spit(dir.path() / name, "x");
    file_safety::FileHandle kept;
    ASSERT_TRUE(file_safety::read_file(dir.path() / name, &kept).has_value());
    releases.release(std::move(kept));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);  // a hang fails the test instead of blocking it
    releases.wait();
    spit(dir.path() / "g.sql", "y");
    file_safety::FileHandle kept;
    if (!file_safety::read_file(dir.path() / "g.sql", &kept)) ::_exit(2);
    releases.release(std::move(kept));
    releases.wait();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  releases.wait();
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
  file_safety::Releases releases;
  for (const auto& change : changes) {
    file_safety::FileHandle kept;
    file_safety::FileStamp stamp;
    const auto read = file_safety::read_file(file, &kept, &stamp);
    ASSERT_TRUE(read.has_value());
    change();
    const std::string now = slurp(file);
    const auto written = file_safety::replace_and_release(file, "SELECT 1;", MissingTarget::fail,
                                                          std::move(kept), releases, &stamp);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), common::failure_text(common::Failure::changed_while_formatting));
    EXPECT_EQ(written.error_number(), 0);
    EXPECT_EQ(slurp(file), now);
    EXPECT_EQ(entries(dir.path()), 1u);
  }
  // Unchanged, it is replaced.
  file_safety::FileStamp stamp;
  ASSERT_TRUE(file_safety::read_file(file, nullptr, &stamp).has_value());
  ASSERT_TRUE(file_safety::replace_file(file, "SELECT 3;", MissingTarget::fail, &stamp));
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
    (void)file_safety::replace_file(file, big, MissingTarget::fail);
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
    GTEST_SKIP() << "no user attributes here: " << common::os_error_text(errno);
  }
  ASSERT_EQ(::setxattr(file.c_str(), "user.empty", "", 0, 0), 0);
  ASSERT_TRUE(file_safety::replace_file(file, "SELECT 1;", MissingTarget::fail));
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

namespace {

// A search's root over `folder`, held open as a search holds it.
std::shared_ptr<const file_safety::Folder> root_of(const fs::path& folder) {
  auto root = std::make_shared<file_safety::Folder>();
  auto opened = file_safety::open_folder(AT_FDCWD, folder.c_str(), true);
  EXPECT_TRUE(opened.has_value());
  struct stat st {};
  ::fstat(opened->get(), &st);
  root->name = folder.native();
  root->device = st.st_dev;
  root->inode = st.st_ino;
  root->root = std::move(opened).value();
  return root;
}

// The folder `name` below `parent`, as the search meets it.
std::shared_ptr<const file_safety::Folder> below(std::shared_ptr<const file_safety::Folder> parent,
                                                 const fs::path& path) {
  auto folder = std::make_shared<file_safety::Folder>();
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  folder->device = st.st_dev;
  folder->inode = st.st_ino;
  folder->name = path.filename().native();
  folder->depth = parent->depth + 1;
  folder->parent = std::move(parent);
  return folder;
}

}  // namespace

// A folder or a file that a search met, swapped for a link to an outside one
// with the same names: neither read nor replaced through the link.
TEST(SearchedEntries, ASwapForALinkNeverLeadsOutside) {
  TempDir dir;
  const fs::path tree = dir.path() / "tree";
  const fs::path outside = dir.path() / "outside";
  for (const fs::path& top : {tree, outside}) {
    fs::create_directories(top / "a" / "b");
    spit(top / "a" / "b" / "x.sql", "select 1;");
    spit(top / "a" / "b" / "y.sql", "select 2;");
  }
  const auto root = root_of(tree);
  const auto a = below(root, tree / "a");
  const auto b = below(a, tree / "a" / "b");
  file_safety::FolderOpener opener(1);
  auto at = opener.open(b);
  ASSERT_TRUE(at.has_value());
  std::string text;
  file_safety::FileHandle kept;
  file_safety::FileStamp stamp;
  ASSERT_TRUE(file_safety::read_entry_into(at.value(), "x.sql", text, &kept, &stamp));
  EXPECT_EQ(text, "select 1;");

  // The file swapped for a link after it was read, then the folder on the way.
  fs::remove(tree / "a" / "b" / "x.sql");
  fs::create_symlink(outside / "a" / "b" / "x.sql", tree / "a" / "b" / "x.sql");
  file_safety::Releases releases;
  const std::string changed(common::failure_text(common::Failure::changed_while_formatting));
  const auto written = file_safety::replace_entry_and_release(at.value(), "x.sql", "SELECT 1;",
                                                              std::move(kept), releases, &stamp);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), changed);
  EXPECT_TRUE(fs::is_symlink(tree / "a" / "b" / "x.sql"));
  const auto read = file_safety::read_entry_into(at.value(), "x.sql", text);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), changed);

  fs::rename(tree / "a", dir.path() / "a.old");
  fs::create_symlink(outside / "a", tree / "a");
  opener.close();
  const auto swapped = opener.open(b);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().text(), changed);
  // Another real folder in its place is not the folder met either.
  fs::remove(tree / "a");
  fs::create_directories(tree / "a" / "b");
  const auto other = opener.open(b);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().text(), changed);

  EXPECT_EQ(slurp(outside / "a" / "b" / "x.sql"), "select 1;");
  EXPECT_EQ(slurp(outside / "a" / "b" / "y.sql"), "select 2;");
  EXPECT_EQ(entries(outside / "a" / "b"), 2u);
  releases.wait();
}

// An entry is replaced in its folder as a path is: same content, mode and
// attributes, no file left behind, the old content given to the releases.
TEST(SearchedEntries, ReplacedInTheirOpenFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "d");
  const fs::path file = dir.path() / "d" / "a.sql";
  spit(file, "select 1;");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const auto root = root_of(dir.path());
  const auto d = below(root, dir.path() / "d");
  file_safety::FolderOpener opener;
  const auto at = opener.open(d);
  ASSERT_TRUE(at.has_value());
  std::string text;
  file_safety::FileHandle kept;
  file_safety::FileStamp stamp;
  ASSERT_TRUE(file_safety::read_entry_into(at.value(), "a.sql", text, &kept, &stamp));
  file_safety::Releases releases;
  ASSERT_TRUE(file_safety::replace_entry_and_release(at.value(), "a.sql", "SELECT 1;",
                                                     std::move(kept), releases, &stamp));
  releases.wait();
  EXPECT_EQ(slurp(file), "SELECT 1;");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir.path() / "d"), 1u);
}

// Where links lead, told one name at a time from open folders.
TEST(SearchedEntries, LinksResolvedAgainstTheRoot) {
  TempDir dir;
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "sub" / "deep");
  fs::create_directories(dir.path() / "outside");
  spit(tree / "a.sql", "x");
  spit(tree / "sub" / "deep" / "b.sql", "x");
  spit(dir.path() / "outside" / "c.sql", "x");
  const std::string real = fs::canonical(tree).native();
  struct Case {
    const char* link;  // in tree/sub
    const char* target;
    file_safety::LinkTarget::Kind kind;
    const char* name;  // of the file reached, or of the folder
    int error;
  };
  using Kind = file_safety::LinkTarget::Kind;
  const std::string absolute_inside = real + "/sub/deep/b.sql";
  const std::string absolute_outside = fs::canonical(dir.path()).native() + "/outside/c.sql";
  const std::string tree_name = tree.filename().native();
  const std::string back_in = "../../" + tree_name + "/a.sql";
  const Case cases[] = {
      {"up.sql", "../a.sql", Kind::file, "a.sql", 0},
      {"down.sql", "deep/./b.sql", Kind::file, "b.sql", 0},
      {"abs.sql", absolute_inside.c_str(), Kind::file, "b.sql", 0},
      {"back.sql", back_in.c_str(), Kind::file, "a.sql", 0},
      {"chain.sql", "up.sql", Kind::file, "a.sql", 0},
      {"folder", "deep", Kind::folder, "deep", 0},
      {"top", "..", Kind::folder, "", 0},
      {"out.sql", "../../outside/c.sql", Kind::outside, "", 0},
      {"absout.sql", absolute_outside.c_str(), Kind::outside, "", 0},
      {"above", "../..", Kind::outside, "", 0},
      {"dangling.sql", "gone.sql", Kind::failed, "gone.sql", ENOENT},
      {"through.sql", "../a.sql/x", Kind::failed, "", ENOTDIR},
      {"loop.sql", "loop.sql", Kind::failed, "", ELOOP},
  };
  for (const Case& c : cases) fs::create_symlink(c.target, tree / "sub" / c.link);
  const auto root = root_of(tree);
  const auto sub = below(root, tree / "sub");
  file_safety::FolderOpener opener(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const file_safety::LinkTarget target = file_safety::resolve_link(opener, sub, c.link, real);
    EXPECT_EQ(target.kind, c.kind);
    EXPECT_EQ(target.error, c.error);
    if (c.kind == Kind::file || c.kind == Kind::failed) {
      EXPECT_EQ(target.name, c.name);
    }
    if (c.kind == Kind::folder) {
      EXPECT_EQ(target.folder->name, *c.name != '\0' ? std::string(c.name) : root->name);
    }
    if (c.kind == Kind::file) {
      // The folder reached holds the file, by descriptors from the root.
      const auto at = opener.open(target.folder);
      ASSERT_TRUE(at.has_value());
      std::string text;
      EXPECT_TRUE(file_safety::read_entry_into(at.value(), target.name.c_str(), text));
    }
  }
  // Without the root's real path, nothing above it is inside.
  EXPECT_EQ(file_safety::resolve_link(opener, sub, "back.sql", "").kind, Kind::outside);
  EXPECT_EQ(file_safety::resolve_link(opener, sub, "up.sql", "").kind, Kind::file);
}

namespace {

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

}  // namespace

// Room that other files' old contents still take, while they wait to be
// released in the background, is made before a write fails for want of it.
// Here the disk is full while an unlinked file is held open, and its release
// waits behind closes that take a second each.
TEST(Releases, OldContentsWaitingToBeReleasedMakeRoomBeforeAWriteFails) {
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
  // all in the run that then replaces the file.
  file_safety::Releases releases;
  for (int i = 0; i < 8; ++i) releases.release(slow_to_close(listener));
  releases.release(std::move(filler));

  file_safety::FileHandle old_content;
  file_safety::FileStamp stamp;
  ASSERT_TRUE(file_safety::read_file(file, &old_content, &stamp));
  const common::Status replaced =
      file_safety::replace_and_release(file, "SELECT a, b FROM t WHERE x = 1;", MissingTarget::fail,
                                       std::move(old_content), releases, &stamp);
  EXPECT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(slurp(file), "SELECT a, b FROM t WHERE x = 1;");
}
