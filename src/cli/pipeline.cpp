#include "src/cli/pipeline.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "src/cli/cli.h"

namespace quorlin::cli::pipeline {

namespace {

// Reads `source` into `into`; for a file that is to be replaced, the file
// read stays open in `keep` and its stamp goes to `stamp`.
common::Status read_source(const Source& source, std::string& into, file_safety::FileHandle* keep,
                           file_safety::FileStamp* stamp) {
  switch (source.kind) {
    case Source::Kind::entry:
      return file_safety::read_entry_into(source.folder, source.name, into, keep, stamp);
    case Source::Kind::named_file:
      return file_safety::read_file_into(*source.path, into, keep, stamp);
    case Source::Kind::standard_input:
      return read_standard_input(into);
  }
  return common::os_failure(EINVAL);
}

common::Status replace(const Source& source, std::string_view text,
                       file_safety::FileHandle old_content, file_safety::Releases& releases,
                       const file_safety::FileStamp& stamp) {
  switch (source.kind) {
    case Source::Kind::entry:
      return file_safety::replace_entry_and_release(source.folder, source.name, text,
                                                    std::move(old_content), releases, &stamp);
    case Source::Kind::named_file:
      return file_safety::replace_and_release(*source.path, text, file_safety::MissingTarget::fail,
                                              std::move(old_content), releases, &stamp);
    case Source::Kind::standard_input:
      break;
  }
  return common::os_failure(EINVAL);  // standard input has no file to replace
}

}  // namespace

Storage& thread_storage() {
  thread_local Storage storage;
  return storage;
}

common::Status read_standard_input(std::string& into) {
  into.clear();
  if (const int err = file_safety::read_all(STDIN_FILENO, into, largest_input); err != 0) {
    into.clear();
    return common::os_failure(err);
  }
  return {};
}

common::Result<Passed> run(const settings::Settings& settings, const Source& source, Sink sink,
                           std::span<const formater::LineRange> ranges, Storage& storage,
                           file_safety::Releases* releases) {
  trim_kept_storage(storage.input);
  trim_kept_storage(storage.output);
  // A file to replace stays open from its reading until its new content has
  // taken its place; its last close, which frees its storage and may wait
  // for the disk, happens in the background (releases).
  const bool replacing = sink == Sink::replace;
  file_safety::FileHandle old_content;
  file_safety::FileStamp stamp;
  try {
    if (common::Status read = read_source(source, storage.input, replacing ? &old_content : nullptr,
                                          replacing ? &stamp : nullptr);
        !read) {
      return common::unexpected(std::move(read).error());
    }
    common::Result<std::string_view, formater::TextFailure> output =
        ranges.empty() ? formater::format_text_into(settings, storage.input, storage.output)
                       : formater::format_ranges(settings, storage.input, ranges, storage.output);
    if (!output) return common::unexpected(output.error().text());
    const Passed passed{storage.input, output.value()};
    switch (sink) {
      case Sink::replace:
        if (!passed.changed()) break;
        if (releases == nullptr) return common::unexpected(common::os_error_text(EINVAL));
        if (common::Status replaced =
                replace(source, passed.after, std::move(old_content), *releases, stamp);
            !replaced) {
          return common::unexpected(std::move(replaced).error());
        }
        break;
      case Sink::compare:
        break;
      case Sink::standard_output:
        // The editor takes what comes out as the new buffer: a write that
        // fails part way is an error, not a success.
        if (const int error = file_safety::write_all(STDOUT_FILENO, passed.after); error != 0) {
          return common::unexpected(common::os_error_text(error));
        }
        break;
    }
    return passed;
  } catch (const std::bad_alloc&) {
    // The text stays where it was and the run goes on with the others.
    return common::unexpected(common::os_error_text(ENOMEM));
  }
}

}  // namespace quorlin::cli::pipeline
