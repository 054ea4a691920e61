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
#include "src/cli/pipeline.h"
#include "src/cli/private.h"
#include "src/formater/formater.h"
#include "src/settings/settings.h"

namespace quorlin::cli::detail {

namespace {

// Returns the exit status 1, so that a caller can report and leave in one statement. Both the
// error and the name are printed escaped, as either may carry control characters.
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
  pipeline::Storage storage;
  // The compare sink writes nothing itself. The texts in `passed` are views into `storage`, which
  // therefore has to live until would_format() has used them.
  common::Result<pipeline::Passed> passed =
      pipeline::run(settings, pipeline::Source::standard_input(), pipeline::Sink::compare,
                    request.ranges, storage);
  if (!passed) {
    if (request.log) PELLWICK_LOG_ERROR(passed.error());
    report.failed(name, passed.error());
    tally.failed = 1;
  } else if (!passed->changed()) {
    report.unchanged(name);
    tally.unchanged = 1;
  } else {
    report.would_format(name, passed->before, passed->after);
    tally.changed = 1;
  }
  // The end of the report comes after a failure too, so that the chosen format is completed in all
  // three cases.
  report.finish(tally);
  // A failed text and one that would change both leave `unchanged` short of 1 and give status 1.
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
    // With an explicit settings file, patterns are relative to the folder that holds it, not to
    // its parent's parent as below.
    patterns_root = file->parent_path();
  } else {
    std::error_code error;
    // The name may be relative, and the search upwards needs the full chain of folders. If no
    // absolute path can be made, `file` stays empty and the defaults apply.
    const fs::path named = fs::absolute(fs::path(name), error);
    if (!error) file = settings::nearest_settings_file(named.parent_path());
    // quorlin/settings.json serves the folder that holds quorlin/.
    if (file) patterns_root = file->parent_path().parent_path();
  }
  // A bare "settings.json" has an empty parent path, and a search that found nothing leaves the
  // root unset; both mean the current folder.
  if (patterns_root.empty()) patterns_root = ".";
  if (!file) return settings::complete_in_memory(settings::Settings{});
  // Set before the read, so that the caller's message can name the file when reading it fails.
  used_path = common::display_text(*file);
  return settings::read_settings_file(*file);
}

}  // namespace

int format_pipe(const settings::Settings& settings, Mode mode, ClosedStreams closed,
                const PipeRequest& request, const Output& report_output) {
  if (closed.input) return fail("the standard input is closed", request);
  // Check mode passes because it answers by exit status and has no text or diff to lose.
  if (closed.output && mode != Mode::check) return fail("the standard output is closed", request);
  // Write mode stays out of the report in every format, since its output must be the formatted
  // text alone.
  if (report_output.format != OutputFormat::text && mode != Mode::write) {
    return report_pipe(settings, mode, request, report_output);
  }
  // Declared here because the diff below still reads the texts through views into it.
  pipeline::Storage storage;
  const pipeline::Sink sink =
      mode == Mode::write ? pipeline::Sink::standard_output : pipeline::Sink::compare;
  common::Result<pipeline::Passed> passed =
      pipeline::run(settings, pipeline::Source::standard_input(), sink, request.ranges, storage);
  if (!passed) return fail(passed.error(), request);
  switch (mode) {
    // run() has already written the text through its sink, so only the status is left to give.
    case Mode::write:
      return 0;
    case Mode::check:
      return passed->changed() ? 1 : 0;
    case Mode::diff:
      if (!passed->changed()) return 0;
      print_out(unified_diff(passed->before, passed->after, request.name));
      return 1;
  }
  // Reached only when `mode` holds none of the three values above, as each case returns.
  return 1;
}

int format_named_pipe(const std::string& name, const std::string& settings_path, Mode mode,
                      ClosedStreams closed, std::span<const formater::LineRange> ranges,
                      const Output& output) {
  // The request holds only a view of this string, so it must live until format_pipe() returns. The
  // rules below take the raw `name` instead, because patterns match its real bytes.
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
  // Without path choices the loaded settings apply as they are, and no path has to be resolved or
  // pattern read.
  if (!chooses_by_path(loaded)) return format_pipe(loaded, mode, closed, request, output);
  // The settings may choose the database by the name, or (force_exclude)
  // leave the file out: then the text goes back as it came.
  const PathRules rules(loaded, patterns_root);
  if (rules.leaves_out_named(name, false)) {
    if (closed.input) return fail("the standard input is closed", request);
    std::string input;
    // The whole input is read before a byte is written, so a failed read, such as one past the
    // size limit, leaves standard output empty.
    if (common::Status read = pipeline::read_standard_input(input); !read) {
      return fail(read.error(), request);
    }
    // Check and diff mode write nothing here and return 0, as for a text that needs no change.
    if (mode == Mode::write) {
      if (const int error = file_safety::write_all(STDOUT_FILENO, input); error != 0) {
        return fail(common::os_error_text(error), request);
      }
    }
    return 0;
  }
  // The settings passed may live inside `rules`, which stays in scope until the call returns.
  return format_pipe(rules.rules_for_path(name), mode, closed, request, output);
}

}  // namespace quorlin::cli::detail
