// The settings file found from the folder of the file it serves.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "src/settings/settings.h"

namespace quorlin::settings {

std::optional<std::filesystem::path> nearest_settings_file(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path at = std::filesystem::absolute(folder, error);
  if (error) return std::nullopt;
  // Parents are taken from the text of the path, so ".." must go first: "/a/b/.." would otherwise
  // step up to "/a/b", which is no parent of "/a".
  at = at.lexically_normal();
  for (;;) {
    std::filesystem::path candidate = at / "quorlin" / "settings.json";
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
    std::filesystem::path parent = at.parent_path();
    // The root is its own parent, which ends the climb.
    if (parent == at || parent.empty()) return std::nullopt;
    at = std::move(parent);
  }
}

}  // namespace quorlin::settings
