// format_text for callers without files: settings from the defaults, a file
// or a mapping, read and completed in memory, and the text formatted.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "src/cli/cli.h"
#include "src/formater/formater.h"
#include "src/settings/settings.h"

namespace quorlin::cli {

namespace {

// The default record, completed as a first run completes it.
const settings::Settings& default_settings() {
  // Built on the first call and kept until the program ends, so later calls skip the completion
  // and the returned reference stays valid.
  static const settings::Settings settings =
      settings::complete_in_memory(settings::Settings{}).value();
  return settings;
}

// A file's result is passed on as it comes, while a mapping takes two steps, reading and then
// completing, and an error from either is returned.
common::Result<settings::Settings> requested_settings(const TextSettings& request) {
  if (request.source == TextSettings::Source::file) {
    return settings::read_settings_file(std::filesystem::path(request.path));
  }
  common::Result<settings::Settings> read = settings::settings_from_values(request.members);
  if (!read) return common::unexpected(std::move(read).error());
  return settings::complete_in_memory(std::move(read).value());
}

// The folder that `databases` patterns are relative to: the settings file's,
// or the current folder for a mapping.
std::filesystem::path patterns_folder(const TextSettings& request) {
  if (request.source != TextSettings::Source::file) return ".";
  const std::filesystem::path path(request.path);
  std::error_code error;
  // With the error_code overload a path that is missing or can't be examined gives false instead
  // of throwing, and is then handled as a file name.
  if (std::filesystem::is_directory(path, error)) return path;
  const std::filesystem::path folder = path.parent_path();
  // "conf/a.json" gives "conf"; a bare "a.json" has an empty parent and gives ".".
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

// On success the view may point into `storage`, so it holds only while the caller leaves that
// string alone.
common::Result<std::string_view, TextError> format_text(std::string_view text,
                                                        const TextSettings& request,
                                                        std::string& storage) {
  common::Result<settings::Settings> requested = settings::Settings{};
  if (request.source != TextSettings::Source::defaults) {
    requested = requested_settings(request);
    if (!requested) {
      TextError refused;
      refused.message = std::move(requested).error();
      refused.settings_refused = true;
      return common::unexpected(std::move(refused));
    }
  }
  const settings::Settings& read =
      request.source == TextSettings::Source::defaults ? default_settings() : requested.value();
  // Declared at function scope so that the rules outlive the formatting that uses the settings
  // picked from them. Without a file path or `databases` it stays empty and `read` applies
  // unchanged.
  std::optional<PathRules> rules;
  if (request.file_path && read.databases) rules.emplace(read, patterns_folder(request));
  const settings::Settings& settings =
      rules ? rules->rules_for_path(std::filesystem::path(*request.file_path)) : read;
  common::Result<std::string_view, formater::TextFailure> formatted =
      formater::format_text_into(settings, text, storage);
  if (!formatted) {
    TextError refused;
    // Only the ErrorRecord part is assigned; settings_refused keeps its initial value, unlike in
    // the branch above.
    static_cast<common::ErrorRecord&>(refused) = std::move(formatted).error();
    return common::unexpected(std::move(refused));
  }
  return formatted.value();
}

common::Result<std::string, TextError> format_text(std::string_view text,
                                                   const TextSettings& request) {
  std::string storage;
  common::Result<std::string_view, TextError> formatted = format_text(text, request, storage);
  if (!formatted) return common::unexpected(std::move(formatted).error());
  // The string itself is returned, since a view into this local would dangle.
  return storage;
}

void trim_kept_storage(std::string& storage) {
  constexpr std::size_t kept_at_most = 32 * 1024 * 1024;
  // Swapping with an empty temporary releases the memory, which clear() need not do. The content
  // goes too, so views into it end here; a capacity of exactly 32 MiB is kept.
  if (storage.capacity() > kept_at_most) std::string().swap(storage);
}

}  // namespace quorlin::cli
