// Pieces of the command shared by its source files; not part of its interface.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/common.h"
#include "src/cli/cli.h"
#include "src/formater/formater.h"

namespace quorlin::cli::detail {

/// Writes `text` to standard output as one piece: one write(2) on the file
/// descriptor, under a lock so that a rare partial write is completed before
/// any other message starts. Errors of the stream are ignored. The text is
/// the program's own (a report, a diff) and is written as it is.
void print_out(std::string_view text);

/// The same for standard error.
void print_err(std::string_view text);

/// A text that a console message carries (a path, an error message that may
/// quote what it read): printed with its control characters escaped
/// (common::append_escaped), so that no name can start a line of its own or
/// drive the terminal.
struct Carried {
  std::string_view text;
};

inline void append_piece(std::string& out, std::string_view own) { out += own; }
inline void append_piece(std::string& out, Carried carried) {
  common::append_escaped(out, carried.text);
}

/// One message made of the program's own texts, written as they are, and
/// the texts it carries, escaped; printed as print_out prints.
template <class... Pieces>
requires(std::is_same_v<Pieces, Carried> || ...) void print_out(const Pieces&... pieces) {
  std::string text;
  (append_piece(text, pieces), ...);
  print_out(std::string_view(text));
}

/// The same for standard error.
template <class... Pieces>
requires(std::is_same_v<Pieces, Carried> || ...) void print_err(const Pieces&... pieces) {
  std::string text;
  (append_piece(text, pieces), ...);
  print_err(std::string_view(text));
}

/// The usage text, with its final line end.
std::string_view usage_text();

/// The settings help text, with its final line end.
std::string_view settings_help_text();

/// The unified diff (the format of `diff -u`, three lines of context, both
/// headers naming `path` as diff_header_name writes it) that turns `before`
/// into `after`; empty when they are equal. A last line without a line end
/// is marked as `diff` marks it. Its hunks are those of a shortest edit
/// script, except where a pathological text makes the bounded search settle
/// for a longer one (see diff.cpp); they never span unchanged stretches
/// longer than twice the context.
std::string unified_diff(std::string_view before, std::string_view after, std::string_view path);

/// `path` (bytes) as a diff header names it so that `patch` and `git apply`
/// both read it back: as it is when it holds only printable ASCII other than
/// space, `"` and `\`; else in double quotes, with `\"` and `\\` for those
/// two and a three-digit octal escape for every other byte outside that set
/// (control characters, space excepted, and bytes from 0x7f up).
std::string diff_header_name(std::string_view path);

/// `path` as the diff headers and the github and json reports name it:
/// relative to `start` (the folder the run started in, absolute) when it
/// lies under it; another absolute path made relative to `start` with `..`
/// steps; a relative path as it was given; in all three without empty and
/// "." steps. Bytes are kept as they are.
std::string path_from_start(std::string_view path, std::string_view start);

/// What a formatting phase says about each file and at its end, in the
/// output format chosen. Safe to call from every worker at once; each call
/// prints its part whole (the json records are written as the files finish).
class Report {
 public:
  /// `pipe`: the file is standard input, named `-` as it is; the text and
  /// github formats then print no summary line, as a run of `-` never did.
  Report(Output output, Mode mode, bool pipe = false);
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  /// Write mode: the file was formatted and replaced.
  void formatted(const std::string& path);
  /// Check and diff mode: the file is formatted already.
  void unchanged(const std::string& path);
  /// Check and diff mode: formatting turns `before` into `after`.
  void would_format(const std::string& path, std::string_view before, std::string_view after);
  /// The file failed with `error` (a message, with its place when it has
  /// one, as formater::TextFailure::text writes it); the caller logs it.
  void failed(const std::string& path, const std::string& error);
  /// The end of the phase: the summary where the format has one.
  void finish(const Tally& tally);

 private:
  std::string shown(const std::string& path) const;
  void record(std::string text);

  Output output_;
  Mode mode_;
  bool pipe_;
  std::mutex lock_;  // the json document's records, one after another
  bool first_record_ = true;
};

/// The standard streams that were closed when the run started (and have
/// /dev/null in their place since).
struct ClosedStreams {
  bool input = false;
  bool output = false;
};

/// What the pipe names its text and how much of it it formats.
struct PipeRequest {
  /// The text's name in messages and diff headers.
  std::string_view name = "-";
  /// Only the statements that touch these lines are formatted; all when empty.
  std::span<const formater::LineRange> ranges;
  /// Errors are logged as well as printed.
  bool log = true;
};

/// Formats standard input to its end and writes the result to standard
/// output (write mode), nothing (check mode) or its diff (diff mode). An
/// error is printed (and logged when `request` says so), and nothing goes to
/// standard output. A closed standard input, or a closed standard output
/// where the result or the diff goes, is such an error: /dev/null in their
/// place would give an empty text, or swallow it. Returns the run's exit
/// status: 0, or 1 after an error or, in check and diff mode, when the text
/// would change. In the github and json formats, check and diff mode report
/// on the text as on a file (write mode still writes the text only).
int format_pipe(const settings::Settings& settings, Mode mode, ClosedStreams closed,
                const PipeRequest& request, const Output& output = {});

/// format_pipe() for standard input that stands for the file `name`: its
/// settings are `settings_path` when given, else the nearest
/// quorlin/settings.json above `name`'s folder, else the defaults, read in
/// memory; nothing is created, written or logged.
int format_named_pipe(const std::string& name, const std::string& settings_path, Mode mode,
                      ClosedStreams closed, std::span<const formater::LineRange> ranges,
                      const Output& output = {});

/// Whether the settings choose anything by path (exclude, respect_gitignore,
/// force_exclude, databases): a run then builds PathRules.
inline bool chooses_by_path(const settings::Settings& settings) {
  return settings.exclude || settings.respect_gitignore.value_or(false) ||
         settings.force_exclude.value_or(false) || settings.databases;
}

/// Whether a path or file name names a SQL file: it ends in ".sql".
inline bool ends_with_sql(std::string_view name) {
  return name.size() >= 4 && name.ends_with(".sql");
}

/// "\nParsed paths :\nLogs path : <logs>\nSettings path : <settings>\n\n".
/// The two paths are shown with their control characters escaped
/// (common::append_escaped).
std::string status_report(std::string_view logs_path, std::string_view settings_path);

}  // namespace quorlin::cli::detail
