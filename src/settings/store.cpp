// Where the settings live: loading and completing a settings file, the first
// run's default file, the fallback after a failed load, the indentation unit
// of a tabulation format, the .gitignore files and the quoted form of a path.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/common.h"
#include "common/unicode.h"
#include "file_safety/file_safety.h"
#include "pellwick/pellwick.h"
#include "src/settings/settings.h"

namespace quorlin::settings {

namespace {

namespace fs = std::filesystem;

// The longest indentation unit we make. The unit is repeated once per level
// on every indented line, so anything near this is already absurd; a larger
// count is treated as an unsupported format.
constexpr std::uint64_t max_unit_length = 1'000'000;

// Characters that do not show as themselves: controls, the line and
// paragraph separators, invisible format characters (bidirectional controls
// among them) and the two noncharacters at the end of the basic plane.
bool is_printable(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if (cp == 0xAD || cp == 0x61C || cp == 0x180E) return false;
  if (cp >= 0x200B && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202E) return false;
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0xFFFE || cp == 0xFFFF) return false;
  return true;
}

// Every occurrence of `word` removed, scanning left to right.
std::string remove_all(std::string_view text, std::string_view word) {
  std::string out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t hit = text.find(word, i);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(i, hit - i));
    i = hit + word.size();
  }
  out.append(text.substr(i));
  return out;
}

// An optional '+' and one or more digits, nothing else, within 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

Settings fallback_settings() {
  Settings settings;
  settings.tabulation_format = parse_tabulation_format(settings.tabulation_format);
  return settings;
}

// The defaults that stand in for settings that failed to load; the path
// shown is the one asked for, marked as refused.
SavedSettings fallback(const std::string& quoted) {
  return SavedSettings{fallback_settings(), "Invalid : " + quoted, false, false};
}

bool is_upper_case(std::string_view keywords_case) {
  return keywords_case == "upper" || keywords_case == "uppercase";
}

// The check of keywords_case, then the clause keywords in its case added when
// indentation_clauses is on. Tells whether any was added, or the message of
// an unsupported case.
common::Result<bool> add_clause_keywords(Settings& settings) {
  const std::string& keywords_case = settings.keywords_case;
  if (keywords_case != "lower" && keywords_case != "upper" && keywords_case != "lowercase" &&
      keywords_case != "uppercase") {
    std::string message(failure_text(SettingsFailure::unsupported_case));
    message += keywords_case;
    message += '\'';
    return common::unexpected(std::move(message));
  }
  bool added = false;
  if (settings.indentation_clauses) {
    const bool upper = is_upper_case(keywords_case);
    for (const std::string_view clause :
         {upper ? "SELECT" : "select", upper ? "FROM" : "from", upper ? "WHERE" : "where"}) {
      added |= settings.linebreak_after_keywords.emplace(clause).second;
    }
  }
  return added;
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void log_own_file_link(const fs::path& path) {
  PELLWICK_LOG_ERROR(std::string(common::failure_text(common::Failure::own_file_is_link)) + " : " +
                     common::display_text(path));
}

// Whether the file at `path` holds "*" alone: quorlin's own .gitignore. Two
// bytes tell it; a file that cannot be read (a link put there meanwhile
// among them) is not.
bool holds_star(const fs::path& path) {
  const common::Result<std::string, common::ErrorRecord> head = file_safety::read_head(path, 2);
  return head && head.value() == "*";
}

}  // namespace

std::string quoted_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < path.size()) {
    char32_t cp = 0;
    const std::size_t n = common::unicode::decode_utf8(path, i, cp);
    if (n == 0) {
      // A byte that is no part of valid UTF-8 is shown by its value.
      out += "\\x{";
      common::append_hex(out, static_cast<unsigned char>(path[i]));
      out += '}';
      ++i;
      continue;
    }
    if (cp == '\0') {
      out += "\\0";
    } else if (common::append_short_escape(out, cp)) {
      // written by its short escape
    } else if (is_printable(cp)) {
      out.append(path.substr(i, n));
    } else {
      out += "\\u{";
      common::append_hex(out, cp);
      out += '}';
    }
    i += n;
  }
  out += '"';
  return out;
}

