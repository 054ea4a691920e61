#include "file_safety/file_safety.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace file_safety {

namespace {

// Follows symbolic links to the file that really holds the data. A dangling
// link resolves to the missing file it names.
std::filesystem::path resolve_links(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return path;
    buffer.resize(static_cast<std::size_t>(n));
    std::filesystem::path link(buffer);
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

// The process umask, read without changing it: umask(2) would change it for
// every thread for a moment.
mode_t process_umask() {
  static const mode_t mask = [] {
    mode_t value = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) {
        unsigned int m = 0;
        if (std::sscanf(line, "Umask: %o", &m) == 1) {
          value = static_cast<mode_t>(m);
          break;
        }
      }
      std::fclose(f);
    }
    return value;
  }();
  return mask;
}

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The names of the extended attributes of the open file `fd`, one after the
// other with a NUL after each; empty where the file system has none.
// Returns 0 or the errno.
int attribute_names(int fd, std::string& names) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP ? 0 : errno;
    }
    names.resize(static_cast<std::size_t>(size));
    if (size == 0) return 0;
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return 0;
    }
    // ERANGE: the list grew meanwhile.
    if (errno != ERANGE) return errno;
  }
}

bool has_name(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const std::size_t end = names.find('\0');
    if (names.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return false;
}

// Gives the new file `fd` the extended attributes of the open file `from`
// (the POSIX ACL among them), and removes those it got that `from` does not
// have (an ACL inherited from the folder's default one). Returns 0 or the
// errno of the first one that could not be copied: the file would lose
// protection.
int copy_attributes(int from, int fd) {
  std::string names;
  if (const int err = attribute_names(from, names); err != 0) return err;
  std::string value;
  std::string_view rest(names);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string name(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (name.empty()) continue;
    ssize_t size;
    for (;;) {
      size = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size));
      size = ::fgetxattr(from, name.c_str(), value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0) {
      // Removed meanwhile: nothing to keep.
      if (errno == ENODATA) continue;
      return errno;
    }
    if (::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0) {
      return errno;
    }
  }
  std::string own;
  if (const ssize_t size = ::flistxattr(fd, nullptr, 0); size > 0) {
    own.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, own.data(), own.size());
    own.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  std::string_view mine(own);
  while (!mine.empty()) {
    const std::size_t end = mine.find('\0');
    const std::string name(mine.substr(0, end));
    mine.remove_prefix(end == std::string_view::npos ? mine.size() : end + 1);
    if (name.empty() || has_name(names, name)) continue;
    if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return errno;
  }
  return 0;
}

// A fresh hidden name for a new file beside `target_name`.
std::string hidden_name(std::string_view target_name) {
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  bits ^= static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  std::string name = ".";
  name += target_name;
  name += ".quorlin-";
  for (int i = 0; i < 6; ++i) {
    name += letters[bits % 62];
    bits /= 62;
  }
  return name;
}

// An unnamed file gets its name through /proc/self/fd (linking it by its
// descriptor alone takes a privilege); without /proc, new files are named
// from the start.
bool can_name_unnamed_files() {
  static const bool can = ::access("/proc/self/fd", F_OK) == 0;
  return can;
}

// The new file that takes a file's place in the open folder `folder`:
// without a name until it is complete where the file system allows (an
// interrupted process then leaves nothing behind), else a hidden
// ".NAME.quorlin-XXXXXX" beside the file.
struct NewFile {
  int folder;
  FileHandle file;
  std::string name;  // empty while it has none
  int error = 0;     // why there is no file

