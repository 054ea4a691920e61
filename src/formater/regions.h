// Pieces of the formatter shared by its source files; not part of its
// interface.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorlin::formater::detail {

enum class RegionMarker : std::uint8_t { none, off, on };

/// Whether a comment is "quorlin: off" or "quorlin: on": its text between its
/// delimiters, without the whitespace around it.
inline RegionMarker region_marker(std::string_view comment) {
  // "--quorlin: on" is the shortest; a longer one is most comments.
  if (comment.size() < 13 || comment.size() > 64) return RegionMarker::none;
  if (comment.starts_with("/*")) {
    if (!comment.ends_with("*/")) return RegionMarker::none;
    comment = comment.substr(2, comment.size() - 4);
  } else if (comment.starts_with("--") || comment.starts_with("//")) {
    comment.remove_prefix(2);
  } else if (comment.starts_with("#")) {
    comment.remove_prefix(1);
  } else {
    return RegionMarker::none;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!comment.empty() && blank(comment.front())) comment.remove_prefix(1);
  while (!comment.empty() && blank(comment.back())) comment.remove_suffix(1);
  if (comment == "quorlin: off") return RegionMarker::off;
  if (comment == "quorlin: on") return RegionMarker::on;
  return RegionMarker::none;
}

}  // namespace quorlin::formater::detail
