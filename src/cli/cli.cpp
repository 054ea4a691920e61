// The command-line driver: reads the arguments, sets up logging and settings,
// then prints one report or runs the formatting phase.
#include "src/cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/common.h"
#include "common/version.h"
#include "pellwick/pellwick.h"
#include "src/cli/private.h"
#include "src/formater/formater.h"
#include "src/lsp/lsp.h"
#include "src/settings/settings.h"

namespace quorlin::cli {

namespace {

namespace fs = std::filesystem;

struct Options {
  std::unordered_set<std::string> folders;
  std::unordered_set<std::string> files;
  std::string settings_path;
  std::string logs_path;
  bool help = false;
  bool help_settings = false;
  bool status = false;
  Mode mode = Mode::write;
  bool pipe = false;
  bool version = false;
  Output output;
  /// The value of --output_format when it names no format.
  std::optional<std::string> unknown_format;
  // The editor options: --lsp, --line_ranges, --stdin_filename.
  bool lsp = false;
  std::vector<formater::LineRange> line_ranges;
  std::string bad_line_range;
  std::optional<std::string> stdin_filename;
};

// The value of "-name=value": the text between the first "=" and the next one
// (or the end).
std::string_view option_value(std::string_view argument) {
  std::string_view rest = argument.substr(argument.find('=') + 1);
  return rest.substr(0, rest.find('='));
}

bool has_prefix(std::string_view argument, std::string_view single_dash_form) {
  return argument.starts_with(single_dash_form) ||
         (argument.starts_with("-") && argument.substr(1).starts_with(single_dash_form));
}

void classify_path(const std::string& argument, Options& options) {
  // A NUL ends the path for every system call: the text would name another
  // file than the one given.
  if (argument.find('\0') != std::string::npos) return;
  struct stat info;
  // stat follows symbolic links; a path that cannot be tested counts as absent.
  if (::stat(argument.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    options.folders.insert(argument);
  } else if (detail::ends_with_sql(argument)) {
    options.files.insert(argument);
  }
}

// The options that choose what a run does: "--check", "--diff" (each also
// with one dash), "--version" and "-" (standard input). True when `argument`
// is one.
bool read_mode_option(const std::string& argument, Options& options) {
  if (argument == "-check" || argument == "--check") {
    // Of --check and --diff, the diff says more and wins.
    if (options.mode == Mode::write) options.mode = Mode::check;
  } else if (argument == "-diff" || argument == "--diff") {
    options.mode = Mode::diff;
  } else if (argument == "--version") {
    options.version = true;
  } else if (argument == "-") {
    options.pipe = true;
  } else {
    return false;
  }
  return true;
}

// --output_format=text|github|json; the last one given counts.
void read_output_format(std::string_view value, Options& options) {
  options.unknown_format.reset();
  if (value == "text") {
    options.output.format = OutputFormat::text;
  } else if (value == "github") {
    options.output.format = OutputFormat::github;
  } else if (value == "json") {
    options.output.format = OutputFormat::json;
  } else {
    options.unknown_format = common::display_text(value);
  }
}

// "START-END", lines counted from 1, START <= END.
std::optional<formater::LineRange> line_range(std::string_view value) {
  const auto number = [](std::string_view digits) -> std::optional<std::uint32_t> {
    std::uint32_t n = 0;
    const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || error != std::errc() || rest != digits.data() + digits.size() || n == 0) {
      return std::nullopt;
    }
    return n;
  };
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> first = number(value.substr(0, dash));
  const std::optional<std::uint32_t> last = number(value.substr(dash + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  return formater::LineRange{*first, *last};
}

// The options for editors: "--lsp", "--line_ranges=START-END" and
// "--stdin_filename=PATH" (each also with one dash). True when `argument` is
// one.
bool read_editor_word(const std::string& argument, Options& options) {
  if (argument == "-lsp" || argument == "--lsp") {
    options.lsp = true;
  } else if (has_prefix(argument, "-line_ranges=")) {
    const std::string_view value = option_value(argument);
    if (std::optional<formater::LineRange> range = line_range(value)) {
      options.line_ranges.push_back(*range);
    } else if (options.bad_line_range.empty()) {
      options.bad_line_range = common::display_text(value);
    }
  } else if (has_prefix(argument, "-stdin_filename=")) {
    // Empty means not given, as for the other paths.
    const std::string_view value = option_value(argument);
    options.stdin_filename.reset();
    if (!value.empty()) options.stdin_filename = std::string(value);
  } else {
    return false;
  }
  return true;
}

Options read_arguments(const std::vector<std::string>& args) {
  Options options;
  for (const std::string& argument : args) {
    if (argument == "." || argument == "*") {
      std::error_code error;
      const fs::path current = fs::current_path(error);
      if (!error) options.folders.insert(current.native());
    } else if (argument == "-help" || argument == "--help") {
      options.help = true;
    } else if (argument == "-help-settings" || argument == "--help-settings") {
      options.help_settings = true;
    } else if (argument == "-status" || argument == "--status") {
      options.status = true;
    } else if (read_mode_option(argument, options)) {
    } else if (read_editor_word(argument, options)) {
    } else if (has_prefix(argument, "-logs_path=")) {
      options.logs_path += common::display_text(option_value(argument));
    } else if (has_prefix(argument, "-settings_path=")) {
      options.settings_path = common::display_text(option_value(argument));
    } else if (has_prefix(argument, "-output_format=")) {
      read_output_format(option_value(argument), options);
    } else {
      classify_path(argument, options);
    }
  }
  return options;
}

std::string default_log_folder() {
  std::error_code error;
  const fs::path current = fs::current_path(error);
  if (error) return "quorlin";
  return common::display_text(current / "quorlin");
}

// The folder that holds the settings file, when the path has one: a bare file
// name or a root has none.
std::optional<fs::path> settings_folder(const std::string& settings_path) {
  const fs::path path(settings_path);
  if (!path.has_relative_path()) return std::nullopt;
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// The folder that the settings' patterns are relative to: the one that holds
// the settings file, except for the default settings folder, which is
// quorlin's own and lives in the folder it serves: there, the current folder.
fs::path patterns_folder(const std::string& settings_path, bool default_settings) {
  if (default_settings) return ".";
  const fs::path folder = fs::path(settings_path).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// The first of quorlin's own files that is a symbolic link: those it finds
// by itself (the default folder, its .gitignore, the settings file found in
// a folder), which it never writes through a link. Paths the user named are
// followed wherever they lead. The log file is init's to check.
std::optional<fs::path> own_file_link(const Options& options, const std::string& default_folder) {
  std::vector<fs::path> own;
  if (options.logs_path.empty() || options.settings_path.empty()) {
    own.emplace_back(default_folder);
    own.push_back(fs::path(default_folder) / ".gitignore");
  }
  std::optional<std::string> requested;
  if (!options.settings_path.empty()) requested = options.settings_path;
  if (std::optional<fs::path> file = settings::found_settings_file(requested)) {
    own.push_back(std::move(*file));
  }
  for (fs::path& path : own) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return std::move(path);
  }
  return std::nullopt;
}

void print_setup_error(std::string_view message) {
  std::string line = "ERROR : ";
  line += message;
  line += '\n';
  detail::print_err(line);
}

void print_settings_failure(const std::string& settings_path) {
  std::error_code error;
  fs::path log_path = pellwick::logs::get_log_path();
  fs::path shown = fs::absolute(log_path, error);
  if (error) shown = log_path;
  detail::print_err("ERROR : The settings could not be loaded (settings path : ",
                    detail::Carried{settings_path}, "), so no file was formatted; the log file ",
                    detail::Carried{common::display_text(shown)}, " tells why.\n");
}

// Gives each of the standard streams that is closed /dev/null in its place.
// Otherwise the next file opened would take its number, and the console
// messages would be written into that file. Tells which streams were found
// closed, or nullopt when a stream stays closed.
std::optional<detail::ClosedStreams> open_standard_streams() {
  detail::ClosedStreams closed;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) closed.input = true;
    if (fd == STDOUT_FILENO) closed.output = true;
    // Not close-on-exec: it stands for the stream itself.
    const int null = ::open("/dev/null", O_RDWR);
    if (null == fd) continue;
    if (null >= 0) {
      // Another thread took the number first; it now belongs to that one.
      ::close(null);
      if (::fcntl(fd, F_GETFD) != -1) continue;
    }
    return std::nullopt;
  }
  return closed;
}

}  // namespace

int main(std::vector<std::string> args) {
  // Nobody would learn of the run, and messages could land in a user's file.
  const std::optional<detail::ClosedStreams> closed = open_standard_streams();
  if (!closed) return 1;
  Options options = read_arguments(args);
  std::error_code no_start;
  options.output.start_folder = fs::current_path(no_start).native();

  // The version is the answer to a question about the program, not a run:
  // nothing is set up for it.
  if (options.version) {
    detail::print_out("quorlin " + std::string(common::version) + "\n");
    return 0;
  }
  // A report in a format the caller cannot read is no report: nothing is set
  // up or formatted.
  if (options.unknown_format) {
    print_setup_error("Unknown output format \"" + *options.unknown_format +
                      "\" (text, github or json)");
    return 1;
  }

  if (!options.bad_line_range.empty()) {
    print_setup_error("The line range " + options.bad_line_range +
                      " is not START-END with 1 <= START <= END");
    return 1;
  }
  // The server and a named standard input set up nothing: an editor starts
  // them in any folder, which they must leave as it is.
  if (options.lsp) return lsp::serve(STDIN_FILENO, STDOUT_FILENO);
  const bool report = options.help || options.help_settings || options.status;
  if (options.pipe && options.stdin_filename && !report) {
    return detail::format_named_pipe(*options.stdin_filename, options.settings_path, options.mode,
                                     *closed, options.line_ranges, options.output);
  }

  // Set-up, in this order; the first failure ends the run before any report.
  const std::string default_folder = default_log_folder();
  const std::string log_folder = options.logs_path.empty() ? default_folder : options.logs_path;
  // Checked before anything is written: a checkout may plant links where
  // quorlin keeps its files, to have them written outside.
  if (std::optional<fs::path> link = own_file_link(options, default_folder)) {
    detail::print_err("ERROR : ", common::failure_text(common::Failure::own_file_is_link), " : ",
                      detail::Carried{common::display_text(*link)}, "\n");
    return 1;
  }
  bool log_folder_created = false;
  if (common::Status status = pellwick::logs::init(log_folder, "1MB", "7days", &log_folder_created);
      !status) {
    print_setup_error(status.error());
    return 1;
  }
  // PELLWICK_DIR names the folder of whichever run set it last; this run's
  // entries go to its own folder.
  const pellwick::logs::RunFolder run_folder(log_folder);
  // A .gitignore holding "*" goes only into quorlin's own folders: one that
  // a user named and already had keeps git's view of it.
  const auto owner = [](bool own) {
    return own ? settings::FolderOwner::quorlin : settings::FolderOwner::user;
  };
  if (common::Status status = settings::write_gitignore(
          fs::path(log_folder), owner(options.logs_path.empty() || log_folder_created));
      !status) {
    print_setup_error(status.error());
    return 1;
  }

  std::optional<std::string> requested;
  if (!options.settings_path.empty()) requested = options.settings_path;
  const bool default_settings = !requested.has_value();
  settings::SavedSettings saved = settings::SavedSettings::main(std::move(requested));
  options.settings_path = std::move(saved.settings_path);

  // After a failed load there is no settings folder to mark for git, and the
  // defaults the store fell back to are not what the user chose.
  const bool settings_loaded = saved.loaded;
  if (settings_loaded) {
    // The log folder's own .gitignore has been seen to already.
    std::optional<fs::path> folder = settings_folder(options.settings_path);
    if (folder && *folder != fs::path(log_folder)) {
      if (common::Status status =
              settings::write_gitignore(*folder, owner(default_settings || saved.created_folder));
          !status) {
        print_setup_error(status.error());
        return 1;
      }
    }
  }

  // What the settings choose by path, for the pipe and the formatting phase.
  std::optional<PathRules> rules;
  if (settings_loaded && detail::chooses_by_path(saved.settings)) {
    rules.emplace(saved.settings, patterns_folder(options.settings_path, default_settings));
  }

  if (options.help) {
    detail::print_out(detail::usage_text());
  } else if (options.help_settings) {
    detail::print_out(detail::settings_help_text());
  } else if (options.status) {
    detail::print_out(detail::status_report(options.logs_path, options.settings_path));
  } else if (!settings_loaded) {
    print_settings_failure(options.settings_path);
    return 1;
  } else if (options.pipe) {
    return detail::format_pipe(saved.settings, options.mode, *closed,
                               {"-", options.line_ranges, true}, options.output);
  } else {
    const Tally tally =
        format_scripts(saved.settings, options.folders, options.files, options.mode, options.output,
                       rules ? &*rules : nullptr, options.line_ranges);
    const bool changes_refused = options.mode != Mode::write && tally.changed != 0;
    return tally.failed != 0 || changes_refused ? 1 : 0;
  }
  return 0;
}

}  // namespace quorlin::cli