  NewFile(int folder_fd, std::string_view target_name)
      : folder(folder_fd),
        file(can_name_unnamed_files()
                 ? ::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)
                 : -1) {
    if (file) return;
    // A file system without unnamed files (or an old kernel): a named one.
    error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      std::string candidate = hidden_name(target_name);
      file = FileHandle(::openat(folder_fd, candidate.c_str(),
                                 O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (file) {
        error = 0;
        name = std::move(candidate);
        return;
      }
      error = errno;
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Removes the file: its name, if it has one, and the descriptor.
  void remove() {
    file.reset();
    if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
    name.clear();
  }

  ~NewFile() { remove(); }

  // Gives an unnamed file a hidden name beside the target. Returns 0 or
  // the errno.
  int give_name(std::string_view target_name) {
    if (!name.empty()) return 0;
    const std::string proc = "/proc/self/fd/" + std::to_string(file.get());
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      std::string candidate = hidden_name(target_name);
      err = 0;
      if (::linkat(AT_FDCWD, proc.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(file.get(), "", folder, candidate.c_str(), AT_EMPTY_PATH) == 0) {
        name = std::move(candidate);
        return 0;
      }
      err = errno;
    }
    return err;
  }
};

common::Unexpected<common::ErrorRecord> changed_meanwhile() {
  return common::unexpected(common::failure_error(common::Failure::changed_while_formatting));
}

}  // namespace

void FileHandle::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

int FileHandle::close() {
  if (fd_ < 0) return 0;
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

std::size_t open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::size_t{1} << 20;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t close_later_bound() { return std::min<std::size_t>(64, open_file_limit() / 8); }

std::size_t descriptor_room() {
  std::size_t open = 32;
  if (common::Result<FolderListing, common::ErrorRecord> listing = list_folder("/proc/self/fd")) {
    // The listing's own descriptor is closed again.
    open = listing->names.empty() ? 0 : listing->names.size() - 1;
  }
  const std::size_t limit = open_file_limit();
  return limit > open ? limit - open : 0;
}

int read_all(int fd, std::string& into, std::size_t largest) {
  char chunk[65536];
  for (;;) {
    if (into.size() > largest) return EFBIG;
    // Read straight into the string when its capacity allows, a window at a
    // time: resize() clears what it adds, and a pipe gives 64 KiB a read, so
    // opening the whole spare capacity for each read would clear it again
    // and again.
    constexpr std::size_t window = std::size_t{256} << 10;
    const std::size_t room = std::min(into.capacity() - into.size(), window);
    ssize_t n;
    if (room >= sizeof chunk) {
      const std::size_t old = into.size();
      into.resize(old + room);
      n = ::read(fd, into.data() + old, room);
      into.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    } else {
      n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) into.append(chunk, static_cast<std::size_t>(n));
    }
    if (n == 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
  }
}

namespace {

// Opens `name` relative to the folder `at` for reading. O_NONBLOCK: opening
// a FIFO must not wait for a writer that never comes.
FileHandle open_for_reading(int at, const char* name, int flags) {
  FileHandle file;
  do {
    file = FileHandle(::openat(at, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
  } while (!file && errno == EINTR);
  return file;
}

// The reading of read_file_into, once the file is open.
common::Status read_open_file(FileHandle file, std::string& into, FileHandle* keep,
                              FileStamp* stamp, std::uint64_t largest) {
  // The errors are made before `file` closes on return, so errno still
  // holds the failure.
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return common::os_failure(errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A pipe, socket or device would block or never end.
    return common::unexpected(common::failure_error(common::Failure::not_regular_file, EINVAL));
  }
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > largest) {
    return common::os_failure(EFBIG);
  }
  if (stamp != nullptr) *stamp = stamp_of(st);
  if (st.st_size > 0) {
    // The size that the file had, and one byte more, read straight into the
    // storage: a byte more tells that the file grew.
    const std::size_t expected = static_cast<std::size_t>(st.st_size) + 1;
    into.resize(expected);
    std::size_t got = 0;
    while (got < expected) {
      const ssize_t n = ::read(fd, into.data() + got, expected - got);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        into.clear();
        return common::os_failure(err);
      }
      got += static_cast<std::size_t>(n);
    }
    into.resize(got);
  }
  // A file whose size the system does not tell (st_size 0), or one that
  // grew meanwhile, is read on to its end.
  if (into.size() > static_cast<std::size_t>(st.st_size) || st.st_size == 0) {
    if (const int err = read_all(fd, into); err != 0) {
      into.clear();
      return common::os_failure(err);
    }
  }
  if (keep != nullptr) *keep = std::move(file);
  return {};
}

}  // namespace

common::Status read_file_into(const std::filesystem::path& path, std::string& into,
                              FileHandle* keep, FileStamp* stamp, std::uint64_t largest) {
  into.clear();
  FileHandle file = open_for_reading(AT_FDCWD, path.c_str(), 0);
  if (!file) return common::os_failure(errno);
  return read_open_file(std::move(file), into, keep, stamp, largest);
}

common::Status read_entry_into(int folder, const char* name, std::string& into, FileHandle* keep,
                               FileStamp* stamp, std::uint64_t largest) {
  into.clear();
  FileHandle file = open_for_reading(folder, name, O_NOFOLLOW);
  if (!file) {
    // O_NOFOLLOW: a link in the place of the file the search met.
    if (errno == ELOOP) return changed_meanwhile();
    return common::os_failure(errno);
  }
  return read_open_file(std::move(file), into, keep, stamp, largest);
}

common::Result<std::string, common::ErrorRecord> read_file(const std::filesystem::path& path,
                                                           FileHandle* keep, FileStamp* stamp,
                                                           std::uint64_t largest) {
  std::string data;
  if (common::Status read = read_file_into(path, data, keep, stamp, largest); !read) {
    return common::unexpected(std::move(read).record());
  }
  return data;
}

common::Result<std::string, common::ErrorRecord> read_head(const std::filesystem::path& path,
                                                           std::size_t count) {
  const FileHandle file = open_for_reading(AT_FDCWD, path.c_str(), O_NOFOLLOW);
  if (!file) return common::os_failure(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return common::os_failure(errno);
  if (!S_ISREG(st.st_mode)) {
    return common::unexpected(common::failure_error(common::Failure::not_regular_file, EINVAL));
  }
  std::string head(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(file.get(), head.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::os_failure(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

common::Result<FileHandle, common::ErrorRecord> open_emptied(const std::filesystem::path& path) {
  FileHandle file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file) return common::os_failure(errno);
  return file;
}

namespace {
EntryKind entry_kind(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN:
      return EntryKind::unknown;
    case DT_REG:
      return EntryKind::regular_file;
    case DT_DIR:
      return EntryKind::folder;
    case DT_LNK:
      return EntryKind::symbolic_link;
    default:
      return EntryKind::other;
  }
}
}  // namespace

std::shared_ptr<Folder> folder_below(std::shared_ptr<const Folder> parent, std::string name,
                                     const struct stat& info) {
  auto folder = std::make_shared<Folder>();
  folder->depth = parent->depth + 1;
  folder->parent = std::move(parent);
  folder->name = std::move(name);
  folder->device = static_cast<std::uint64_t>(info.st_dev);
  folder->inode = static_cast<std::uint64_t>(info.st_ino);
  return folder;
}

common::Result<FileHandle, common::ErrorRecord> open_folder(int at, const char* name,
                                                            bool follow_link) {
  FileHandle folder;
  do {
    folder = FileHandle(::openat(at, name,
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                     (follow_link ? 0 : O_NOFOLLOW)));
  } while (!folder && errno == EINTR);
  if (!folder) return common::os_failure(errno);
  return folder;
}

common::Result<FolderListing, common::ErrorRecord> list_open_folder(int folder) {
  FolderListing listing;
  struct stat self {};
  if (::fstat(folder, &self) == 0) {
    listing.device = static_cast<std::uint64_t>(self.st_dev);
    listing.inode = static_cast<std::uint64_t>(self.st_ino);
  }
  if (::lseek(folder, 0, SEEK_SET) != 0) return common::os_failure(errno);
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = ::getdents64(folder, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return common::os_failure(errno);
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      listing.names.emplace_back(name);
      listing.kinds.push_back(entry_kind(entry->d_type));
    }
  }
  return listing;
}

common::Result<FolderListing, common::ErrorRecord> list_folder(
    const std::filesystem::path& folder) {
  common::Result<FileHandle, common::ErrorRecord> opened =
      open_folder(AT_FDCWD, folder.c_str(), true);
  if (!opened) return common::unexpected(std::move(opened).error());
  return list_open_folder(opened->get());
}

namespace {

// Whether the open folder `fd` is still the folder that the search met.
bool is_folder_met(int fd, const Folder& folder) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == folder.device &&
         static_cast<std::uint64_t>(st.st_ino) == folder.inode;
}

}  // namespace

common::Result<int, common::ErrorRecord> FolderOpener::open(
    const std::shared_ptr<const Folder>& folder) {
  if (!chain_.empty() && chain_.back().folder == folder) return chain_.back().handle.get();
  if (folder->depth == 0) return folder->root.get();
  // The way down from the root, as the owners of each folder on it.
  std::vector<const std::shared_ptr<const Folder>*> way(folder->depth + 1);
  for (const std::shared_ptr<const Folder>* at = &folder; *at; at = &(*at)->parent) {
    way[(*at)->depth] = at;
  }
  // The deepest folder on the way that is open already.
  std::size_t kept = chain_.size();
  while (kept > 0) {
    const Folder& open = *chain_[kept - 1].folder;
    if (open.depth <= folder->depth && way[open.depth]->get() == &open) break;
    --kept;
  }
  chain_.resize(kept);
  int at = kept > 0 ? chain_.back().handle.get() : (*way[0])->root.get();
  for (std::size_t depth = kept > 0 ? chain_.back().folder->depth + 1 : 1; depth <= folder->depth;
       ++depth) {
    const std::shared_ptr<const Folder>& next = *way[depth];
    FileHandle handle;
    do {
      handle = FileHandle(
          ::openat(at, next->name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } while (!handle && errno == EINTR);
    if (!handle) {
      const int err = errno;
      // A link or a file in the place of the folder met.
      if (err == ELOOP || err == ENOTDIR) return changed_meanwhile();
      return common::os_failure(err);
    }
    if (!is_folder_met(handle.get(), *next)) return changed_meanwhile();
    at = handle.get();
    chain_.push_back(Kept{next, std::move(handle)});
    if (chain_.size() > keep_) chain_.erase(chain_.begin());
  }
  return at;
}

common::Result<FileHandle, common::ErrorRecord> FolderOpener::open_owned(
    const std::shared_ptr<const Folder>& folder, const char* name) {
  common::Result<int, common::ErrorRecord> at = open(folder);
  if (!at) return common::unexpected(std::move(at).error());
  return open_folder(at.value(), name, false);
}

void FolderOpener::adopt(const std::shared_ptr<const Folder>& folder, FileHandle handle) {
  if (folder->depth == 0) return;
  if (!chain_.empty() && chain_.back().folder != folder->parent) chain_.clear();
  chain_.push_back(Kept{folder, std::move(handle)});
  if (chain_.size() > keep_) chain_.erase(chain_.begin());
}

LinkTarget resolve_link(FolderOpener& opener, const std::shared_ptr<const Folder>& folder,
                        const std::string& name, std::string_view root_real) {
  LinkTarget out;
  const auto fail = [&out](int error) {
    out.kind = LinkTarget::Kind::failed;
    out.error = error;
    return out;
  };
  const auto outside = [&out] {
    out.kind = LinkTarget::Kind::outside;
    return out;
  };
  // The names of the root's real path, to tell the way back into it from
  // above; none known: nothing above the root is inside.
  const bool root_known = !root_real.empty();
  std::vector<std::string_view> root_names;
  for (std::string_view rest = root_real; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    if (slash != 0) root_names.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::shared_ptr<const Folder> root = folder;
  while (root->parent) root = root->parent;

  std::shared_ptr<const Folder> at = folder;
  std::size_t above = 0;                   // levels above the root, where the way is there
  std::vector<std::string> pending{name};  // names still to follow, the next one last
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    const bool last = pending.empty();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (above > 0) {
        if (above < root_names.size()) ++above;  // the parent of "/" is "/"
      } else if (at->parent) {
        at = at->parent;
      } else if (!root_known) {
        return outside();
      } else if (!root_names.empty()) {
        above = 1;
      }
      continue;
    }
    if (above > 0) {
      // Above the root, only the way back down to it stays inside.
      if (part != root_names[root_names.size() - above]) return outside();
      if (--above == 0) at = root;
      continue;
    }
    common::Result<int, common::ErrorRecord> dir = opener.open(at);
    if (!dir) return fail(dir.error().system_error() != 0 ? dir.error().system_error() : ENOENT);
    struct stat st {};
    if (::fstatat(dir.value(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (last) {
        out.folder = at;
        out.name = part;
      }
      return fail(error);
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return fail(ELOOP);
      std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = ::readlinkat(dir.value(), part.c_str(), text.data(), text.size());
      if (n < 0) return fail(errno);
      // Longer than it said: changed meanwhile.
      if (static_cast<std::size_t>(n) == text.size()) return fail(ELOOP);
      text.resize(static_cast<std::size_t>(n));
      if (text.empty()) return fail(ENOENT);
      if (text.front() == '/') {
        if (!root_known) return outside();
        above = root_names.size();
        if (above == 0) at = root;
      }
      // Its names, the first one last.
      std::vector<std::string> names;
      for (std::string_view rest = text; !rest.empty();) {
        const std::size_t slash = rest.find('/');
        names.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
      pending.insert(pending.end(), names.rbegin(), names.rend());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      at = folder_below(at, part, st);
      continue;
    }
    if (!last) return fail(ENOTDIR);
    out.kind = LinkTarget::Kind::file;
    out.folder = at;
    out.name = part;
    return out;
  }
  if (above > 0) return outside();
  out.kind = LinkTarget::Kind::folder;
  out.folder = at;
  return out;
}

// The background closes of every Releases: a few threads (the disk may work
// on several discards at once) and a bounded queue of descriptors, each
// counted by the Releases it came from.
class Closer {
 public:
  Closer() {
    // A fork copies the queue but none of the threads, and a lock or a
    // condition that one of them held or waited on would never be released
    // in the child. The queue is consistent at the fork (its lock is held
    // across it), and the child starts with fresh state.
    ::pthread_atfork([] { closer().state_->mutex.lock(); }, [] { closer().state_->mutex.unlock(); },
                     [] { closer().restart_in_child(); });
  }

  void push(FileHandle file, Releases& owner) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.queue.size() >= close_later_bound() || (!state.started && !start(state))) {
      // Too many waiting, or no thread could be made: closed here.
      lock.unlock();
      file.reset();
      return;
    }
    if (owner.generation_ != &state) {
      // New, or counted before a fork: what it counted then is gone.
      owner.generation_ = &state;
      owner.pending_ = 0;
    }
    state.queue.push_back({file.release(), &owner});
    ++owner.pending_;
    lock.unlock();
    state.ready.notify_one();
  }

  void wait(Releases& owner) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (owner.generation_ != &state) return;
    state.finished.wait(lock, [&owner] { return owner.pending_ == 0; });
  }

  static Closer& closer() {
    // Never destroyed: its threads live as long as the process.
    static Closer* const instance = new Closer;
    return *instance;
  }

 private:
  static constexpr std::size_t thread_count = 4;

  struct Waiting {
    int fd;
    Releases* owner;
  };

  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable finished;
    std::deque<Waiting> queue;
    bool started = false;
  };

  // Starts the threads; true when at least one runs.
  static bool start(State& state) {
    for (std::size_t i = 0; i < thread_count; ++i) {
      try {
        std::thread(run, std::ref(state)).detach();
        state.started = true;
      } catch (const std::system_error&) {
        break;
      }
    }
    return state.started;
  }

  static void run(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
      state.ready.wait(lock, [&state] { return !state.queue.empty(); });
      const Waiting next = state.queue.front();
      state.queue.pop_front();
      lock.unlock();
      ::close(next.fd);
      lock.lock();
      // The owner waits for this under the same lock, so it is still there.
      if (--next.owner->pending_ == 0) state.finished.notify_all();
    }
  }

  // In the child of a fork: closes its copies of the waiting descriptors
  // and leaves the old state (its lock still held) for new state.
  void restart_in_child() {
    for (const Waiting& waiting : state_->queue) ::close(waiting.fd);
    state_ = new State;
  }

  State* state_ = new State;
};

Releases::Releases() = default;

Releases::~Releases() { wait(); }

void Releases::release(FileHandle file) {
  if (file) Closer::closer().push(std::move(file), *this);
}

void Releases::wait() {
  // Nothing was ever given to it: no need to touch the closer.
  if (generation_ == nullptr) return;
  Closer::closer().wait(*this);
}

namespace {

// The file that replace_at replaces: the entry `name` of the open folder
// `folder`. A symbolic link in its place is followed for a path the user
// named; for a file a search met, it fails as a change meanwhile.
struct Place {
  int folder;
  const char* name;
  bool follow_link;
};

common::Status replace_at(const Place& place, std::string_view content, MissingTarget missing,
                          const FileStamp* expected) {
  // The rename needs only the folder's permission; a file that its user may
  // not write (mode 0444, an ACL, an immutable flag) must fail as a direct
  // open for writing would. The file so opened gives its attributes to the
  // new one.
  const int no_follow = place.follow_link ? 0 : O_NOFOLLOW;
  FileHandle old_file(
      ::openat(place.folder, place.name, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | no_follow));
  struct stat st {};
  const bool exists = static_cast<bool>(old_file);
  if (!exists) {
    const int err = errno;
    if (err == ELOOP && !place.follow_link) return changed_meanwhile();
    if (err != ENOENT || missing == MissingTarget::fail) return common::os_failure(err);
  } else if (::fstat(old_file.get(), &st) != 0) {
    return common::os_failure(errno);
  }

  NewFile temp(place.folder, place.name);
  if (!temp.file) return common::os_failure(temp.error);
  const int fd = temp.file.get();
  const auto fail = [&](int err) {
    temp.remove();
    return common::Status(common::os_failure(err));
  };

  if (exists) {
    // Keep owner and group where the process may; an unprivileged process
    // cannot give a file away, and then it keeps its own.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
  }
  if (const int err = write_all(fd, content); err != 0) return fail(err);
  // After the writing and the change of owner, which clear the set-id bits
  // and capabilities; the mode last, as an ACL sets the group bits.
  if (exists) {
    if (const int err = copy_attributes(old_file.get(), fd); err != 0) return fail(err);
    old_file.reset();
  }
  const mode_t mode = exists ? st.st_mode & 07777 : 0666 & ~process_umask();
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (const int err = temp.give_name(place.name); err != 0) return fail(err);
  if (::close(temp.file.release()) != 0) return fail(errno);

  if (missing == MissingTarget::fail || expected != nullptr) {
    struct stat now {};
    if (::fstatat(place.folder, place.name, &now, place.follow_link ? 0 : AT_SYMLINK_NOFOLLOW) !=
        0) {
      // The file vanished while we worked: it is not created again.
      return fail(errno);
    }
    if ((expected != nullptr && stamp_of(now) != *expected) ||
        (!place.follow_link && S_ISLNK(now.st_mode))) {
      // Another program wrote to it or replaced it after it was read: its
      // bytes would be lost.
      temp.remove();
      return changed_meanwhile();
    }
  }
  if (::renameat(place.folder, temp.name.c_str(), place.folder, place.name) != 0) {
    return fail(errno);
  }
  temp.name.clear();
  return {};
}

// Replaces, then gives the old content to `releases`; a write that runs out
// of room first waits for the releases and tries once more.
common::Status replace_at_and_release(const Place& place, std::string_view content,
                                      MissingTarget missing, FileHandle old_content,
                                      Releases& releases, const FileStamp* expected) {
  common::Status written = replace_at(place, content, missing, expected);
  if (!written && (written.error_number() == ENOSPC || written.error_number() == EDQUOT)) {
    releases.wait();
    written = replace_at(place, content, missing, expected);
  }
  if (written) releases.release(std::move(old_content));
  return written;
}

// The open folder and the name of the file that `path` leads to, links
// followed.
common::Result<std::pair<FileHandle, std::string>, common::ErrorRecord> place_of(
    const std::filesystem::path& path) {
  const std::filesystem::path target = resolve_links(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  FileHandle handle(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!handle) return common::os_failure(errno);
  return std::pair<FileHandle, std::string>(std::move(handle), target.filename().native());
}

}  // namespace

common::Status replace_file(const std::filesystem::path& path, std::string_view content,
                            MissingTarget missing, const FileStamp* expected) {
  common::Result<std::pair<FileHandle, std::string>, common::ErrorRecord> place = place_of(path);
  if (!place) return common::unexpected(std::move(place).error());
  return replace_at(Place{place->first.get(), place->second.c_str(), true}, content, missing,
                    expected);
}

common::Status replace_and_release(const std::filesystem::path& path, std::string_view content,
                                   MissingTarget missing, FileHandle old_content,
                                   Releases& releases, const FileStamp* expected) {
  common::Result<std::pair<FileHandle, std::string>, common::ErrorRecord> place = place_of(path);
  if (!place) return common::unexpected(std::move(place).error());
  return replace_at_and_release(Place{place->first.get(), place->second.c_str(), true}, content,
                                missing, std::move(old_content), releases, expected);
}

common::Status replace_entry_and_release(int folder, const char* name, std::string_view content,
                                         FileHandle old_content, Releases& releases,
                                         const FileStamp* expected) {
  return replace_at_and_release(Place{folder, name, false}, content, MissingTarget::fail,
                                std::move(old_content), releases, expected);
}

}  // namespace file_safety
