// Temporary folders, environment and stdout capture for the pellwick tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/cpp/temp_dir.h"

namespace pellwick_test {

using quorlin_test::TempDir;

/// Restores PELLWICK_DIR and the working directory when it goes out of scope.
class EnvGuard {
 public:
  EnvGuard() : cwd_(std::filesystem::current_path()) {
    if (const char* v = std::getenv("PELLWICK_DIR")) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_) {
      ::setenv("PELLWICK_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("PELLWICK_DIR");
    }
    std::error_code ec;
    std::filesystem::current_path(cwd_, ec);
  }

 private:
  std::filesystem::path cwd_;
  std::optional<std::string> saved_;
};

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

/// Runs `fn` with standard output (file descriptor 1) going into a pipe and
/// returns what was written there.
template <class Fn>
std::string capture_stdout(Fn&& fn) {
  std::fflush(stdout);
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  fn();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return out;
}

}  // namespace pellwick_test

#include <zip.h>

#include <ctime>
#include <vector>

namespace pellwick_test {

struct ZipEntry {
  std::string name;
  std::string data;
  int method = -1;
};

/// The entries of the archive at `path`, read with libzip; nullopt when it
/// does not open as a ZIP archive or an entry cannot be read.
inline std::optional<std::vector<ZipEntry>> read_zip(const std::filesystem::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return std::nullopt;
  std::vector<ZipEntry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      zip_discard(archive);
      return std::nullopt;
    }
    ZipEntry entry;
    entry.name = st.name;
    entry.method = st.comp_method;
    entry.data.resize(static_cast<std::size_t>(st.size));
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr ||
        zip_fread(file, entry.data.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
      if (file != nullptr) zip_fclose(file);
      zip_discard(archive);
      return std::nullopt;
    }
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_discard(archive);
  return entries;
}

/// The names of the direct entries of `folder`, sorted.
inline std::vector<std::string> list_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// The local time stamp of `t`, as archive names use it.
inline std::string stamp_of(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

}  // namespace pellwick_test
