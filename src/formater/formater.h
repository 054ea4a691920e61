// The formatter: lays a SQL text out anew from its token stream, changing only
// whitespace and the letter case of keywords.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/common.h"
#include "src/settings/settings.h"

namespace quorlin::formater {

/// Lines of a text, counted from 1, both ends included.
struct LineRange {
  std::uint32_t first = 1;
  std::uint32_t last = 1;
};

/// Why a text could not be formatted (common::ErrorRecord): the message and,
/// for a lexical error, its code (domain lexer) and its line and column (from
/// 1, columns in code points; both 0 when the failure has no place in the
/// text). text() is the message, then " at Line: L, Column: C" when it has a
/// place.
using TextFailure = common::ErrorRecord;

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

/// `text` with only the statements that touch one of `ranges` formatted, each
/// on its own, into `storage` (as format_text_into); everything else stays
/// byte for byte, the whitespace between statements included. A statement
/// ends at a ";" at bracket depth 0, at a batch separator ("GO" alone on its
/// line, which belongs to no statement) or at the end of the text; it begins
/// at its first token that is not whitespace (a comment before it is
/// part of it) and ends with its last. Inside a "quorlin: off" region no
/// statement ends. A formatted statement keeps the indentation of the line
/// where it begins on each of its lines, and the whitespace that the layout
/// writes before its first token and after its last is left out. The whole
/// text must tokenize; an error has its place in the whole text. No ranges
/// change nothing.
common::Result<std::string_view, TextFailure> format_ranges(const settings::Settings& settings,
                                                            std::string_view text,
                                                            std::span<const LineRange> ranges,
                                                            std::string& storage);

/// The formatted text of `text`, or the error text (TextFailure::text).
common::Result<std::string> format_text(const settings::Settings& settings, std::string_view text);

}  // namespace quorlin::formater
