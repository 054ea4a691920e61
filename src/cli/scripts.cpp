// The formatting phase: collects the .sql files of the named folders and
// files, then formats them on the worker pool, one line per file.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <semaphore>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/common.h"
#include "file_safety/file_safety.h"
#include "pellwick/pellwick.h"
#include "src/cli/cli.h"
#include "src/cli/private.h"
#include "src/formater/formater.h"
#include "worker_pool/worker_pool.h"

namespace quorlin::cli {

namespace {

namespace fs = std::filesystem;

// A folder's identity on this machine; a symbolic link back to a folder
// already searched leads to the same pair.
using FolderId = std::pair<dev_t, ino_t>;
using VisitedFolders = std::set<FolderId>;

bool ends_with_sql(std::string_view text) { return text.size() >= 4 && text.ends_with(".sql"); }

// The listing of a folder (its entries' names and kinds, in listing order),
// or nullopt when the folder cannot be listed or was searched already. The listing is closed
// before the caller descends, so deep trees do not hold a descriptor per level.
std::optional<file_safety::FolderListing> list_new_folder(const fs::path& folder,
                                                          VisitedFolders& visited) {
  // Entry names are kept as bytes: a folder whose name is not valid UTF-8 is
  // still searched under its real name.
  common::Result<file_safety::FolderListing, common::Error> listing =
      file_safety::list_folder(folder);
  if (!listing) {
    PELLWICK_LOG_ERROR(listing.error().text);
    return std::nullopt;
  }
  const FolderId id{static_cast<dev_t>(listing->device), static_cast<ino_t>(listing->inode)};
  if (listing->inode != 0 && !visited.insert(id).second) {
    // Reached again, through a link or an overlapping folder: its files are
    // in the list already, and searching it again could go on forever.
    return std::nullopt;
  }
  return std::move(listing).value();
}

// The real path of `path` (every link followed), or nullopt when it cannot be
// resolved.
std::optional<std::string> real_path(const fs::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string text(real);
  std::free(real);
  return text;
}

bool lies_inside(std::string_view real, std::string_view root) {
  if (root == "/") return true;
  return real.starts_with(root) && (real.size() == root.size() || real[root.size()] == '/');
}

// The folder named on the command line that a search started from: a
// repository is untrusted input, and its symbolic links are followed only
// where they stay inside it.
struct SearchRoot {
  const fs::path& named;
  std::optional<std::string> real;
};

// Whether the entry at `path` may be followed: anything but a symbolic link,
// or a link that leads inside the root. A link that leads outside is logged.
// A link that cannot be resolved (a dangling one) leads nowhere and is kept,
// to fail on its own as today.
bool may_follow(const fs::path& path, const SearchRoot& root) {
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
  const std::optional<std::string> target = real_path(path);
  if (!target || (root.real && lies_inside(*target, *root.real))) return true;
  PELLWICK_LOG_ERROR("The symbolic link " + common::display_text(path) +
                     " leads outside the folder " + common::display_text(root.named) +
                     ", so it was skipped");
  return false;
}

void collect(const fs::path& folder, const SearchRoot& root, VisitedFolders& visited,
             std::vector<fs::path>& found) {
  const std::optional<file_safety::FolderListing> listing = list_new_folder(folder, visited);
  if (!listing) return;
  for (std::size_t i = 0; i < listing->names.size(); ++i) {
    fs::path path = folder / listing->names[i];
    // Where the listing tells a plain file or folder, which is no link, the
    // entry itself needs no look of its own.
    const file_safety::EntryKind kind = listing->kinds[i];
    bool is_folder = kind == file_safety::EntryKind::folder;
    if (kind != file_safety::EntryKind::regular_file && !is_folder) {
      if (!may_follow(path, root)) continue;
      struct stat info;
      is_folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (is_folder) {
      collect(path, root, visited, found);
    } else if (ends_with_sql(common::display_text(path))) {
      found.push_back(std::move(path));
    }
  }
}

// The files of the list, each once: two paths that lead to the same file (a
// file named and also found in a folder, overlapping folders, a symbolic or a
// hard link) keep the first, so that no file is rewritten by two workers at
// once. The identity is the file's device and inode; a path that cannot be
// examined any more keeps its place and fails on its own when formatted.
//
// Another program may rewrite files of the same folders meanwhile (another
// run of quorlin does): a file replaced by rename frees its inode number,
// which a new file elsewhere may then get. So a match is checked again on the
// first path: a path whose inode number is not the first path's any more
// names another file and is kept.
std::vector<fs::path> without_duplicates(std::vector<fs::path> paths) {
  std::map<std::pair<dev_t, ino_t>, std::size_t> first;  // identity -> index in kept
  std::vector<fs::path> kept;
  kept.reserve(paths.size());
  for (fs::path& path : paths) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
      kept.push_back(std::move(path));
      continue;
    }
    const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
    const auto [at, added] = first.try_emplace(id, kept.size());
    if (!added) {
      struct stat earlier;
      if (::stat(kept[at->second].c_str(), &earlier) == 0 && earlier.st_dev == info.st_dev &&
          earlier.st_ino == info.st_ino) {
        continue;  // the same file
      }
      at->second = kept.size();
    }
    kept.push_back(std::move(path));
  }
  return kept;
}

void print_file_error(const std::string& error, const std::string& shown) {
  PELLWICK_LOG_ERROR(error);
  std::string line = "ERROR : ";
  line += error;
  line += " with the file : ";
  line += shown;
  line += '\n';
  detail::print_err(line);
}

// The counts of a phase, added to by the workers.
struct Counts {
  std::atomic<std::size_t> changed{0};
  std::atomic<std::size_t> unchanged{0};
  std::atomic<std::size_t> failed{0};
};

void format_one(const settings::Settings& settings, const fs::path& path,
                std::span<const formater::LineRange> ranges, file_safety::Releases& releases,
                Counts& counts) {
  const std::string shown = common::display_text(path);
  const common::Status status = formater::formater(settings, path, releases, ranges);
  if (status) {
    std::string line = "\nSuccessfully format the file : ";
    line += shown;
    line += '\n';
    detail::print_out(line);
    ++counts.changed;
    return;
  }
  print_file_error(status.error(), shown);
  ++counts.failed;
}

// --check and --diff: the file is read and formatted in memory, and nothing
// is written.
void check_one(const settings::Settings& settings, const fs::path& path,
               std::span<const formater::LineRange> ranges, Mode mode, Counts& counts) {
  const std::string shown = common::display_text(path);
  const auto fail = [&](const std::string& error) {
    print_file_error(error, shown);
    ++counts.failed;
  };
  // A worker keeps the storage of the text read and of the formatted text
  // from file to file (up to a size), so that their memory is not mapped and
  // cleared anew for each.
  thread_local std::string input;
  thread_local std::string storage;
  trim_kept_storage(input);
  trim_kept_storage(storage);
  if (common::Status read = file_safety::read_file_into(path, input); !read) {
    return fail(read.error());
  }
  common::Result<std::string_view, formater::TextFailure> output =
      ranges.empty() ? formater::format_text_into(settings, input, storage)
                     : formater::format_ranges(settings, input, ranges, storage);
  if (!output) return fail(output.error().text());
  if (output.value() == input) {
    ++counts.unchanged;
    return;
  }
  ++counts.changed;
  if (mode == Mode::check) {
    std::string line = "\nWould format the file : ";
    line += shown;
    line += '\n';
    detail::print_out(line);
  } else {
    detail::print_out(detail::unified_diff(input, output.value(), shown));
  }
}

void print_summary(const Tally& tally) {
  std::string line = "\nWould format : ";
  line += std::to_string(tally.changed);
  line += ", already formatted : ";
  line += std::to_string(tally.unchanged);
  line += ", failed : ";
  line += std::to_string(tally.failed);
  line += '\n';
  detail::print_out(line);
}

}  // namespace

