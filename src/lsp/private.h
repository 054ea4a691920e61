// Pieces of the language server shared by its source files; not part of its
// interface.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/settings/settings.h"

namespace quorlin::lsp::detail {

/// What a position's character counts: UTF-16 code units (the protocol's
/// default) or bytes of UTF-8.
enum class Encoding : std::uint8_t { utf16, utf8 };

/// A place in a text as the protocol gives it: line and character from 0.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
};

/// Where each line of a text starts (LF, CR LF and a lone CR end a line).
std::vector<std::size_t> line_starts(std::string_view text);

/// The byte offset of `position` in `text`: a character past the end of its
/// line means the line's end (before its line break), a line past the last
/// the end of the text, and a place inside a character that character's
/// start.
std::size_t offset_of(std::string_view text, const std::vector<std::size_t>& starts,
                      Position position, Encoding encoding);

/// The position of the byte offset `offset` (<= the text's size).
Position position_of(std::string_view text, const std::vector<std::size_t>& starts,
                     std::size_t offset, Encoding encoding);

/// Replaces the bytes [begin, end) of a text by `text`.
struct Edit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

/// A few edits, in order and apart, that turn `before` into `after`: whole
/// lines replaced where the two differ (by a line diff; where they differ
/// too much for it, one edit from the first line that differs to the last).
/// None when they are equal.
std::vector<Edit> line_edits(std::string_view before, std::string_view after);

/// Reads framed messages ("Content-Length: N" headers, an empty line, N
/// bytes) from a file descriptor.
class FrameReader {
 public:
  /// Frames whose body is larger are skipped unread.
  static constexpr std::size_t max_body = 64 * 1024 * 1024;
  /// A header block larger than this is taken as broken.
  static constexpr std::size_t max_header = 8 * 1024;

  explicit FrameReader(int fd) : fd_(fd) {}

  enum class Status : std::uint8_t {
    message,    ///< `body` holds the message
    broken,     ///< a header block that cannot be read; `problem` says why
    oversized,  ///< a body larger than max_body, skipped; `problem` says so
    end,        ///< the input ended (or failed)
  };
  struct Frame {
    Status status = Status::end;
    std::string body;
    std::string problem;
  };

  /// The next frame. After a broken header block that gave a length, or an
  /// oversized one, the body is skipped before the next frame is read.
  Frame next();

 private:
  // Reads more input into the buffer; false at its end or on an error.
  bool fill();
  // Drops `n` bytes of input, buffered first; false when the input ended.
  bool skip(std::size_t n);

  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t pending_skip_ = 0;
};

/// The settings of the documents: for each, the nearest quorlin/settings.json
/// above its folder, read and completed in memory and read again when the
/// file changes (its identity, size or times), else the defaults.
class SettingsCache {
 public:
  SettingsCache();

  struct Found {
    /// The record to format with; nullptr when the file was refused.
    const settings::Settings* settings = nullptr;
    /// The settings file; empty for the defaults.
    std::string path;
    /// Why the file was refused.
    std::string error;
    /// The file was read for this call (first use, or it changed).
    bool read_now = false;
  };

  /// The settings for a document in `folder` (nullopt: a document that is
  /// no file, which gets the defaults).
  Found for_folder(const std::optional<std::filesystem::path>& folder);

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::optional<settings::Settings> settings;
    std::string error;
  };
  settings::Settings defaults_;
  std::unordered_map<std::string, Entry> entries_;
};

/// The path of a "file:" URI (percent escapes decoded), or nullopt for any
/// other URI.
std::optional<std::filesystem::path> path_of_uri(std::string_view uri);

}  // namespace quorlin::lsp::detail
