// The editor pipe: "-" as a path formats standard input onto standard output.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/common.h"
#include "file_safety/file_safety.h"
#include "pellwick/pellwick.h"
#include "src/cli/private.h"
#include "src/formater/formater.h"

namespace quorlin::cli::detail {

namespace {

constexpr std::string_view pipe_name = "-";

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

int fail(const std::string& error) {
  PELLWICK_LOG_ERROR(error);
  print_err("ERROR : ", Carried{error}, " with the file : ", pipe_name, "\n");
  return 1;
}

// Check and diff mode in the github and json formats: the report speaks of
// `-` as of a file.
int report_pipe(const settings::Settings& settings, Mode mode, const Output& output) {
  Report report(output, mode, true);
  const std::string name(pipe_name);
  Tally tally;
  common::Result<std::string> input = read_standard_input();
  common::Result<std::string> formatted = std::string();
  if (input) formatted = formater::format_text(settings, input.value());
  if (!input || !formatted) {
    const std::string& error = input ? formatted.error() : input.error();
    PELLWICK_LOG_ERROR(error);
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

}  // namespace

int format_pipe(const settings::Settings& settings, Mode mode, ClosedStreams closed,
                const Output& report_output) {
  if (closed.input) return fail("the standard input is closed");
  if (closed.output && mode != Mode::check) return fail("the standard output is closed");
  if (report_output.format != OutputFormat::text && mode != Mode::write) {
    return report_pipe(settings, mode, report_output);
  }
  common::Result<std::string> input = read_standard_input();
  if (!input) return fail(input.error());
  common::Result<std::string> output = formater::format_text(settings, input.value());
  if (!output) return fail(output.error());

  switch (mode) {
    case Mode::write:
      // The editor takes what comes out as the new buffer: a write that
      // fails part way is an error, not a success.
      if (const int error = file_safety::write_all(STDOUT_FILENO, output.value()); error != 0) {
        return fail(common::os_error_text(error));
      }
      return 0;
    case Mode::check:
      return output.value() == input.value() ? 0 : 1;
    case Mode::diff:
      if (output.value() == input.value()) return 0;
      print_out(unified_diff(input.value(), output.value(), pipe_name));
      return 1;
  }
  return 1;
}

}  // namespace quorlin::cli::detail
