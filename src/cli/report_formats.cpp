// What a formatting phase says about its files, in the three output formats:
// text lines for a person, GitHub Actions workflow commands, or one JSON
// document. The paths of the diff headers and of the github and json
// reports come from one function, path_from_start.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/common.h"
#include "src/cli/private.h"

namespace quorlin::cli::detail {

namespace {

namespace fs = std::filesystem;

// An error text split into its message and its place; line and column are
// 0 when the text has no place. The text is message + " at Line: L, Column:
// C" (formater::TextFailure::text, common::text_at) or the message alone.
struct SplitError {
  std::string_view message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

bool read_number(std::string_view& text, std::uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

SplitError split_error(std::string_view error) {
  constexpr std::string_view line_mark = " at Line: ";
  constexpr std::string_view column_mark = ", Column: ";
  const std::size_t at = error.rfind(line_mark);
  if (at == std::string_view::npos) return {error};
  std::string_view rest = error.substr(at + line_mark.size());
  SplitError split{error.substr(0, at)};
  if (!read_number(rest, split.line) || !rest.starts_with(column_mark)) return {error};
  rest.remove_prefix(column_mark.size());
  if (!read_number(rest, split.column) || !rest.empty() || split.line == 0) return {error};
  return split;
}

// A workflow command's message (`property` false) or property value: `%`,
// CR and LF as the runner reads them back (%25, %0D, %0A), and in a property
// also `:` and `,` (%3A, %2C). Other control characters are written the same
// way, so that no name can drive the terminal of a log; the runner shows them
// as written. Bytes that are not UTF-8 become U+FFFD.
std::string github_escaped(std::string_view bytes, bool property) {
  const std::string text = common::display_text(bytes);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool control = (byte < 0x20 && byte != '\t') || byte == 0x7f;
    if (byte == '%' || control || (property && (byte == ':' || byte == ','))) {
      out += '%';
      common::append_hex(out, byte, 2, common::HexLetters::upper);
    } else {
      out += c;
    }
  }
  return out;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view bytes) {
  const std::string text = common::display_text(bytes);
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (common::append_short_escape(out, byte)) continue;
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\u00";
      common::append_hex(out, byte, 2, common::HexLetters::upper);
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::write:
      return "write";
    case Mode::check:
      return "check";
    case Mode::diff:
      return "diff";
  }
  return "write";
}

// The text summary of check and diff mode.
std::string summary_line(const Tally& tally) {
  std::string line = "\nWould format : ";
  line += std::to_string(tally.changed);
  line += ", already formatted : ";
  line += std::to_string(tally.unchanged);
  line += ", failed : ";
  line += std::to_string(tally.failed);
  line += '\n';
  return line;
}

}  // namespace

std::string path_from_start(std::string_view path, std::string_view start) {
  std::string_view rest = path;
  std::string relative;
  bool absolute = path.starts_with('/');
  if (absolute && !start.empty()) {
    absolute = false;
    while (start.size() > 1 && start.ends_with('/')) start.remove_suffix(1);
    if (start == "/") {
      rest.remove_prefix(1);
    } else if (path.starts_with(start) && path.size() > start.size() && path[start.size()] == '/') {
      rest.remove_prefix(start.size() + 1);
    } else {
      relative = fs::path(path).lexically_relative(fs::path(start)).native();
      absolute = relative.empty();
      rest = relative.empty() ? path : std::string_view(relative);
    }
  }
  // Without empty and "." steps: `git apply` refuses a name such as
  // "./src/a.sql", and "src//a.sql" is the same file.
  std::string out;
  if (absolute) out += '/';
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view step = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (step.empty() || step == ".") continue;
    if (!out.empty() && out != "/") out += '/';
    out.append(step);
  }
  return out.empty() ? std::string(".") : out;
}

Report::Report(Output output, Mode mode, bool pipe)
    : output_(std::move(output)), mode_(mode), pipe_(pipe) {
  if (output_.start_folder.empty()) {
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (!error) output_.start_folder = current.native();
  }
}

std::string Report::shown(const std::string& path) const {
  return pipe_ ? path : path_from_start(path, output_.start_folder);
}

void Report::record(std::string text) {
  // The records of the document are written as the files finish, each after
  // the comma that separates it from the one before.
  std::lock_guard<std::mutex> guard(lock_);
  std::string out = first_record_
                        ? "{\"mode\": \"" + std::string(mode_name(mode_)) + "\", \"files\": [\n"
                        : ",\n";
  first_record_ = false;
  out += text;
  print_out(out);
}

