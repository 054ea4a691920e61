// Helpers of the settings tests: temporary folders, whole-file reads and
// writes, and the error entries that a test leaves in its own log folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "src/settings/settings.h"
#include "tests/cpp/temp_dir.h"

namespace quorlin::settings::testing {

namespace fs = std::filesystem;
using quorlin_test::TempDir;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

/// One error entry of the log file.
struct LogEntry {
  std::string source;  ///< "src/settings/store.cpp:123"
  std::string message;
};

/// Points PELLWICK_DIR at a fresh folder for one test and reads back what
/// was logged there.
class LogCapture {
 public:
  LogCapture() {
    const char* old = std::getenv("PELLWICK_DIR");
    if (old != nullptr) old_ = old;
    ::setenv("PELLWICK_DIR", dir_.path().c_str(), 1);
  }
  ~LogCapture() {
    if (old_) {
      ::setenv("PELLWICK_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("PELLWICK_DIR");
    }
  }

  /// The entries in order. A message may hold line feeds: an entry ends
  /// where the next line starts with a time stamp and "[ERROR]".
  std::vector<LogEntry> entries() const {
    const std::string text = read_text(dir_ / "logs.txt");
    static const std::regex head(
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[ERROR\] \[([^\]]*)\] : )");
    std::vector<LogEntry> out;
    std::vector<std::pair<std::size_t, std::smatch>> heads;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), head);
         it != std::sregex_iterator(); ++it) {
      const auto at = static_cast<std::size_t>(it->position(0));
      if (at == 0 || text[at - 1] == '\n') heads.emplace_back(at, *it);
    }
    for (std::size_t i = 0; i < heads.size(); ++i) {
      const std::size_t start =
          heads[i].first + static_cast<std::size_t>(heads[i].second.length(0));
      const std::size_t end = i + 1 < heads.size() ? heads[i + 1].first : text.size();
      std::string message = text.substr(start, end - start);
      if (!message.empty() && message.back() == '\n') message.pop_back();
      out.push_back({heads[i].second[1].str(), message});
    }
    return out;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const LogEntry& entry : entries()) out.push_back(entry.message);
    return out;
  }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

/// Changes the current directory for one test.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const fs::path& path) : old_(fs::current_path()) {
    fs::current_path(path);
  }
  ~ScopedCurrentDir() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

/// Makes a file or folder refuse writes, also to a privileged process (whose
/// writes permission bits do not stop): no write bits, and where the process
/// may set it, the immutable flag. Undone at the end. `active()` is false
/// when neither could make writes fail.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(fs::path path) : path_(std::move(path)) {
    fs::permissions(path_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (::geteuid() == 0) immutable_ = set_immutable(true);
    active_ = ::access(path_.c_str(), W_OK) != 0;
  }
  ~ReadOnlyFile() {
    if (immutable_) set_immutable(false);
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add, ec);
  }
  bool active() const { return active_; }
  /// The errno a write attempt gets.
  int expected_errno() const { return immutable_ ? EPERM : EACCES; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  fs::path path_;
  bool immutable_ = false;
  bool active_ = false;
};

/// Field-by-field comparison; sets compare as sets.
inline void expect_same_settings(const Settings& actual, const Settings& expected) {
  EXPECT_EQ(actual.database, expected.database);
  EXPECT_EQ(actual.keywords_case, expected.keywords_case);
  EXPECT_EQ(actual.tabulation_format, expected.tabulation_format);
  EXPECT_EQ(actual.linebreak_after_comma, expected.linebreak_after_comma);
  EXPECT_EQ(actual.linebreak_after_lparenthesis, expected.linebreak_after_lparenthesis);
  EXPECT_EQ(actual.linebreak_after_lbrace, expected.linebreak_after_lbrace);
  EXPECT_EQ(actual.linebreak_after_lbracket, expected.linebreak_after_lbracket);
  EXPECT_EQ(actual.linebreak_after_semicolon, expected.linebreak_after_semicolon);
  EXPECT_EQ(actual.linebreak_after_keywords, expected.linebreak_after_keywords);
  EXPECT_EQ(actual.linebreak_before_keywords, expected.linebreak_before_keywords);
  EXPECT_EQ(actual.indentation_parenthesis, expected.indentation_parenthesis);
  EXPECT_EQ(actual.indentation_braces, expected.indentation_braces);
  EXPECT_EQ(actual.indentation_brackets, expected.indentation_brackets);
  EXPECT_EQ(actual.indentation_clauses, expected.indentation_clauses);
  EXPECT_EQ(actual.stable_indentation, expected.stable_indentation);
  EXPECT_EQ(actual.keep_blank_lines, expected.keep_blank_lines);
  EXPECT_EQ(actual.stable_indentation_given, expected.stable_indentation_given);
  EXPECT_EQ(actual.keep_blank_lines_given, expected.keep_blank_lines_given);
  EXPECT_EQ(actual.exclude, expected.exclude);
  EXPECT_EQ(actual.respect_gitignore, expected.respect_gitignore);
  EXPECT_EQ(actual.force_exclude, expected.force_exclude);
  EXPECT_EQ(actual.databases, expected.databases);
  EXPECT_EQ(actual.line_length, expected.line_length);
  EXPECT_EQ(actual.line_length_given, expected.line_length_given);
}

}  // namespace quorlin::settings::testing