std::optional<std::string> indentation_unit(std::string_view value) {
  char unit = '\t';
  std::string remainder;
  if (value.starts_with("tab")) {
    remainder = remove_all(value, "tab");
  } else if (value.starts_with("space")) {
    unit = ' ';
    remainder = remove_all(value, "space");
  } else {
    return std::nullopt;
  }
  const std::uint64_t count = parse_count(remainder).value_or(1);
  if (count > max_unit_length) return std::nullopt;
  return std::string(static_cast<std::size_t>(count), unit);
}

std::string parse_tabulation_format(std::string_view value) {
  if (std::optional<std::string> unit = indentation_unit(value)) return std::move(*unit);
  PELLWICK_LOG_ERROR("Unsupported tabulation format : " + std::string(value));
  return "\t";
}

common::Result<std::string> write_settings(const fs::path& path, const Settings& settings) {
  std::error_code ec;
  const fs::path target = fs::is_directory(path, ec) ? path / "settings.json" : path;
  // The new text goes into a new file that then replaces the old one, so the
  // old file's own permission would not be asked: an existing target must
  // still be open for writing, as a file written in place would have to be.
  if (!file_safety::FileHandle(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) &&
      errno != ENOENT) {
    return common::unexpected(common::os_error_text(errno));
  }
  if (common::Status written = file_safety::replace_file(target, settings_to_json(settings),
                                                         file_safety::MissingTarget::create);
      !written) {
    return common::unexpected(std::move(written).error());
  }
  return common::display_text(target);
}

std::optional<SavedSettings> SavedSettings::from(const fs::path& path) {
  std::error_code ec;
  const fs::path file = fs::is_directory(path, ec) ? path / "settings.json" : path;

  common::Result<std::string, common::ErrorRecord> text = file_safety::read_file(file);
  if (!text) {
    PELLWICK_LOG_ERROR(text.error().text());
    return std::nullopt;
  }
  // The reader checks the text's UTF-8 first, with the message of
  // Failure::invalid_utf8.
  common::Result<Settings, common::ErrorRecord> read = read_settings_json(text.value());
  if (!read) {
    PELLWICK_LOG_ERROR(read.error().text());
    return std::nullopt;
  }
  Settings settings = std::move(read).value();

  std::string file_form = std::move(settings.tabulation_format);
  settings.tabulation_format = parse_tabulation_format(file_form);

  common::Result<bool> added = add_clause_keywords(settings);
  if (!added) {
    PELLWICK_LOG_ERROR(added.error());
    return std::nullopt;
  }
  if (added.value()) {
    // The file keeps the format as the user wrote it, not the unit.
    Settings to_write = settings;
    to_write.tabulation_format = file_form;
    if (common::Result<std::string> written = write_settings(file, to_write); !written) {
      PELLWICK_LOG_ERROR(written.error() + " - settings path : " + common::display_text(file));
      return std::nullopt;
    }
  }
  return SavedSettings{std::move(settings), common::display_text(file), false, true};
}

common::Result<Settings> complete_in_memory(Settings read) {
  read.tabulation_format = indentation_unit(read.tabulation_format).value_or("\t");
  if (common::Result<bool> added = add_clause_keywords(read); !added) {
    return common::unexpected(std::move(added).error());
  }
  return read;
}

common::Result<Settings> read_settings_file(const fs::path& path) {
  std::error_code ec;
  const fs::path file = fs::is_directory(path, ec) ? path / "settings.json" : path;
  common::Result<std::string, common::ErrorRecord> text = file_safety::read_file(file);
  if (!text) return common::unexpected(text.error().text());
  // The reader checks the text's UTF-8 itself, with the same message.
  common::Result<Settings, common::ErrorRecord> read = read_settings_json(text.value());
  if (!read) return common::unexpected(read.error().text());
  return complete_in_memory(std::move(read).value());
}

