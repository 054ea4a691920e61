// The editor pipe: "-" as a path formats standard input onto standard output.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "common/common.h"
#include "file_safety/file_safety.h"
#include "pellwick/pellwick.h"
#include "src/cli/private.h"
#include "src/formater/formater.h"
#include "src/settings/settings.h"

namespace quorlin::cli::detail {

namespace {

// Standard input to its end, or the text of the read error.
common::Result<std::string> read_standard_input() {
  std::string text;
  if (const int err = file_safety::read_all(STDIN_FILENO, text); err != 0) {
    return common::unexpected(common::os_error_text(err));
  }
  return text;
}

int fail(const std::string& error, const PipeRequest& request) {
  if (request.log) PELLWICK_LOG_ERROR(error);
  std::string line = "ERROR : ";
  line += error;
  line += " with the file : ";
  line += request.name;
  line += '\n';
  print_err(line);
  return 1;
}

// The settings of a text named `name`: read in memory, never created.
common::Result<settings::Settings> named_settings(const std::string& name,
                                                  const std::string& settings_path,
                                                  std::string& used_path) {
  namespace fs = std::filesystem;
  std::optional<fs::path> file;
  if (!settings_path.empty()) {
    file = fs::path(settings_path);
  } else {
    std::error_code error;
    const fs::path named = fs::absolute(fs::path(name), error);
    if (!error) file = settings::nearest_settings_file(named.parent_path());
  }
  if (!file) return settings::complete_in_memory(settings::Settings{});
  used_path = common::display_text(*file);
  return settings::read_settings_file(*file);
}

}  // namespace

int format_pipe(const settings::Settings& settings, Mode mode, const PipeRequest& request) {
  common::Result<std::string> input = read_standard_input();
  if (!input) return fail(input.error(), request);
  std::string storage;
  common::Result<std::string_view, formater::TextFailure> output =
      request.ranges.empty()
          ? formater::format_text_into(settings, input.value(), storage)
          : formater::format_ranges(settings, input.value(), request.ranges, storage);
  if (!output) return fail(output.error().text(), request);

  switch (mode) {
    case Mode::write:
      // The editor takes what comes out as the new buffer: a write that
      // fails part way is an error, not a success.
      if (const int error = file_safety::write_all(STDOUT_FILENO, output.value()); error != 0) {
        return fail(common::os_error_text(error), request);
      }
      return 0;
    case Mode::check:
      return output.value() == input.value() ? 0 : 1;
    case Mode::diff:
      if (output.value() == input.value()) return 0;
      print_out(unified_diff(input.value(), output.value(), request.name));
      return 1;
  }
  return 1;
}

int format_named_pipe(const std::string& name, const std::string& settings_path, Mode mode,
                      std::span<const formater::LineRange> ranges) {
  const std::string shown = common::display_text(std::string_view(name));
  std::string used_path;
  common::Result<settings::Settings> settings = named_settings(name, settings_path, used_path);
  if (!settings) {
    std::string line = "ERROR : The settings could not be loaded (settings path : ";
    line += used_path;
    line += "): ";
    line += settings.error();
    line += ", so the file ";
    line += shown;
    line += " was not formatted.\n";
    print_err(line);
    return 1;
  }
  return format_pipe(settings.value(), mode, PipeRequest{shown, ranges, false});
}

}  // namespace quorlin::cli::detail
