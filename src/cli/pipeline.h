// One path for every text the command formats: a source (a file that a
// folder search met, a file named on the command line, standard input) is
// read into storage that its caller keeps, formatted into kept storage, and
// handed to one sink (the file replaced, a comparison, standard output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/common.h"
#include "file_safety/file_safety.h"
#include "src/formater/formater.h"
#include "src/settings/settings.h"

namespace quorlin::cli::pipeline {

/// A file's size is known before it is read; standard input may never end
/// (/dev/zero, a program that loops), so it is read up to this size, far
/// beyond any buffer an editor pipes, and a longer input fails as a file
/// past read_file's bound does ("File too large").
inline constexpr std::size_t largest_input = std::size_t{256} << 20;

/// The storage a caller keeps from text to text (a worker of the pool keeps
/// one): the text read and the formatted text. Before each text, a string
/// whose capacity passed 32 MiB gives its memory back (trim_kept_storage), so
/// that no more than that is held between texts; otherwise the memory is
/// reused, so that it is not mapped and cleared anew for each text.
struct Storage {
  std::string input;
  std::string output;
};

/// The storage of the calling thread, which it keeps from text to text for
/// as long as it lives: a worker of the pool keeps its storage from file to
/// file and from run to run.
Storage& thread_storage();

/// Where a text is read from.
struct Source {
  enum class Kind : std::uint8_t {
    /// The entry `name` of the open folder `folder`, a file that a folder
    /// search met: a symbolic link in its place is neither read nor
    /// replaced (see file_safety::read_entry_into).
    entry,
    /// The file at `path`, a file named on the command line, opened as
    /// named (a symbolic link is followed, and kept when replaced).
    named_file,
    /// Standard input, read to its end (up to largest_input).
    standard_input,
  };
  Kind kind = Kind::standard_input;
  int folder = -1;
  const char* name = nullptr;
  const std::filesystem::path* path = nullptr;

  static Source entry(int folder, const char* name) {
    return Source{Kind::entry, folder, name, nullptr};
  }
  static Source named_file(const std::filesystem::path& path) {
    return Source{Kind::named_file, -1, nullptr, &path};
  }
  static Source standard_input() { return Source{}; }
};

/// Where a formatted text goes.
enum class Sink : std::uint8_t {
  /// The file read takes the formatted text in its place (file_safety's
  /// replace, its old content released through the run's releases). A file
  /// whose formatted text equals its content is not written at all: it
  /// keeps its inode, its time and its hard links.
  replace,
  /// Nothing is written; the caller compares the texts (--check, --diff).
  compare,
  /// The formatted text goes whole to standard output.
  standard_output,
};

/// A text that went through: views into the caller's Storage, valid until
/// its next text.
struct Passed {
  std::string_view before;
  std::string_view after;
  bool changed() const { return before != after; }
};

/// Reads `source` into `storage`, formats it under `settings` (only the
/// statements that touch `ranges` when there are any: formater::format_ranges)
/// and hands it to `sink`. Returns the texts, or the error text as a run
/// prints it (formater::TextFailure::text for a text refused). Nothing is
/// written when reading or formatting fails, and a failed replace leaves the
/// file as it was. Memory running short for one text (a huge one, or one
/// among many at once) fails that text alone, with the system's text of
/// ENOMEM. `releases` (which the caller holds for the run) is needed by
/// Sink::replace only.
common::Result<Passed> run(const settings::Settings& settings, const Source& source, Sink sink,
                           std::span<const formater::LineRange> ranges, Storage& storage,
                           file_safety::Releases* releases = nullptr);

/// Standard input to its end (up to largest_input) into `into`, whose
/// content it replaces; the error is the system's text.
common::Status read_standard_input(std::string& into);

}  // namespace quorlin::cli::pipeline
