// The formatter: lays a SQL text out anew from its token stream, changing only
// whitespace and the letter case of keywords.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/common.h"
#include "file_safety/file_safety.h"
#include "src/settings/settings.h"

namespace quorlin::formater {

/// Formats the file at `path` in place under `settings` (tabulation_format
/// holding the indentation unit). Returns success or the error text; nothing
/// is written when reading, tokenizing or the walk fails, and a failed write
/// leaves the file as it was; a file whose formatted text equals its content
/// is not written at all. The old content of a replaced file goes to
/// `releases`, which the caller holds for the run.
common::Status formater(const settings::Settings& settings, std::filesystem::path path,
                        file_safety::Releases& releases);

/// formater() for the entry `name` of the open folder `folder`, a file that a
/// folder search met: a symbolic link in its place is neither read nor
/// replaced (see file_safety::read_entry_into).
common::Status formater(const settings::Settings& settings, int folder, const char* name,
                        file_safety::Releases& releases);

/// Why a text could not be formatted: the message and, for a lexical error,
/// its line and column (from 1, columns in code points; both 0 when the
/// failure has no place in the text).
struct TextFailure {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  /// The message, then " at Line: L, Column: C" when it has a place.
  std::string text() const;
};

/// The formatted text of `text` (the walk without any file I/O), or why it
/// failed, in parts.
common::Result<std::string, TextFailure> format_text_parts(const settings::Settings& settings,
                                                           std::string_view text);

/// format_text_parts() into `storage`, whose content it replaces and whose
/// storage it reuses: a caller that formats many texts one after another
/// keeps one storage, so that the memory of the text is not mapped and
/// cleared anew for each. The view is into `storage`.
common::Result<std::string_view, TextFailure> format_text_into(const settings::Settings& settings,
                                                               std::string_view text,
                                                               std::string& storage);

/// The formatted text of `text`, or the error text (TextFailure::text).
common::Result<std::string> format_text(const settings::Settings& settings, std::string_view text);

}  // namespace quorlin::formater
