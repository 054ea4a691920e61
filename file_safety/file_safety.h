// File safety: how quorlin reads, lists and rewrites the files of its users.
// A file either ends with its new content or stays byte for byte as it was,
// with its permissions, owner, attributes and ACLs; the old content of a
// replaced file is released in the background by a run object (Releases)
// that waits for its releases when it ends.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/common.h"

namespace file_safety {

/// An open file descriptor that closes itself.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Gives up the descriptor without closing it.
  int release() { return std::exchange(fd_, -1); }
  /// Closes the descriptor now, if there is one.
  void reset();
  /// Closes the descriptor now and returns the close's own error: 0, or the
  /// errno (0 too when there was none to close).
  int close();

 private:
  int fd_ = -1;
};

/// Writes all of `data` to `fd`, continuing after partial writes and
/// repeating interrupted ones. Returns 0, or the errno of the failing write
/// (EIO when the system accepted nothing).
int write_all(int fd, std::string_view data);

/// Appends all that `fd` gives, up to its end, to `into` (straight into its
/// spare capacity when there is much of it), repeating interrupted reads.
/// Returns 0, or the errno of the failing read, or EFBIG as soon as more
/// than `largest` bytes were read (a stream that does not end, such as
/// /dev/zero, then stops there).
int read_all(int fd, std::string& into,
             std::size_t largest = std::numeric_limits<std::size_t>::max());

/// What tells that a file is still the one that was read: its identity, its
/// size and its modification time, as they were before the reading.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;

  bool operator==(const FileStamp&) const = default;
};

/// Reads a whole file. The error is a system error, or "not a regular file"
/// (number EINVAL) for a pipe, socket or device, which could block forever;
/// a file larger than `largest` bytes is not read (EFBIG). With `keep`, the
/// file read stays open in it after a success; with `stamp`, the file's
/// stamp as it was before the reading is stored there.
common::Result<std::string, common::ErrorRecord> read_file(
    const std::filesystem::path& path, FileHandle* keep = nullptr, FileStamp* stamp = nullptr,
    std::uint64_t largest = std::numeric_limits<std::uint64_t>::max());

/// The first `count` bytes of the regular file at `path` (fewer when it is
/// shorter). A symbolic link at `path` is not followed (ELOOP), and a pipe,
/// socket or device is not read ("not a regular file", number EINVAL).
common::Result<std::string, common::ErrorRecord> read_head(const std::filesystem::path& path,
                                                           std::size_t count);

/// Opens the file at `path` for writing in place, emptied, or creates it
/// with permission bits 0666 & ~umask: for the small files of quorlin's own
/// (a .gitignore), never for a user's file (replace_file). A symbolic link
/// at `path` is not followed (ELOOP).
common::Result<FileHandle, common::ErrorRecord> open_emptied(const std::filesystem::path& path);

/// read_file() into `into`, whose content it replaces and whose storage it
/// reuses: a caller that reads many files one after another keeps one
/// storage, so that its memory is not mapped and cleared anew for each.
/// After a failure `into` holds nothing of the file.
common::Status read_file_into(const std::filesystem::path& path, std::string& into,
                              FileHandle* keep = nullptr, FileStamp* stamp = nullptr,
                              std::uint64_t largest = std::numeric_limits<std::uint64_t>::max());

/// What a folder listing tells of an entry without a look at the entry
/// itself: `unknown` where the file system does not say.
enum class EntryKind : std::uint8_t { unknown, regular_file, folder, symbolic_link, other };