void Report::formatted(const std::string& path) {
  switch (output_.format) {
    case OutputFormat::text: {
      print_out("\nSuccessfully format the file : ",
                Carried{common::display_text(std::string_view(path))}, "\n");
      return;
    }
    case OutputFormat::github:
      return;
    case OutputFormat::json: {
      std::string text = "{\"path\": ";
      append_json_string(text, shown(path));
      text += ", \"outcome\": \"formatted\"}";
      record(std::move(text));
      return;
    }
  }
}

void Report::unchanged(const std::string& path) {
  if (output_.format != OutputFormat::json) return;
  std::string text = "{\"path\": ";
  append_json_string(text, shown(path));
  text += ", \"outcome\": \"unchanged\"}";
  record(std::move(text));
}

void Report::would_format(const std::string& path, std::string_view before,
                          std::string_view after) {
  const bool diff = mode_ == Mode::diff;
  switch (output_.format) {
    case OutputFormat::text:
      if (diff) {
        print_out(unified_diff(before, after, shown(path)));
      } else if (!pipe_) {
        print_out("\nWould format the file : ",
                  Carried{common::display_text(std::string_view(path))}, "\n");
      }
      return;
    case OutputFormat::github: {
      // The command, then (--diff) the diff for the log: no line of a diff
      // starts with "::", so none is read as a command.
      std::string text = "::error file=";
      text += github_escaped(shown(path), true);
      text += ",title=quorlin::Would format\n";
      if (diff) text += unified_diff(before, after, shown(path));
      print_out(text);
      return;
    }
    case OutputFormat::json: {
      std::string text = "{\"path\": ";
      append_json_string(text, shown(path));
      text += ", \"outcome\": \"would_format\"";
      if (diff) {
        text += ", \"diff\": ";
        append_json_string(text, unified_diff(before, after, shown(path)));
      }
      text += '}';
      record(std::move(text));
      return;
    }
  }
}

void Report::failed(const std::string& path, const std::string& error) {
  switch (output_.format) {
    case OutputFormat::text: {
      print_err("ERROR : ", Carried{error},
                " with the file : ", Carried{common::display_text(std::string_view(path))}, "\n");
      return;
    }
    case OutputFormat::github: {
      const SplitError split = split_error(error);
      std::string text = "::error file=";
      text += github_escaped(shown(path), true);
      if (split.line != 0) {
        text += ",line=" + std::to_string(split.line);
        text += ",col=" + std::to_string(split.column);
      }
      text += ",title=quorlin::";
      text += github_escaped(split.message, false);
      text += '\n';
      print_out(text);
      return;
    }
    case OutputFormat::json: {
      const SplitError split = split_error(error);
      std::string text = "{\"path\": ";
      append_json_string(text, shown(path));
      text += ", \"outcome\": \"failed\", \"message\": ";
      append_json_string(text, split.message);
      if (split.line != 0) {
        text += ", \"line\": " + std::to_string(split.line);
        text += ", \"column\": " + std::to_string(split.column);
      } else {
        text += ", \"line\": null, \"column\": null";
      }
      text += '}';
      record(std::move(text));
      return;
    }
  }
}

void Report::finish(const Tally& tally) {
  switch (output_.format) {
    case OutputFormat::text:
    case OutputFormat::github:
      if (mode_ != Mode::write && !pipe_) print_out(summary_line(tally));
      return;
    case OutputFormat::json: {
      std::lock_guard<std::mutex> guard(lock_);
      std::string out = first_record_
                            ? "{\"mode\": \"" + std::string(mode_name(mode_)) + "\", \"files\": [\n"
                            : "\n";
      first_record_ = false;
      const bool write = mode_ == Mode::write;
      out += "], \"summary\": {\"formatted\": ";
      out += std::to_string(write ? tally.changed : 0);
      out += ", \"unchanged\": ";
      out += std::to_string(tally.unchanged);
      out += ", \"would_format\": ";
      out += std::to_string(write ? 0 : tally.changed);
      out += ", \"failed\": ";
      out += std::to_string(tally.failed);
      out += "}}\n";
      print_out(out);
      return;
    }
  }
}

}  // namespace quorlin::cli::detail
