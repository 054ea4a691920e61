// The .gitignore matcher: globs with slashes significant, the lines of an
// ignore file, the precedence of a repository's ignore files, and where the
// user's global excludes file is.
#include "src/cli/ignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_safety/file_safety.h"

namespace quorlin::cli::ignore {

namespace {

namespace fs = std::filesystem;

// The outcomes of one try of a glob: a mismatch that leaves a `*` before it
// free to try further, one after which no later start can match (the text
// ran out), and one after which only a `**` before it can still help (a `*`
// that would have to cross a '/').
enum class Wild : std::uint8_t { match, no_match, abort_all, abort_to_double_star };

bool is_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Whether `c` is in the named class of `[:name:]`; nullopt for an unknown
// name.
std::optional<bool> in_class(std::string_view name, unsigned char c) {
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool graph = c > 0x20 && c < 0x7F;
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7F;
  if (name == "digit") return digit;
  if (name == "graph") return graph;
  if (name == "lower") return lower;
  if (name == "print") return graph || c == ' ';
  if (name == "punct") return graph && !upper && !lower && !digit;
  if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return std::nullopt;
}

// `[...]` at p[i] (the '[') against the byte `t`: the index after its ']',
// or nullopt when the class is malformed (abort_all); `matched` says whether
// t is in it.
std::optional<std::size_t> match_class(std::string_view p, std::size_t i, unsigned char t,
                                       bool& matched) {
  const auto at = [&](std::size_t k) -> unsigned char {
    return k < p.size() ? static_cast<unsigned char>(p[k]) : 0;
  };
  ++i;
  unsigned char c = at(i);
  bool negated = false;
  if (c == '!' || c == '^') {
    negated = true;
    c = at(++i);
  }
  unsigned char previous = 0;
  matched = false;
  // The first member is taken whatever it is, a ']' included.
  do {
    if (c == 0) return std::nullopt;
    if (c == '\\') {
      c = at(++i);
      if (c == 0) return std::nullopt;
      if (t == c) matched = true;
    } else if (c == '-' && previous != 0 && at(i + 1) != 0 && at(i + 1) != ']') {
      c = at(++i);
      if (c == '\\') {
        c = at(++i);
        if (c == 0) return std::nullopt;
      }
      if (t <= c && t >= previous) matched = true;
      c = 0;  // a range cannot start a range
    } else if (c == '[' && at(i + 1) == ':') {
      const std::size_t name_start = i + 2;
      std::size_t k = name_start;
      while (at(k) != 0 && at(k) != ']') ++k;
      if (at(k) == 0) return std::nullopt;
      if (k < name_start + 1 || at(k - 1) != ':') {
        // No ":]": the '[' is a member like any other.
        if (t == '[') matched = true;
      } else {
        const std::optional<bool> in =
            in_class(p.substr(name_start, k - 1 - name_start), static_cast<unsigned char>(t));
        if (!in) return std::nullopt;
        if (*in) matched = true;
        i = k;
        c = 0;
      }
    } else if (t == c) {
      matched = true;
    }
    previous = c;
    c = at(++i);
  } while (c != ']');
  if (negated) matched = !matched;
  return i + 1;
}

Wild wild(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti) {
  const auto text_at = [&](std::size_t k) -> unsigned char {
    return k < t.size() ? static_cast<unsigned char>(t[k]) : 0;
  };
  for (; pi < p.size(); ++pi, ++ti) {
    const unsigned char pc = static_cast<unsigned char>(p[pi]);
    const unsigned char tc = text_at(ti);
    if (ti >= t.size() && pc != '*') return Wild::abort_all;
    switch (pc) {
      case '?':
        if (tc == '/') return Wild::no_match;
        continue;
      case '[': {
        bool matched = false;
        const std::optional<std::size_t> after = match_class(p, pi, tc, matched);
        if (!after) return Wild::abort_all;
        if (!matched || tc == '/') return Wild::no_match;
        pi = *after - 1;
        continue;
      }
      case '*': {
        bool cross_folders = false;
        if (pi + 1 < p.size() && p[pi + 1] == '*') {
          const std::size_t first = pi;
          while (pi + 1 < p.size() && p[pi + 1] == '*') ++pi;
          const std::size_t after = pi + 1;
          const bool after_slash = first == 0 || p[first - 1] == '/';
          const bool before_slash =
              after == p.size() || p[after] == '/' ||
              (p[after] == '\\' && after + 1 < p.size() && p[after + 1] == '/');
          if (after_slash && before_slash) {
            // "**/" may stand for no folder at all.
            if (after < p.size() && p[after] == '/' && wild(p, after + 1, t, ti) == Wild::match) {
              return Wild::match;
            }
            cross_folders = true;
          }
        }
        const std::size_t next = pi + 1;
        if (next == p.size()) {
          // A trailing "*" takes the rest of a name, "**" the rest of all.
          if (!cross_folders && t.find('/', ti) != std::string_view::npos) return Wild::no_match;
          return Wild::match;
        }
        if (!cross_folders && p[next] == '/') {
          // "*/" takes the rest of this name; the loop takes the '/'.
          const std::size_t slash = t.find('/', ti);
          if (slash == std::string_view::npos) return Wild::no_match;
          pi = next;
          ti = slash;
          continue;
        }
        unsigned char c = tc;
        for (;;) {
          if (ti >= t.size()) break;
          if (!is_special(p[next])) {
            // Skip ahead to where the literal after the star can start.
            const unsigned char literal = static_cast<unsigned char>(p[next]);
            while (ti < t.size() && (cross_folders || text_at(ti) != '/')) {
              if (text_at(ti) == literal) break;
              ++ti;
            }
            c = text_at(ti);
            if (ti >= t.size() || c != literal) return Wild::no_match;
          }
          const Wild rest = wild(p, next, t, ti);
          if (rest != Wild::no_match) {
            if (!cross_folders || rest != Wild::abort_to_double_star) return rest;
          } else if (!cross_folders && c == '/') {
            return Wild::abort_to_double_star;
          }
          c = text_at(++ti);
        }
        return Wild::abort_all;
      }
      case '\\':
        // An escaped character, or a lone '\' at the end that matches
        // nothing.
        if (++pi >= p.size()) return Wild::no_match;
        if (tc != static_cast<unsigned char>(p[pi])) return Wild::no_match;
        continue;
      default:
        if (tc != pc) return Wild::no_match;
        continue;
    }
  }
  return ti < t.size() ? Wild::no_match : Wild::match;
}

// The line with its unescaped trailing spaces removed.
std::string_view without_trailing_spaces(std::string_view line) {
  std::size_t end = line.size();
  std::optional<std::size_t> spaces;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!spaces) spaces = i;
      continue;
    }
    if (line[i] == '\\') {
      if (++i == line.size()) return line;
    }
    spaces.reset();
  }
  if (spaces) end = *spaces;
  return line.substr(0, end);
}

