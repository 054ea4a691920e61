// The formatting phase: collects the .sql files of the named folders and
// files, then formats them on the worker pool, one line per file.
//
// A named folder is searched by descriptors (see file_safety): each file
// found is the entry of a folder that the search reached from the named one
// by real names, and it is read and replaced as such an entry, so that no
// change of the tree during the run (a folder or a file swapped for a link)
// leads a read or a write outside the named folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
#include "src/cli/ignore.h"
#include "src/cli/pipeline.h"
#include "src/cli/private.h"
#include "src/formater/formater.h"
#include "worker_pool/worker_pool.h"

namespace quorlin::cli {

namespace {

namespace fs = std::filesystem;
using file_safety::Folder;
using FolderPtr = std::shared_ptr<const Folder>;

// A file's or a folder's identity on this machine; a symbolic link back to a
// folder already searched leads to the same pair.
using Identity = std::pair<std::uint64_t, std::uint64_t>;
using VisitedFolders = std::set<Identity>;

using detail::ends_with_sql;

void report_file_error(const std::string& error, const fs::path& path, detail::Report& report) {
  PELLWICK_LOG_ERROR(error);
  report.failed(path.native(), error);
}

// A folder that cannot be listed fails as a file does: its files would
// otherwise be left out in silence. The log line names it, as the line
// printed does.
void print_folder_error(const std::string& error, const fs::path& folder) {
  std::string message = error;
  message += " with the folder : ";
  message += common::display_text(folder);
  PELLWICK_LOG_ERROR(message);
  detail::print_err("ERROR : ", detail::Carried{message}, "\n");
}

// A file to format. Found by a search, it is the entry `name` of `folder`;
// named on the command line, `folder` is null and `path` is opened as given.
struct Script {
  FolderPtr folder;
  std::string name;
  fs::path path;  // the way the file was reached, as it is shown
  int error = 0;  // a link that leads nowhere: the error its reading gives
};

// The real path of `path` (every link followed), empty when it cannot be
// resolved.
std::string real_path(const fs::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string text(real);
  std::free(real);
  return text;
}

// The search of the folders named on the command line: a repository is
// untrusted input, and its symbolic links are followed only where they stay
// inside the folder named.
struct Search {
  file_safety::FolderOpener& opener;
  VisitedFolders& visited;
  std::vector<Script>& found;
  std::size_t& failed;
  fs::path named;         // the folder named, as given
  std::string root_real;  // its real path; empty when unknown
  // Asked for each entry, by its path below `named`, before it is followed.
  ignore::SearchFilter* filter = nullptr;
};

// Whether the search's filter leaves out the entry `name` of `folder`, met
// at `path`. A symbolic link is matched as a link, not as what it leads to.
bool left_out(Search& search, const FolderPtr& folder, const fs::path& path,
              const std::string& name, file_safety::EntryKind kind) {
  if (search.filter == nullptr) return false;
  bool is_folder = kind == file_safety::EntryKind::folder;
  if (kind == file_safety::EntryKind::unknown) {
    struct stat info {};
    common::Result<int, common::Error> at = search.opener.open(folder);
    is_folder = at && ::fstatat(at.value(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(info.st_mode);
  }
  const std::size_t below = (search.named / "").native().size();
  return search.filter->skips(std::string_view(path.native()).substr(below), is_folder);
}

void search_entry(Search& search, const FolderPtr& folder, const fs::path& shown,
                  const std::string& name, file_safety::EntryKind kind);

// Lists the open folder `handle`, the folder `folder` that the search reached
// as `shown`, and searches its entries in listing order.
void list_and_search(Search& search, const FolderPtr& folder, const fs::path& shown,
                     file_safety::FileHandle handle) {
  // Entry names are kept as bytes: a folder whose name is not valid UTF-8 is
  // still searched under its real name.
  common::Result<file_safety::FolderListing, common::Error> listing =
      file_safety::list_open_folder(handle.get());
  if (!listing) {
    print_folder_error(listing.error().text, shown);
    ++search.failed;
    return;
  }
  // Kept open while its entries are searched (as far as the opener keeps
  // folders open), so that they are reached from it.
  search.opener.adopt(folder, std::move(handle));
  for (std::size_t i = 0; i < listing->names.size(); ++i) {
    search_entry(search, folder, shown, listing->names[i], listing->kinds[i]);
  }
}

// A folder reached again, through a link or an overlapping folder, is not
// searched again: its files are in the list already, and searching it again
// could go on forever.
bool first_visit(Search& search, const Folder& folder) {
  return folder.inode == 0 || search.visited.insert({folder.device, folder.inode}).second;
}

// Searches the folder entry `name` of `parent`. False when the entry is no
// folder any more (a link or a file took its place since it was listed).
bool enter_folder(Search& search, const FolderPtr& parent, const std::string& name,
                  const fs::path& shown) {
  common::Result<file_safety::FileHandle, common::Error> opened =
      search.opener.open_owned(parent, name.c_str());
  struct stat info {};
  if (opened && ::fstat(opened->get(), &info) != 0) opened = common::os_failure(errno);
  if (!opened) {
    const int number = opened.error().number;
    if (number == ELOOP || number == ENOTDIR) return false;
    print_folder_error(opened.error().text, shown);
    ++search.failed;
    return true;
  }
  const FolderPtr folder = file_safety::folder_below(parent, name, info);
  if (!first_visit(search, *folder)) return true;
  list_and_search(search, folder, shown, std::move(opened).value());
  return true;
}

// Follows the symbolic link `name` of `folder` where it stays inside the
// folder named, to a folder or to a file whose own name ends in ".sql" as
// the link's does. A link that is not followed is logged (one named other
// than *.sql, which would not be collected anyway, only when it leads
// outside). A link that leads nowhere is collected when named *.sql, to fail
// on its own.
void follow_link(Search& search, const FolderPtr& folder, const std::string& name,
                 const fs::path& path) {
  const file_safety::LinkTarget target =
      file_safety::resolve_link(search.opener, folder, name, search.root_real);
  const bool named_as_script = ends_with_sql(common::display_text(path));
  const auto skip_non_script = [&] {
    PELLWICK_LOG_ERROR("The symbolic link " + common::display_text(path) +
                       " leads to a file whose name does not end in .sql, so it was skipped");
  };
  switch (target.kind) {
    case file_safety::LinkTarget::Kind::outside:
      PELLWICK_LOG_ERROR("The symbolic link " + common::display_text(path) +
                         " leads outside the folder " + common::display_text(search.named) +
                         ", so it was skipped");
      return;
    case file_safety::LinkTarget::Kind::folder: {
      if (!first_visit(search, *target.folder)) return;
      common::Result<file_safety::FileHandle, common::Error> opened =
          search.opener.open_owned(target.folder, ".");
      if (!opened) {
        print_folder_error(opened.error().text, path);
        ++search.failed;
        return;
      }
      list_and_search(search, target.folder, path, std::move(opened).value());
      return;
    }
    case file_safety::LinkTarget::Kind::file:
      if (!named_as_script) return;
      if (!ends_with_sql(target.name)) return skip_non_script();
      search.found.push_back(Script{target.folder, target.name, path});
      return;
    case file_safety::LinkTarget::Kind::failed:
      if (!named_as_script) return;
      if (!target.name.empty() && !ends_with_sql(target.name)) return skip_non_script();
      search.found.push_back(Script{folder, name, path, target.error});
      return;
  }
}

void search_entry(Search& search, const FolderPtr& folder, const fs::path& shown,
                  const std::string& name, file_safety::EntryKind kind) {
  fs::path path = shown / name;
  if (left_out(search, folder, path, name, kind)) return;
  // Where the listing tells a plain file or folder, which is no link, the
  // entry itself needs no look of its own.
  if (kind == file_safety::EntryKind::regular_file) {
    if (ends_with_sql(common::display_text(path))) {
      search.found.push_back(Script{folder, name, std::move(path)});
    }
    return;
  }
  if (kind == file_safety::EntryKind::folder && enter_folder(search, folder, name, path)) return;
  struct stat info {};
  common::Result<int, common::Error> at = search.opener.open(folder);
  if (at && ::fstatat(at.value(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(info.st_mode)) {
      enter_folder(search, folder, name, path);
      return;
    }
    if (S_ISLNK(info.st_mode)) {
      follow_link(search, folder, name, path);
      return;
    }
  }
  // A file of another kind, or an entry that cannot be examined any more:
  // it fails on its own when it is formatted.
  if (ends_with_sql(common::display_text(path))) {
    search.found.push_back(Script{folder, name, std::move(path)});
  }
}

// Searches the folder named `named`, which is followed wherever it leads.
void search_named_folder(const fs::path& named, file_safety::FolderOpener& opener,
                         VisitedFolders& visited, std::vector<Script>& found, std::size_t& failed,
                         ignore::SearchFilter* filter = nullptr) {
  Search search{opener, visited, found, failed, named, real_path(named), filter};
  common::Result<file_safety::FileHandle, common::Error> opened =
      file_safety::open_folder(AT_FDCWD, named.c_str(), true);
  struct stat info {};
  if (opened && ::fstat(opened->get(), &info) != 0) opened = common::os_failure(errno);
  if (!opened) {
    print_folder_error(opened.error().text, named);
    ++failed;
    return;
  }
  auto root = std::make_shared<Folder>();
  root->name = named.native();
  root->device = static_cast<std::uint64_t>(info.st_dev);
  root->inode = static_cast<std::uint64_t>(info.st_ino);
  root->root = std::move(opened).value();
  if (!first_visit(search, *root)) return;
  const int handle = root->root.get();
  // The root holds its own descriptor; the listing uses it without owning it.
  common::Result<file_safety::FolderListing, common::Error> listing =
      file_safety::list_open_folder(handle);
  if (!listing) {
    print_folder_error(listing.error().text, named);
    ++failed;
    return;
  }
  const FolderPtr folder = std::move(root);
  for (std::size_t i = 0; i < listing->names.size(); ++i) {
    search_entry(search, folder, named, listing->names[i], listing->kinds[i]);
  }
}

// How many folders a search keeps open: a few levels of the way down, fewer
// under a low limit on open files.
std::size_t folders_kept_open() {
  return std::clamp<std::size_t>(file_safety::descriptor_room() / 4, 2, 64);
}

// The identity of the file of `script`, without following a link where the
// search met the file; false when it cannot be examined.
bool identity_of(const Script& script, file_safety::FolderOpener& opener, Identity& id) {
  struct stat info {};
  if (script.folder) {
    if (script.error != 0) return false;
    common::Result<int, common::Error> at = opener.open(script.folder);
    if (!at || ::fstatat(at.value(), script.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return false;
  } else if (::stat(script.path.c_str(), &info) != 0) {
    return false;
  }
  id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

// The files of the list, each once: two paths that lead to the same file (a
// file named and also found in a folder, overlapping folders, a symbolic or a
// hard link) keep the first, so that no file is rewritten by two workers at
// once. The identity is the file's device and inode; a file that cannot be
// examined any more keeps its place and fails on its own when formatted.
//
// Another program may rewrite files of the same folders meanwhile (another
// run of quorlin does): a file replaced by rename frees its inode number,
// which a new file elsewhere may then get. So a match is checked again on the
// first file: one whose inode number is not the first's any more is another
// file and is kept.
std::vector<Script> without_duplicates(std::vector<Script> scripts,
                                       file_safety::FolderOpener& opener) {
  std::map<Identity, std::size_t> first;  // identity -> index in kept
  std::vector<Script> kept;
  kept.reserve(scripts.size());
  for (Script& script : scripts) {
    Identity id;
    if (!identity_of(script, opener, id)) {
      kept.push_back(std::move(script));
      continue;
    }
    const auto [at, added] = first.try_emplace(id, kept.size());
    if (!added) {
      Identity earlier;
      if (identity_of(kept[at->second], opener, earlier) && earlier == id) continue;  // the same
      at->second = kept.size();
    }
    kept.push_back(std::move(script));
  }
  return kept;
}

// The counts of a phase, added to by the workers.
struct Counts {
  std::atomic<std::size_t> changed{0};
  std::atomic<std::size_t> unchanged{0};
  std::atomic<std::size_t> failed{0};
};

// Formats the file of `script` through the pipeline with the storage of the
// worker, replacing it (write mode) or comparing (--check and --diff), and
// reports it.
void format_one(const settings::Settings& settings, const Script& script, Mode mode,
                std::span<const formater::LineRange> ranges, file_safety::FolderOpener& opener,
                pipeline::Storage& storage, file_safety::Releases& releases, Counts& counts,
                detail::Report& report) {
  const auto fail = [&](const std::string& error) {
    report_file_error(error, script.path, report);
    ++counts.failed;
  };
  pipeline::Source source = pipeline::Source::named_file(script.path);
  if (script.folder) {
    if (script.error != 0) return fail(common::os_error_text(script.error));
    common::Result<int, common::Error> at = opener.open(script.folder);
    if (!at) return fail(at.error().text);
    source = pipeline::Source::entry(at.value(), script.name.c_str());
  }
  const pipeline::Sink sink =
      mode == Mode::write ? pipeline::Sink::replace : pipeline::Sink::compare;
  common::Result<pipeline::Passed> passed =
      pipeline::run(settings, source, sink, ranges, storage, &releases);
  if (!passed) return fail(passed.error());
  if (mode == Mode::write) {
    // A file left as it was counts as formatted, as it always has.
    report.formatted(script.path.native());
    ++counts.changed;
  } else if (!passed->changed()) {
    ++counts.unchanged;
    report.unchanged(script.path.native());
  } else {
    ++counts.changed;
    report.would_format(script.path.native(), passed->before, passed->after);
  }
}

}  // namespace

std::vector<fs::path> get_scripts(fs::path folder) {
  file_safety::FolderOpener opener(folders_kept_open());
  VisitedFolders visited;
  std::vector<Script> found;
  std::size_t failed = 0;
  search_named_folder(folder, opener, visited, found, failed);
  std::vector<fs::path> paths;
  paths.reserve(found.size());
  for (Script& script : found) paths.push_back(std::move(script.path));
  return paths;
}

Tally format_scripts(const settings::Settings& settings,
                     const std::unordered_set<std::string>& folders,
                     const std::unordered_set<std::string>& files, Mode mode, const Output& output,
                     const PathRules* rules, std::span<const formater::LineRange> ranges) {
  detail::Report report(output, mode);
  std::vector<Script> scripts;
  std::size_t folders_failed = 0;
  {
    // One visited set for every folder of the run, so that overlapping
    // folders are searched once.
    file_safety::FolderOpener opener(folders_kept_open());
    VisitedFolders visited;
    for (const std::string& folder : folders) {
      const fs::path named(folder);
      if (rules != nullptr && rules->leaves_out_named(named, true)) continue;
      const std::unique_ptr<ignore::SearchFilter> filter =
          rules != nullptr ? rules->search_filter(named) : nullptr;
      search_named_folder(named, opener, visited, scripts, folders_failed, filter.get());
    }
    for (const std::string& file : files) {
      struct stat info;
      if (::stat(file.c_str(), &info) != 0) continue;
      if (rules != nullptr && rules->leaves_out_named(file, false)) continue;
      scripts.push_back(Script{nullptr, {}, file});
    }
    if (!scripts.empty()) scripts = without_duplicates(std::move(scripts), opener);
  }
  Counts counts;
  counts.failed = folders_failed;
  if (!scripts.empty()) {
    if (common::Status status = worker_pool::build_global(worker_pool::available_parallelism());
        !status) {
      PELLWICK_LOG_ERROR(status.error());
    }

    // A file being formatted holds up to four descriptors at once (its
    // folder, the file read, the file as opened for writing and the new file;
    // or its folder and a log entry); under a low limit on open files fewer
    // files are formatted at once, so that the run is slower instead of
    // failing files. Room is kept for the background closes and the
    // process's other needs.
    const std::size_t room = file_safety::descriptor_room();
    const std::size_t kept = file_safety::close_later_bound() + 16;
    const std::size_t at_once = std::max<std::size_t>(1, room > kept ? (room - kept) / 4 : 0);
    const bool bounded = at_once < worker_pool::available_parallelism();
    std::counting_semaphore<> slots(static_cast<std::ptrdiff_t>(bounded ? at_once : 1));

    // Each thread of the pool opens the folders of its files with an opener
    // of its own, which keeps the last folder open for the next file (most
    // often in the same folder). Bounded, a file's folder is closed with it.
    std::vector<file_safety::FolderOpener> openers(worker_pool::thread_count() + 1);
    // The old contents of the files replaced are closed in the background;
    // the run waits for them before it ends (when `releases` goes).
    file_safety::Releases releases;
    // A worker logs into the folder of the run whose file it formats.
    const std::filesystem::path log_folder = pellwick::logs::get_log_path().parent_path();
    worker_pool::for_each_index(scripts.size(), [&](std::size_t i) {
      const pellwick::logs::RunFolder run_folder(log_folder.native());
      file_safety::FolderOpener& opener =
          openers[std::min(worker_pool::worker_index(), openers.size() - 1)];
      const auto one = [&] {
        const settings::Settings& chosen =
            rules != nullptr ? rules->rules_for_path(scripts[i].path) : settings;
        format_one(chosen, scripts[i], mode, ranges, opener, pipeline::thread_storage(), releases,
                   counts, report);
      };
      if (!bounded) {
        one();
        return;
      }
      slots.acquire();
      try {
        one();
      } catch (...) {
        opener.close();
        slots.release();
        throw;
      }
      opener.close();
      slots.release();
    });
    releases.wait();
  }
  const Tally tally{counts.changed.load(), counts.unchanged.load(), counts.failed.load()};
  report.finish(tally);
  return tally;
}

}  // namespace quorlin::cli