/// The entries of a folder, "." and ".." left out, in listing order, with
/// the folder's identity.
struct FolderListing {
  std::vector<std::string> names;  ///< as bytes, whatever their encoding
  std::vector<EntryKind> kinds;    ///< the kind of each of the names
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

/// Lists `folder`; the error is the system error of opening it. The listing
/// is closed before this returns.
common::Result<FolderListing, common::ErrorRecord> list_folder(const std::filesystem::path& folder);

// The search of a folder tree that a user names works on descriptors: each
// folder it meets is reached from the named folder, held open, by the real
// names of the folders between (none of them followed as a symbolic link),
// and each file is read, checked and replaced as an entry of its open
// folder. So no change of the tree while a run works (a folder or a file
// swapped for a link) can lead a read or a write outside the named folder.

/// A folder met by a search: a root (the folder named, held open for as long
/// as anything refers to it) or a folder below one, known by its real name in
/// its parent and by the identity it had when the search met it.
struct Folder {
  std::shared_ptr<const Folder> parent;  ///< null for a root
  std::string name;                      ///< the entry name in the parent; a root's path
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::size_t depth = 0;  ///< 0 for a root
  FileHandle root;        ///< a root's own descriptor
};

/// The folder `name` of `parent`, known by the identity in `info` (its
/// status as the search met it).
std::shared_ptr<Folder> folder_below(std::shared_ptr<const Folder> parent, std::string name,
                                     const struct stat& info);

/// Opens the folder `name` relative to the open folder `at` (AT_FDCWD for the
/// current folder) for listing: a symbolic link there is followed only with
/// `follow_link` (ELOOP or ENOTDIR otherwise).
common::Result<FileHandle, common::ErrorRecord> open_folder(int at, const char* name,
                                                            bool follow_link);

/// Lists the open folder `folder` from its start: its entries and identity.
common::Result<FolderListing, common::ErrorRecord> list_open_folder(int folder);

/// Opens the folders of searches, keeping the last few open: a folder is
/// reached from the nearest one kept open (or its root) by its real names,
/// each opened without following a link and checked to be the folder the
/// search met (Failure::changed_while_formatting otherwise). One opener
/// serves one thread at a time.
class FolderOpener {
 public:
  /// `keep`: how many folders, at most, stay open (at least 1).
  explicit FolderOpener(std::size_t keep = 1) : keep_(keep < 1 ? 1 : keep) {}
  /// A descriptor of `folder`, valid until the next call of this opener.
  common::Result<int, common::ErrorRecord> open(const std::shared_ptr<const Folder>& folder);
  /// A descriptor of its own of the folder `name` of `folder` ("." for
  /// `folder` itself), opened without following a link (open_folder); the
  /// error of reaching `folder` where that fails.
  common::Result<FileHandle, common::ErrorRecord> open_owned(
      const std::shared_ptr<const Folder>& folder, const char* name);
  /// Takes `handle`, a descriptor of `folder` opened by the caller, as the
  /// folder's open descriptor.
  void adopt(const std::shared_ptr<const Folder>& folder, FileHandle handle);
  /// Closes every folder kept open.
  void close() { chain_.clear(); }

