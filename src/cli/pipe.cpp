// The editor pipe: "-" as a path formats standard input onto standard output.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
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

// A file's size is known before it is read; standard input may never end
// (/dev/zero, a program that loops), so it is read up to this size, far
// beyond any buffer an editor pipes, and a longer input fails as a file
// past read_file's bound does ("File too large").
constexpr std::size_t largest_input = std::size_t{256} << 20;

// Standard input to its end, or the text of the read error.
common::Result<std::string> read_standard_input() {
  std::string text;
  if (const int err = file_safety::read_all(STDIN_FILENO, text, largest_input); err != 0) {
    return common::unexpected(common::os_error_text(err));
  }
  return text;
}

int fail(const std::string& error, const PipeRequest& request) {
  if (request.log) PELLWICK_LOG_ERROR(error);
  print_err("ERROR : ", Carried{error}, " with the file : ", Carried{request.name}, "\n");
  return 1;
}

// Check and diff mode in the github and json formats: the report speaks of
// the text as of a file.
int report_pipe(const settings::Settings& settings, Mode mode, const PipeRequest& request,
                const Output& output) {
  Report report(output, mode, true);
  const std::string name(request.name);
  Tally tally;
  common::Result<std::string> input = read_standard_input();
  std::string storage;
  common::Result<std::string_view, formater::TextFailure> formatted = std::string_view();
  if (input) {
    formatted = request.ranges.empty()
                    ? formater::format_text_into(settings, input.value(), storage)
                    : formater::format_ranges(settings, input.value(), request.ranges, storage);
  }
  if (!input || !formatted) {
    const std::string error = input ? formatted.error().text() : input.error();
    if (request.log) PELLWICK_LOG_ERROR(error);
    report.failed(name, error);
    tally.failed = 1;
  } else if (formatted.value() == input.value()) {
    report.unchanged(name);
    tally.unchanged = 1;
  } else {
    report.would_format(name, input.value(), formatted.value());
    tally.changed = 1;
  }
  report.finish(tally);
  return tally.unchanged == 1 ? 0 : 1;
}

// The settings of a text named `name`: read in memory, never created.
common::Result<settings::Settings> named_settings(const std::string& name,
                                                  const std::string& settings_path,
                                                  std::string& used_path,
                                                  std::filesystem::path& patterns_root) {
  namespace fs = std::filesystem;
  std::optional<fs::path> file;
  if (!settings_path.empty()) {
    file = fs::path(settings_path);
    patterns_root = file->parent_path();
  } else {
    std::error_code error;
    const fs::path named = fs::absolute(fs::path(name), error);
    if (!error) file = settings::nearest_settings_file(named.parent_path());
    // quorlin/settings.json serves the folder that holds quorlin/.
    if (file) patterns_root = file->parent_path().parent_path();
  }
  if (patterns_root.empty()) patterns_root = ".";
  if (!file) return settings::complete_in_memory(settings::Settings{});
  used_path = common::display_text(*file);
  return settings::read_settings_file(*file);
}

}  // namespace

int format_pipe(const settings::Settings& settings, Mode mode, ClosedStreams closed,
                const PipeRequest& request, const Output& report_output) {
  if (closed.input) return fail("the standard input is closed", request);
  if (closed.output && mode != Mode::check) return fail("the standard output is closed", request);
  if (report_output.format != OutputFormat::text && mode != Mode::write) {
    return report_pipe(settings, mode, request, report_output);
  }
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
                      ClosedStreams closed, std::span<const formater::LineRange> ranges,
                      const Output& output) {
  const std::string shown = common::display_text(std::string_view(name));
  std::string used_path;
  std::filesystem::path patterns_root;
  common::Result<settings::Settings> settings =
      named_settings(name, settings_path, used_path, patterns_root);
  if (!settings) {
    print_err("ERROR : The settings could not be loaded (settings path : ", Carried{used_path},
              "): ", Carried{settings.error()}, ", so the file ", Carried{shown},
              " was not formatted.\n");
    return 1;
  }
  const PipeRequest request{shown, ranges, false};
  const settings::Settings& loaded = settings.value();
  if (!chooses_by_path(loaded)) return format_pipe(loaded, mode, closed, request, output);
  // The settings may choose the database by the name, or (force_exclude)
  // leave the file out: then the text goes back as it came.
  const PathRules rules(loaded, patterns_root);
  if (rules.leaves_out_named(name, false)) {
    if (closed.input) return fail("the standard input is closed", request);
    common::Result<std::string> input = read_standard_input();
    if (!input) return fail(input.error(), request);
    if (mode == Mode::write) {
      if (const int error = file_safety::write_all(STDOUT_FILENO, input.value()); error != 0) {
        return fail(common::os_error_text(error), request);
      }
    }
    return 0;
  }
  return format_pipe(rules.rules_for_path(name), mode, closed, request, output);
}

}  // namespace quorlin::cli::detail
