// format_text for callers without files: settings from the defaults, a file
// or a mapping, read and completed in memory, and the text formatted.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "src/cli/cli.h"
#include "src/formater/formater.h"
#include "src/settings/settings.h"

namespace quorlin::cli {

namespace {

// The default record, completed as a first run completes it.
const Settings& default_settings() {
  static const Settings settings = complete_in_memory(Settings{}).value();
  return settings;
}

Result<Settings> requested_settings(const TextSettings& request) {
  if (request.source == TextSettings::Source::file) {
    return read_settings_file(std::filesystem::path(request.path));
  }
  Result<Settings> read = settings_from_values(request.members);
  if (!read) return unexpected(std::move(read).error());
  return complete_in_memory(std::move(read).value());
}

}  // namespace

Result<std::string_view, TextError> format_text(std::string_view text, const TextSettings& request,
                                                std::string& storage) {
  Result<Settings> requested = Settings{};
  if (request.source != TextSettings::Source::defaults) {
    requested = requested_settings(request);
    if (!requested) {
      const std::string& message = requested.error();
      return unexpected(TextError{true, message, 0, 0, message});
    }
  }
  const Settings& settings =
      request.source == TextSettings::Source::defaults ? default_settings() : requested.value();
  Result<std::string_view, TextFailure> formatted = format_text_into(settings, text, storage);
  if (!formatted) {
    TextFailure& failure = formatted.error();
    std::string whole = failure.text();
    return unexpected(TextError{false, std::move(failure.message), failure.line, failure.column,
                                std::move(whole)});
  }
  return formatted.value();
}

Result<std::string, TextError> format_text(std::string_view text, const TextSettings& request) {
  std::string storage;
  Result<std::string_view, TextError> formatted = format_text(text, request, storage);
  if (!formatted) return unexpected(std::move(formatted).error());
  return std::move(storage);
}

}  // namespace quorlin::cli