bool match_name(const Pattern& pattern, std::string_view name) {
  if (pattern.literal_prefix == pattern.glob.size()) return name == pattern.glob;
  return wildmatch(pattern.glob, name);
}

// A pattern with a '/': matched against the path below `base`, its literal
// part compared first and the rest globbed as a pattern of its own, as git
// does (which lets a "**" right after the literal part cross folders).
bool match_path(const Pattern& pattern, std::string_view base, std::string_view path) {
  std::string_view glob = pattern.glob;
  std::size_t prefix = pattern.literal_prefix;
  if (!glob.empty() && glob.front() == '/') {
    glob.remove_prefix(1);
    --prefix;
  }
  if (!base.empty()) {
    if (!path.starts_with(base)) return false;
    path.remove_prefix(base.size());
  }
  if (prefix != 0) {
    if (prefix > path.size() || path.substr(0, prefix) != glob.substr(0, prefix)) return false;
    glob.remove_prefix(prefix);
    path.remove_prefix(prefix);
    if (glob.empty() && path.empty()) return true;
  }
  return wild(glob, 0, path, 0) == Wild::match;
}

// A whole file, or nullopt when it is missing or cannot be read. A symbolic
// link is followed only where `follow_links` says so (git does not follow a
// .gitignore that is a link).
std::optional<std::string> read_if_any(const fs::path& path, bool follow_links) {
  const file_safety::FileHandle file(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW)));
  if (!file) return std::nullopt;
  struct stat info;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  if (file_safety::read_all(file.get(), text) != 0) return std::nullopt;
  return text;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// "~/x" with the home folder; other texts as they are.
