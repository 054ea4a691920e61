// Patterns in .gitignore syntax and what git ignores: the matcher behind the
// settings' `exclude` and `databases`, and the reading of a repository's
// ignore files for `respect_gitignore`. Not part of the command's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin::cli::ignore {

/// `text` against a glob with slashes significant: `*`, `?` and `[...]`
/// never match a '/', `**` between slashes (or at either end) matches any
/// number of folders, `\` takes the next character as it is. A pattern with
/// an unclosed `[` or an unknown `[:class:]` matches nothing.
bool wildmatch(std::string_view pattern, std::string_view text);

/// One line of an ignore file, read.
struct Pattern {
  /// The glob, without its `!` and its trailing '/'; a leading '/' is kept.
  std::string glob;
  /// The bytes of `glob` before its first special character (`*?[\`).
  std::size_t literal_prefix = 0;
  bool negated = false;      ///< `!`: a match takes the path back in
  bool folder_only = false;  ///< a trailing '/': matches folders only
  bool name_only = false;    ///< no '/' inside: matches a name at any depth
};

/// Reads one line (no line end); nullopt for a comment or a line left empty
/// once its unescaped trailing spaces are gone.
std::optional<Pattern> read_pattern(std::string_view line);

/// The patterns of one source, in order, and the folder (relative to the
/// top of the tree, "" or ending in '/') that its patterns with a '/' are
/// relative to.
struct PatternList {
  std::string base;
  std::vector<Pattern> patterns;
};

/// The lines of an ignore file: split at '\n' (a '\r' before it dropped), a
/// leading UTF-8 byte order mark skipped.
PatternList read_patterns(std::string_view text, std::string base);

/// What a source says of a path.
enum class Verdict : std::uint8_t { none, excluded, included };

/// The verdict of the last pattern of `list` that matches `path` (relative
/// to the top of the tree, '/'-separated, no trailing '/').
Verdict decide(const PatternList& list, std::string_view path, bool is_folder);

/// Whether `list` leaves out `path` itself or one of the folders above it,
/// as a folder search that does not enter a left-out folder would.
bool excludes(const PatternList& list, std::string_view path, bool is_folder);

/// What git ignores below one folder of a work tree: the .gitignore files of
/// every level (read on demand, once each while the search stays below
/// them), the repository's info/exclude and the user's global excludes file,
/// with git's order of precedence. Files are read, never git run.
class GitIgnores {
 public:
  /// The rules for paths below `folder`, or nullopt when no work tree (a
  /// `.git` entry) holds it.
  static std::optional<GitIgnores> for_folder(const std::filesystem::path& folder);

  /// Whether git ignores the entry at `path`, relative to the folder given
  /// to for_folder(); the folders above it are not asked (a search has not
  /// entered an ignored one).
  bool ignores(std::string_view path, bool is_folder);

  /// Whether git ignores `path` or a folder between the top of the work
  /// tree and it, as `git check-ignore` decides.
  bool ignores_with_folders(std::string_view path, bool is_folder);

 private:
  GitIgnores() = default;
  // The lists of the folders from the top of the work tree down to
  // `folder` (relative, ending in '/'), loaded as needed.
  void load_folders_to(std::string_view folder);
  bool decide_in_tree(std::string_view tree_path, bool is_folder);

  std::filesystem::path top_;        // the work tree
  std::string below_top_;            // the asked folder relative to the top, "" or ending in '/'
  std::vector<PatternList> global_;  // info/exclude, then the global file
  std::vector<PatternList> levels_;  // .gitignore of each folder, top first
  std::string scratch_;
};

/// Asked by a folder search for each entry before the entry is followed: the
/// settings' `exclude` (when the searched folder lies below the folder they
/// are relative to) and, with respect_gitignore, what git ignores.
class SearchFilter {
 public:
  /// `exclude` (may be null) must outlive the filter; `below_root` is the
  /// searched folder relative to the patterns' folder ("" or ending in '/'),
  /// nullopt when it lies elsewhere.
  SearchFilter(const PatternList* exclude, std::optional<std::string> below_root,
               std::optional<GitIgnores> git);

  /// Whether the entry at `path` (relative to the searched folder,
  /// '/'-separated) is left out; a folder left out is not entered.
  bool skips(std::string_view path, bool is_folder);

 private:
  const PatternList* exclude_;
  std::optional<std::string> below_root_;
  std::optional<GitIgnores> git_;
  std::string scratch_;
};

/// The global excludes file named by the user's git configuration, or its
/// default place; nullopt when no home is known.
std::optional<std::filesystem::path> global_excludes_file();

}  // namespace quorlin::cli::ignore