std::optional<SavedSettings> SavedSettings::init(std::optional<fs::path> requested) {
  std::error_code ec;
  fs::path folder;
  bool created = false;
  if (!requested) {
    const fs::path current = fs::current_path(ec);
    if (ec) {
      PELLWICK_LOG_ERROR(common::os_error_text(ec.value()));
      return std::nullopt;
    }
    folder = current / "quorlin";
    if (is_link(folder)) {
      log_own_file_link(folder);
      return std::nullopt;
    }
  } else {
    folder = *requested;
    if (!fs::exists(folder, ec)) {
      created = fs::create_directories(folder, ec);
      if (ec) {
        PELLWICK_LOG_ERROR("Failed to create the directory : " + quoted_path(folder.native()) +
                           "\n\t" + common::os_error_text(ec.value()));
        return std::nullopt;
      }
    }
  }
  if (!fs::exists(folder, ec)) {
    created |= fs::create_directory(folder, ec);
    if (ec) {
      PELLWICK_LOG_ERROR(common::os_error_text(ec.value()));
      return std::nullopt;
    }
  }
  // Something that is not a folder where the folder should be (a plain file
  // named quorlin, say) is the user's and must not be replaced by the
  // default settings.
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    PELLWICK_LOG_ERROR(common::os_error_text(ENOTDIR));
    return std::nullopt;
  }

  const fs::path file = folder / "settings.json";
  if (is_link(file)) {
    log_own_file_link(file);
    return std::nullopt;
  }
  if (fs::exists(file, ec)) {
    std::optional<SavedSettings> saved = SavedSettings::from(file);
    if (saved) saved->created_folder = created;
    return saved;
  }

  Settings settings;
  common::Result<std::string> written = write_settings(file, settings);
  if (!written) {
    PELLWICK_LOG_ERROR(written.error());
    return std::nullopt;
  }
  settings.tabulation_format = parse_tabulation_format(settings.tabulation_format);
  return SavedSettings{std::move(settings), std::move(written).value(), created, true};
}

std::optional<fs::path> found_settings_file(const std::optional<std::string>& requested) {
  std::error_code ec;
  if (!requested) {
    const fs::path current = fs::current_path(ec);
    if (ec) return std::nullopt;
    return current / "quorlin" / "settings.json";
  }
  const fs::path path(*requested);
  if (requested->empty() || requested->find('\0') != std::string::npos) return std::nullopt;
  if (fs::is_regular_file(path, ec)) return std::nullopt;
  return path / "settings.json";
}

SavedSettings SavedSettings::main(std::optional<std::string> requested) {
  if (!requested) {
    if (std::optional<SavedSettings> saved = init(std::nullopt)) return std::move(*saved);
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec) current.clear();
    const std::string quoted = quoted_path(current.native());
    PELLWICK_LOG_ERROR("Errors detected while try to init the settings folder : " + quoted);
    return fallback(quoted);
  }
  const fs::path path(*requested);
  const std::string quoted = quoted_path(*requested);
  if (requested->find('\0') != std::string::npos) {
    // Every system call would stop at the NUL and use another path.
    PELLWICK_LOG_ERROR("Errors detected while try to init the settings folder : " + quoted +
                       "\n\tthe path contains a NUL character");
    return fallback(quoted);
  }
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    if (std::optional<SavedSettings> saved = from(path)) return std::move(*saved);
    PELLWICK_LOG_ERROR("Errors detected while try to load the settings file : " + quoted);
    return fallback(quoted);
  }
  if (std::optional<SavedSettings> saved = init(path)) return std::move(*saved);
  PELLWICK_LOG_ERROR("Errors detected while try to init the settings folder : " + quoted);
  return fallback(quoted);
}

common::Status write_gitignore(const fs::path& path, FolderOwner owner) {
  std::error_code ec;
  const bool folder = fs::is_directory(path, ec);
  const fs::path target = folder ? path / ".gitignore" : path;

  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  // quorlin's own .gitignore is there already.
  if (exists && S_ISREG(st.st_mode) && holds_star(target)) {
    return {};
  }
  if (owner == FolderOwner::user) {
    // Git would hide every new file of the folder from its user.
    PELLWICK_LOG_ERROR("The folder " + common::display_text(folder ? path : target.parent_path()) +
                       " is not one that quorlin created, so no .gitignore was written into it");
    return {};
  }
  // What is not a plain .gitignore (a folder, a pipe, a link that may lead
  // to a project's file, a file of another name) is left exactly as it is.
  if (exists && (!S_ISREG(st.st_mode) || target.filename() != ".gitignore")) return {};

  // O_NOFOLLOW: nor through a link put there meanwhile.
  const common::Result<file_safety::FileHandle, common::ErrorRecord> file =
      file_safety::open_emptied(target);
  if (!file) {
    // The system error, with the path that only this step knows.
    common::ErrorRecord error = file.error();
    error.message += " when try to create/open the file ";
    error.message += quoted_path(path.native());
    return common::unexpected(std::move(error));
  }
  // A failure while writing the one byte is not reported.
  (void)file_safety::write_all(file->get(), "*");
  return {};
}

}  // namespace quorlin::settings