 private:
  struct Kept {
    std::shared_ptr<const Folder> folder;
    FileHandle handle;
  };
  std::vector<Kept> chain_;  // each folder the parent of the next
  std::size_t keep_;
};

/// Where a symbolic link met by a search leads.
struct LinkTarget {
  enum class Kind : std::uint8_t {
    file,     ///< the entry `name` of `folder`, no link, not a folder
    folder,   ///< `folder` itself
    outside,  ///< out of the root of the search
    failed,   ///< `error`: the link leads nowhere (a missing file: `name` in `folder`)
  };
  Kind kind = Kind::failed;
  std::shared_ptr<const Folder> folder;
  std::string name;
  int error = 0;
};

/// Resolves the symbolic link `name` in `folder`, one name after the other
/// from open folders, as the system would follow it. `root_real` is the real
/// path of the search's root (empty when it could not be told): a link is
/// inside only where it stays below the root, or leaves it upwards and comes
/// back by the root's own real path.
LinkTarget resolve_link(FolderOpener& opener, const std::shared_ptr<const Folder>& folder,
                        const std::string& name, std::string_view root_real);

/// How replace_file treats a missing target.
enum class MissingTarget : std::uint8_t {
  fail,    ///< the target must exist: a vanished file is not created again
  create,  ///< a missing target is created with permission bits 0666 & ~umask
};

/// Replaces the content of the file at `path` by `content` without ever
/// leaving it half written: the text goes completely into a new file in the
/// same folder, which then takes the place of the old one by rename. The new
/// file has no name until it is complete where the file system allows
/// (otherwise a hidden ".NAME.quorlin-XXXXXX"), so an interrupted process
/// leaves nothing behind. A symbolic link is followed and kept. An existing
/// file that the process may not open for writing fails with the error that
/// opening it would give. Its permission bits (set-id bits included), owner
/// and group (where the process may set them), ACL and other extended
/// attributes are kept; an attribute that cannot be copied fails the file.
/// With `expected`, the file must still have that stamp just before it is
/// replaced (Failure::changed_while_formatting otherwise). On any failure
/// the new file is removed, the old file stays byte for byte as it was, and
/// the error (a system error with its number) comes back.
common::Status replace_file(const std::filesystem::path& path, std::string_view content,
                            MissingTarget missing, const FileStamp* expected = nullptr);

/// The old contents of the files that a run replaced, released in the
/// background: the last close of a file that was replaced while it was open
/// frees its storage, which on some file systems (those mounted to discard
/// freed blocks) waits for the disk. A few threads of the process do the
/// closes for every run; where close_later_bound() closes are already
/// waiting, a file is closed at once instead, so that open descriptors stay
/// few. The object waits for its own releases (and no other run's) in wait()
/// and when it is destroyed. In the child of a fork, the releases the parent
/// had given are not waited for: the child closes its copies at once.
class Releases {
 public:
  Releases();
  ~Releases();
  Releases(const Releases&) = delete;
  Releases& operator=(const Releases&) = delete;

  /// Closes `file` in the background, soon (at once when too many closes
  /// wait or no thread could be made).
  void release(FileHandle file);
  /// Waits until every file given to this object has been closed.
  void wait();

 private:
  friend class Closer;
  std::size_t pending_ = 0;           // given and not closed yet, under the closer's lock
  const void* generation_ = nullptr;  // the closer's state that counts them
};

/// How many descriptors wait for a background close at most, over every
/// Releases of the process: 64, or an eighth of the process's limit on open
/// files when that is less.
std::size_t close_later_bound();

/// How many more descriptors the process may open now: its limit on open
/// files less those open (a rough count when they cannot be listed).
std::size_t descriptor_room();

/// replace_file for a file that read_file left open in `old_content`: the
/// old content stays open through the rename, so that the rename only
/// unlinks it, and is then given to `releases`. Old contents still waiting
/// for release take room, so a write that runs out of room (ENOSPC, EDQUOT)
/// first waits for the releases of `releases` and tries once more.
common::Status replace_and_release(const std::filesystem::path& path, std::string_view content,
                                   MissingTarget missing, FileHandle old_content,
                                   Releases& releases, const FileStamp* expected = nullptr);

/// read_file_into for the entry `name` of the open folder `folder`: a
/// symbolic link there is not followed, and fails as a file changed meanwhile
/// (Failure::changed_while_formatting).
common::Status read_entry_into(int folder, const char* name, std::string& into,
                               FileHandle* keep = nullptr, FileStamp* stamp = nullptr,
                               std::uint64_t largest = std::numeric_limits<std::uint64_t>::max());

/// replace_and_release for the entry `name` of the open folder `folder`
/// (which must exist): the new file is made in that folder, and a symbolic
/// link there is neither followed nor replaced, but fails as a file changed
/// meanwhile.
common::Status replace_entry_and_release(int folder, const char* name, std::string_view content,
                                         FileHandle old_content, Releases& releases,
                                         const FileStamp* expected = nullptr);

}  // namespace file_safety
