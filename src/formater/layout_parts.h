// What the layouts of the formatter share: the bound on the formatted text
// and the comments that start and end a region left as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/settings/settings.h"

namespace quorlin::formater::parts {

inline constexpr std::string_view output_too_large_text =
    "the formatted text would pass 64 times the size of the file plus 64 MiB, so the file was "
    "left as it is";

// The most the formatted text of `input_size` bytes may take: indentation
// grows with the square of the nesting depth, and a small file of deep
// nesting would otherwise need gigabytes.
constexpr std::size_t output_bound(std::size_t input_size) {
  return 64 * input_size + 64 * 1024 * 1024;
}

enum class Marker : std::uint8_t { none, off, on };

// Whether a comment is "quorlin: off" or "quorlin: on": its text between
// its delimiters, without the whitespace around it.
inline Marker region_marker(std::string_view comment) {
  // "--quorlin: on" is the shortest; a longer one is most comments.
  if (comment.size() < 13 || comment.size() > 64) return Marker::none;
  if (comment.starts_with("/*")) {
    if (!comment.ends_with("*/")) return Marker::none;
    comment = comment.substr(2, comment.size() - 4);
  } else if (comment.starts_with("--") || comment.starts_with("//")) {
    comment.remove_prefix(2);
  } else if (comment.starts_with("#")) {
    comment.remove_prefix(1);
  } else {
    return Marker::none;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!comment.empty() && blank(comment.front())) comment.remove_prefix(1);
  while (!comment.empty() && blank(comment.back())) comment.remove_suffix(1);
  if (comment == "quorlin: off") return Marker::off;
  if (comment == "quorlin: on") return Marker::on;
  return Marker::none;
}

/// Why a text is refused under `settings` whose keywords_case is none of
/// the cases the formatter knows: the case, then the whole record.
inline std::string unsupported_case_text(const settings::Settings& settings) {
  std::string text = "Unsupported case : ";
  text += settings.keywords_case;
  text += " in settings :\n";
  text += settings::debug_string(settings);
  return text;
}

}  // namespace quorlin::formater::parts