std::string expand_home(std::string value) {
  if (value == "~" || value.starts_with("~/")) {
    const std::string home = environment("HOME");
    if (!home.empty()) value.replace(0, 1, home);
  }
  return value;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value of core.excludesFile in a git configuration text, the last one
// given; nullopt when it is not set. Sections, comments, quotes and the
// usual escapes are read; include directives are not followed.
std::optional<std::string> excludes_file_setting(std::string_view text) {
  std::optional<std::string> found;
  bool in_core = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    i = end + 1;
    const auto trim_front = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      return s;
    };
    line = trim_front(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      std::string_view name = line.substr(1, close - 1);
      in_core = equal_ignoring_case(name, "core");
      line = trim_front(line.substr(close + 1));
      // "[core] key = value" on one line.
      if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    }
    if (!in_core) continue;
    std::size_t key_end = 0;
    while (key_end < line.size() && line[key_end] != '=' && line[key_end] != ' ' &&
           line[key_end] != '\t') {
      ++key_end;
    }
    if (!equal_ignoring_case(line.substr(0, key_end), "excludesfile")) continue;
    line = trim_front(line.substr(key_end));
    if (line.empty() || line.front() != '=') continue;
    line = trim_front(line.substr(1));
    std::string value;
    bool quoted = false;
    std::size_t kept = 0;  // the value's length without trailing spaces
    for (std::size_t k = 0; k < line.size(); ++k) {
      const char c = line[k];
      if (c == '\r' && k + 1 == line.size()) break;
      if (!quoted && (c == '#' || c == ';')) break;
      if (c == '"') {
        quoted = !quoted;
        kept = value.size();
        continue;
      }
      if (c == '\\' && k + 1 < line.size()) {
        const char e = line[++k];
        value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
        kept = value.size();
        continue;
      }
      value += c;
      if (quoted || (c != ' ' && c != '\t')) kept = value.size();
    }
    value.resize(kept);
    found = std::move(value);
  }
  return found;
}

// The git folder of a work tree whose `.git` entry is at `dot_git`: the
// folder itself, or the one a "gitdir: " file names; for a linked work tree,
// the common folder that holds info/.
fs::path common_git_folder(const fs::path& dot_git) {
  struct stat info;
  if (::stat(dot_git.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return dot_git;
  std::optional<std::string> text = read_if_any(dot_git, true);
  if (!text || !text->starts_with("gitdir: ")) return dot_git;
  std::string target = text->substr(8);
  while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
  fs::path folder = dot_git.parent_path() / target;  // an absolute target stays as it is
  if (std::optional<std::string> common = read_if_any(folder / "commondir", true)) {
    while (!common->empty() && (common->back() == '\n' || common->back() == '\r')) {
      common->pop_back();
    }
    folder = folder / *common;
  }
  return folder;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text) {
  return wild(pattern, 0, text, 0) == Wild::match;
}

std::optional<Pattern> read_pattern(std::string_view line) {
  if (line.empty() || line.front() == '#') return std::nullopt;
  line = without_trailing_spaces(line);
  Pattern pattern;
  if (!line.empty() && line.front() == '!') {
    pattern.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    pattern.folder_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::nullopt;
  pattern.name_only = line.find('/') == std::string_view::npos;
  pattern.glob = std::string(line);
  while (pattern.literal_prefix < line.size() && !is_special(line[pattern.literal_prefix])) {
    ++pattern.literal_prefix;
  }
  return pattern;
}

PatternList read_patterns(std::string_view text, std::string base) {
  PatternList list{std::move(base), {}};
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (std::optional<Pattern> pattern = read_pattern(line)) {
      list.patterns.push_back(std::move(*pattern));
    }
  }
  return list;
}

Verdict decide(const PatternList& list, std::string_view path, bool is_folder) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = list.patterns.rbegin(); it != list.patterns.rend(); ++it) {
    const Pattern& pattern = *it;
    if (pattern.folder_only && !is_folder) continue;
    const bool matched =
        pattern.name_only ? match_name(pattern, name) : match_path(pattern, list.base, path);
    if (matched) return pattern.negated ? Verdict::included : Verdict::excluded;
  }
  return Verdict::none;
}

bool excludes(const PatternList& list, std::string_view path, bool is_folder) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    if (decide(list, path.substr(0, slash), true) == Verdict::excluded) return true;
  }
  return decide(list, path, is_folder) == Verdict::excluded;
}

