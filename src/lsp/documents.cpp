// Where a document's settings come from.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/lsp/private.h"
#include "src/settings/settings.h"

namespace quorlin::lsp::detail {

namespace {

// Gives -1 for a character that is no hex digit, so path_of_uri can test both characters of an
// escape before it combines them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::filesystem::path> path_of_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  // Only the URI's side is folded to lower case, as the constant already is; ':' and '/' have bit
  // 0x20 set and stay as they are.
  if (uri.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), uri.begin(),
                                                [](char a, char b) { return a == (b | 0x20); })) {
    return std::nullopt;
  }
  uri.remove_prefix(scheme.size());
  // The authority: empty or "localhost" for a file of this machine.
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  uri.remove_prefix(slash);
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '?' || uri[i] == '#') break;
    // An escape needs two hex digits after it, else its '%' is kept as a plain character. "%20"
    // gives 2 * 16 + 0 = 32, a space; an escaped "%23" becomes a '#' in the path and does not end
    // it as a bare one does.
    if (uri[i] == '%' && i + 2 < uri.size() && hex_value(uri[i + 1]) >= 0 &&
        hex_value(uri[i + 2]) >= 0) {
      path += static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2]));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  // A NUL would end the path for every system call: it would name another
  // file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(std::move(path));
}

SettingsCache::SettingsCache()
    : defaults_(settings::complete_in_memory(settings::Settings{}).value()) {}

// The pointer handed out leads into this cache: use it before a later call, which may read the
// same file again and replace the record.
SettingsCache::Found SettingsCache::for_folder(const std::optional<std::filesystem::path>& folder) {
  Found found;
  found.settings = &defaults_;
  if (!folder) return found;
  std::optional<std::filesystem::path> file = settings::nearest_settings_file(*folder);
  if (!file) return found;
  found.path = file->native();
  struct stat info;
  Stamp stamp;
  // When stat fails the stamp stays all zeros, which is remembered like any other.
  if (::stat(file->c_str(), &info) == 0) {
    stamp = Stamp{info.st_dev, info.st_ino, info.st_size,
                  std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
                  std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec};
  }
  auto [entry, added] = entries_.try_emplace(found.path);
  // A new entry also has a zero stamp, so `added` is what forces its first read in that case.
  if (added || entry->second.stamp != stamp) {
    // Stamped before the reading: a change made meanwhile is read next time.
    entry->second.stamp = stamp;
    common::Result<settings::Settings> read = settings::read_settings_file(*file);
    if (read) {
      entry->second.settings = std::move(read).value();
      entry->second.error.clear();
    } else {
      // The old record goes, so a file that turned bad is not formatted with its earlier settings;
      // the error is returned from the cache until the stamp changes.
      entry->second.settings.reset();
      entry->second.error = read.error();
    }
    found.read_now = true;
  }
  found.settings = entry->second.settings ? &*entry->second.settings : nullptr;
  found.error = entry->second.error;
  return found;
}

}  // namespace quorlin::lsp::detail