std::vector<fs::path> get_scripts(fs::path folder) {
  VisitedFolders visited;
  std::vector<fs::path> found;
  collect(folder, SearchRoot{folder, real_path(folder)}, visited, found);
  return found;
}

Tally format_scripts(const settings::Settings& settings,
                     const std::unordered_set<std::string>& folders,
                     const std::unordered_set<std::string>& files, Mode mode,
                     std::span<const formater::LineRange> ranges) {
  std::vector<fs::path> scripts;
  // One visited set for every folder of the run, so that overlapping folders
  // are searched once.
  VisitedFolders visited;
  for (const std::string& folder : folders) {
    const fs::path named(folder);
    collect(named, SearchRoot{named, real_path(named)}, visited, scripts);
  }
  for (const std::string& file : files) {
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) scripts.emplace_back(file);
  }
  Counts counts;
  if (!scripts.empty()) {
    scripts = without_duplicates(std::move(scripts));

    if (common::Status status = worker_pool::build_global(worker_pool::available_parallelism());
        !status) {
      PELLWICK_LOG_ERROR(status.error());
    }

    // A file being formatted holds up to three descriptors at once (the file
    // read, the new file, and a check or a log entry); under a low limit on
    // open files fewer files are formatted at once, so that the run is slower
    // instead of failing files. Room is kept for the background closes and
    // the process's other needs.
    const std::size_t room = file_safety::descriptor_room();
    const std::size_t kept = file_safety::close_later_bound() + 16;
    const std::size_t at_once = std::max<std::size_t>(1, room > kept ? (room - kept) / 3 : 0);
    const bool bounded = at_once < worker_pool::available_parallelism();
    std::counting_semaphore<> slots(static_cast<std::ptrdiff_t>(bounded ? at_once : 1));

    // The old contents of the files replaced are closed in the background;
    // the run waits for them before it ends (when `releases` goes).
    file_safety::Releases releases;
    // A worker logs into the folder of the run whose file it formats.
    const std::filesystem::path log_folder = pellwick::logs::get_log_path().parent_path();
    worker_pool::for_each_index(scripts.size(), [&](std::size_t i) {
      const pellwick::logs::RunFolder run_folder(log_folder.native());
      const auto one = [&] {
        if (mode == Mode::write) {
          format_one(settings, scripts[i], ranges, releases, counts);
        } else {
          check_one(settings, scripts[i], ranges, mode, counts);
        }
      };
      if (!bounded) {
        one();
        return;
      }
      slots.acquire();
      try {
        one();
      } catch (...) {
        slots.release();
        throw;
      }
      slots.release();
    });
    releases.wait();
  }
  const Tally tally{counts.changed.load(), counts.unchanged.load(), counts.failed.load()};
  if (mode != Mode::write) print_summary(tally);
  return tally;
}

}  // namespace quorlin::cli