std::optional<fs::path> global_excludes_file() {
  const std::string home = environment("HOME");
  const std::string xdg = environment("XDG_CONFIG_HOME");
  const fs::path xdg_git = !xdg.empty()    ? fs::path(xdg) / "git"
                           : !home.empty() ? fs::path(home) / ".config" / "git"
                                           : fs::path();
  std::vector<fs::path> configs;
  if (const std::string named = environment("GIT_CONFIG_GLOBAL"); !named.empty()) {
    configs.push_back(expand_home(named));
  } else {
    if (!xdg_git.empty()) configs.push_back(xdg_git / "config");
    if (!home.empty()) configs.push_back(fs::path(home) / ".gitconfig");
  }
  std::optional<std::string> setting;
  for (const fs::path& config : configs) {
    if (std::optional<std::string> text = read_if_any(config, true)) {
      if (std::optional<std::string> value = excludes_file_setting(*text)) setting = value;
    }
  }
  if (setting) {
    if (setting->empty()) return std::nullopt;
    return fs::path(expand_home(std::move(*setting)));
  }
  if (xdg_git.empty()) return std::nullopt;
  return xdg_git / "ignore";
}

std::optional<GitIgnores> GitIgnores::for_folder(const fs::path& folder) {
  std::error_code error;
  const fs::path real = fs::canonical(folder, error);
  if (error) return std::nullopt;
  fs::path top = real;
  struct stat info;
  while (::lstat((top / ".git").c_str(), &info) != 0) {
    if (!top.has_relative_path()) return std::nullopt;
    top = top.parent_path();
  }
  GitIgnores rules;
  rules.top_ = top;
  const std::string below = real.lexically_relative(top).generic_string();
  if (below != ".") rules.below_top_ = below + "/";
  const fs::path git = common_git_folder(top / ".git");
  if (std::optional<std::string> text = read_if_any(git / "info" / "exclude", true)) {
    rules.global_.push_back(read_patterns(*text, ""));
  }
  if (std::optional<fs::path> file = global_excludes_file()) {
    // git reads a relative name from the top of the work tree.
    if (file->is_relative()) file = top / *file;
    if (std::optional<std::string> text = read_if_any(*file, true)) {
      rules.global_.push_back(read_patterns(*text, ""));
    }
  }
  return rules;
}

void GitIgnores::load_folders_to(std::string_view folder) {
  while (!levels_.empty() && !folder.starts_with(levels_.back().base)) levels_.pop_back();
  while (levels_.empty() || levels_.back().base.size() < folder.size()) {
    std::string base;
    if (!levels_.empty()) {
      const std::size_t from = levels_.back().base.size();
      base = std::string(folder.substr(0, folder.find('/', from) + 1));
    }
    std::optional<std::string> text = read_if_any(top_ / base / ".gitignore", false);
    levels_.push_back(read_patterns(text ? *text : std::string_view(), std::move(base)));
  }
}

bool GitIgnores::decide_in_tree(std::string_view tree_path, bool is_folder) {
  const std::size_t slash = tree_path.rfind('/');
  load_folders_to(slash == std::string_view::npos ? std::string_view()
                                                  : tree_path.substr(0, slash + 1));
  for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
    const Verdict verdict = decide(*it, tree_path, is_folder);
    if (verdict != Verdict::none) return verdict == Verdict::excluded;
  }
  for (const PatternList& list : global_) {
    const Verdict verdict = decide(list, tree_path, is_folder);
    if (verdict != Verdict::none) return verdict == Verdict::excluded;
  }
  return false;
}

bool GitIgnores::ignores(std::string_view path, bool is_folder) {
  const std::size_t slash = path.rfind('/');
  // git keeps its own folder out of every listing.
  if (path.substr(slash == std::string_view::npos ? 0 : slash + 1) == ".git") return true;
  scratch_.assign(below_top_);
  scratch_.append(path);
  return decide_in_tree(scratch_, is_folder);
}

bool GitIgnores::ignores_with_folders(std::string_view path, bool is_folder) {
  const std::string tree_path = below_top_ + std::string(path);
  for (std::size_t slash = tree_path.find('/'); slash != std::string::npos;
       slash = tree_path.find('/', slash + 1)) {
    const std::string_view folder = std::string_view(tree_path).substr(0, slash);
    if (folder.ends_with("/.git") || folder == ".git") return true;
    if (decide_in_tree(folder, true)) return true;
  }
  return decide_in_tree(tree_path, is_folder);
}

SearchFilter::SearchFilter(const PatternList* exclude, std::optional<std::string> below_root,
                           std::optional<GitIgnores> git)
    : exclude_(exclude), below_root_(std::move(below_root)), git_(std::move(git)) {}

bool SearchFilter::skips(std::string_view path, bool is_folder) {
  if (git_ && git_->ignores(path, is_folder)) return true;
  if (exclude_ == nullptr || !below_root_) return false;
  scratch_.assign(*below_root_);
  scratch_.append(path);
  return decide(*exclude_, scratch_, is_folder) == Verdict::excluded;
}

}  // namespace quorlin::cli::ignore
