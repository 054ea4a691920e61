// What the settings choose by path: the excludes of a run and the database of
// each file.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "src/cli/cli.h"
#include "src/cli/ignore.h"

namespace quorlin::cli {

namespace {

namespace fs = std::filesystem;

// The real path of the folders of `path`; the last name stays as it is, so
// that a link is matched by its own name as git matches it.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  // An empty path stands for failure; below_root() then gets an empty relative path from it and
  // answers nullopt.
  if (error) return {};
  absolute = absolute.lexically_normal();
  // A trailing '/' leaves the last name empty: "/w/a/" becomes "/w/a", whose last name is "a".
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  if (!absolute.has_relative_path()) return absolute;
  // weakly_canonical() accepts a path whose tail does not exist, so a name with no file on disk
  // still resolves.
  fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
  if (error) folder = absolute.parent_path();
  return folder / absolute.filename();
}

}  // namespace

PathRules::PathRules(const settings::Settings& settings, const fs::path& root)
    : settings_(settings) {
  std::error_code error;
  // below_root() compares names only, so links must be resolved here as resolved() does for the
  // folders of a path.
  root_ = fs::weakly_canonical(fs::absolute(root, error), error);
  if (error) root_ = fs::absolute(root, error).lexically_normal();
  if (settings.exclude) {
    exclude_ = std::make_unique<ignore::PatternList>();
    for (const std::string& line : *settings.exclude) {
      if (std::optional<ignore::Pattern> pattern = ignore::read_pattern(line)) {
        exclude_->patterns.push_back(std::move(*pattern));
      }
    }
  }
  if (settings.databases) {
    for (const auto& [line, database] : *settings.databases) {
      auto pattern = std::make_unique<ignore::PatternList>();
      // A comment or blank line leaves this list empty, and a list without patterns selects no
      // file.
      if (std::optional<ignore::Pattern> read = ignore::read_pattern(line)) {
        pattern->patterns.push_back(std::move(*read));
      }
      // A full copy with only the database swapped lets rules_for_path() return a reference
      // without merging settings for each file.
      settings::Settings chosen = settings;
      chosen.database = database;
      databases_.emplace_back(std::move(pattern), std::move(chosen));
    }
  }
}

PathRules::~PathRules() = default;

// With the root /w, "/w/a/b.sql" gives "a/b.sql", /w itself gives "", and "/x/c.sql" comes out as
// "../x/c.sql" and gives nullopt. Testing for "../" with its slash keeps a name such as "..a.sql"
// below the root.
std::optional<std::string> PathRules::below_root(const fs::path& path) const {
  const fs::path relative = resolved(path).lexically_relative(root_);
  if (relative.empty()) return std::nullopt;
  std::string text = relative.generic_string();
  if (text == ".") return std::string();
  if (text == ".." || text.starts_with("../")) return std::nullopt;
  return text;
}

const settings::Settings& PathRules::rules_for_path(const fs::path& path) const {
  if (databases_.empty()) return settings_;
  const std::optional<std::string> relative = below_root(path);
  if (!relative || relative->empty()) return settings_;
  // The first matching entry wins, so the order of `databases` matters. excludes() also tries the
  // folders above the file, so "reports/" selects "reports/a.sql". The reference returned points
  // into this object and must not outlive it.
  for (const auto& [pattern, chosen] : databases_) {
    if (ignore::excludes(*pattern, *relative, false)) return chosen;
  }
  return settings_;
}

bool PathRules::leaves_out_named(const fs::path& path, bool is_folder) const {
  if (!settings_.force_exclude.value_or(false)) return false;
  if (exclude_) {
    const std::optional<std::string> relative = below_root(path);
    if (relative && !relative->empty() && ignore::excludes(*exclude_, *relative, is_folder)) {
      return true;
    }
  }
  if (settings_.respect_gitignore.value_or(false)) {
    const fs::path named = resolved(path);
    if (!named.has_relative_path()) return false;
    // Git is asked from the file's own folder with the bare name; ignores_with_folders() then
    // covers the folders above, up to the top of the work tree.
    if (std::optional<ignore::GitIgnores> git =
            ignore::GitIgnores::for_folder(named.parent_path())) {
      return git->ignores_with_folders(named.filename().native(), is_folder);
    }
  }
  return false;
}

std::unique_ptr<ignore::SearchFilter> PathRules::search_filter(const fs::path& folder) const {
  const bool git = settings_.respect_gitignore.value_or(false);
  // A null filter tells the caller that nothing is to be skipped.
  if (!exclude_ && !git) return nullptr;
  std::optional<std::string> below;
  if (exclude_) {
    below = below_root(folder);
    // SearchFilter joins paths onto this prefix, so "a/b" must become "a/b/", while the root stays
    // "".
    if (below && !below->empty()) *below += '/';
  }
  std::optional<ignore::GitIgnores> git_rules;
  if (git) git_rules = ignore::GitIgnores::for_folder(folder);
  // The filter keeps the bare pointer to the excludes, so this object must outlive it.
  return std::make_unique<ignore::SearchFilter>(exclude_.get(), std::move(below),
                                                std::move(git_rules));
}

}  // namespace quorlin::cli
