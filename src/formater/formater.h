// The formatter: rewrites one SQL file in place from its token stream.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/common.h"
#include "src/settings/settings.h"

namespace quorlin {

/// Formats the file at `path` in place under `settings` (tabulation_format
/// holding the indentation unit). Returns success or the error text; nothing
/// is written when reading, tokenizing or the walk fails, and a failed write
/// leaves the file as it was.
Status formater(const Settings& settings, std::filesystem::path path);

/// The formatted text of `text` (the walk without any file I/O), or the error
/// text.
Result<std::string> format_text(const Settings& settings, std::string_view text);

}  // namespace quorlin
