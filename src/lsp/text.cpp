// Positions in a document's text, and the edits between two texts.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "src/lsp/private.h"

namespace quorlin::lsp::detail {

namespace {

// The length of the UTF-8 sequence that begins with `lead` (1 for a byte
// that begins none, which a valid text does not hold).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// What a character of `length` bytes counts in `encoding`.
std::uint32_t units_of(std::size_t length, Encoding encoding) {
  if (encoding == Encoding::utf8) return static_cast<std::uint32_t>(length);
  return length == 4 ? 2 : 1;
}

// The end of line `line` without its line break.
std::size_t line_end(std::string_view text, const std::vector<std::size_t>& starts,
                     std::size_t line) {
  std::size_t end = line + 1 < starts.size() ? starts[line + 1] : text.size();
  if (end > starts[line] && text[end - 1] == '\n') --end;
  if (end > starts[line] && text[end - 1] == '\r') --end;
  return end;
}

// The lines of a text, each with its line break.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  const std::vector<std::size_t> starts = line_starts(text);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    if (end > starts[i]) lines.push_back(text.substr(starts[i], end - starts[i]));
  }
  return lines;
}

// The pairs of equal lines (a's index, b's index) of a shortest line diff
// of `a` and `b`, in order, or nothing when it needs more than `most`
// insertions and deletions (the greedy diff of Myers).
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> common_lines(
    const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
    std::size_t most) {
  const auto n = static_cast<std::ptrdiff_t>(a.size());
  const auto m = static_cast<std::ptrdiff_t>(b.size());
  // Each line that one has more than the other is a change.
  if (static_cast<std::size_t>(n > m ? n - m : m - n) > most) return std::nullopt;
  const auto max = static_cast<std::ptrdiff_t>(std::min<std::size_t>(most, a.size() + b.size()));
  const std::ptrdiff_t offset = max + 1;
  // The furthest x reached on each diagonal k, and for each d the part of
  // it (diagonals -d-1 to d+1) that the way back reads.
  std::vector<std::ptrdiff_t> furthest(static_cast<std::size_t>(2 * max + 3), 0);
  const auto v = [&](std::ptrdiff_t k) -> std::ptrdiff_t& {
    return furthest[static_cast<std::size_t>(k + offset)];
  };
  std::vector<std::ptrdiff_t> trace;
  std::vector<std::size_t> trace_start;
  for (std::ptrdiff_t d = 0; d <= max; ++d) {
    trace_start.push_back(trace.size());
    trace.insert(trace.end(), furthest.begin() + (offset - d - 1),
                 furthest.begin() + (offset + d + 2));
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      std::ptrdiff_t x = (k == -d || (k != d && v(k - 1) < v(k + 1))) ? v(k + 1) : v(k - 1) + 1;
      std::ptrdiff_t y = x - k;
      while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      v(k) = x;
      if (x < n || y < m) continue;
      // Back from the end: each step of d was one insertion or deletion
      // after a run of equal lines.
      std::vector<std::pair<std::size_t, std::size_t>> pairs;
      for (std::ptrdiff_t step = d; step >= 0; --step) {
        const std::ptrdiff_t* before = trace.data() + trace_start[static_cast<std::size_t>(step)];
        const auto at = [&](std::ptrdiff_t kk) { return before[kk + step + 1]; };
        const std::ptrdiff_t kk = x - y;
        std::ptrdiff_t previous_x = 0;
        std::ptrdiff_t previous_y = 0;
        if (step != 0) {
          const bool down = kk == -step || (kk != step && at(kk - 1) < at(kk + 1));
          const std::ptrdiff_t previous_k = down ? kk + 1 : kk - 1;
          previous_x = at(previous_k);
          previous_y = previous_x - previous_k;
        }
        while (x > previous_x && y > previous_y) {
          --x;
          --y;
          pairs.emplace_back(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
        }
        x = previous_x;
        y = previous_y;
      }
      std::reverse(pairs.begin(), pairs.end());
      return pairs;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  if (text.find('\r') == std::string_view::npos) {
    // Most texts end their lines with LF alone, which memchr finds fast.
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1)) {
      starts.push_back(at + 1);
    }
    return starts;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\n' || text[i] == '\r') starts.push_back(i + 1);
  }
  return starts;
}

std::size_t offset_of(std::string_view text, const std::vector<std::size_t>& starts,
                      Position position, Encoding encoding) {
  if (position.line >= starts.size()) return text.size();
  std::size_t at = starts[position.line];
  const std::size_t end = line_end(text, starts, position.line);
  std::uint32_t units = 0;
  while (at < end && units < position.character) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    const std::uint32_t width = units_of(length, encoding);
    if (units + width > position.character) break;
    units += width;
    at = std::min(at + length, end);
  }
  return at;
}

Position position_of(std::string_view text, const std::vector<std::size_t>& starts,
                     std::size_t offset, Encoding encoding) {
  const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
  const auto line = static_cast<std::size_t>(after - starts.begin() - 1);
  Position position{static_cast<std::uint32_t>(line), 0};
  for (std::size_t at = starts[line]; at < offset;) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    position.character += units_of(length, encoding);
    at += length;
  }
  return position;
}

std::vector<Edit> line_edits(std::string_view before, std::string_view after) {
  std::vector<Edit> edits;
  if (before == after) return edits;
  const std::vector<std::string_view> old_lines = lines_of(before);
  const std::vector<std::string_view> new_lines = lines_of(after);
  // The lines both begin and end with need no diff.
  std::size_t head = 0;
  while (head < old_lines.size() && head < new_lines.size() && old_lines[head] == new_lines[head]) {
    ++head;
  }
  std::size_t tail = 0;
  while (tail < old_lines.size() - head && tail < new_lines.size() - head &&
         old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail]) {
    ++tail;
  }
  const std::vector<std::string_view> a(old_lines.begin() + static_cast<std::ptrdiff_t>(head),
                                        old_lines.end() - static_cast<std::ptrdiff_t>(tail));
  const std::vector<std::string_view> b(new_lines.begin() + static_cast<std::ptrdiff_t>(head),
                                        new_lines.end() - static_cast<std::ptrdiff_t>(tail));
  // Where each line of the middle of `before` starts, and its end.
  const auto old_offset = [&](std::size_t i) -> std::size_t {
    if (i < a.size()) return static_cast<std::size_t>(a[i].data() - before.data());
    if (!a.empty())
      return static_cast<std::size_t>(a.back().data() - before.data()) + a.back().size();
    // Nothing of `before` in the middle: the place between head and tail.
    if (head < old_lines.size())
      return static_cast<std::size_t>(old_lines[head].data() - before.data());
    return before.size();
  };
  const auto new_text = [&](std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t j = from; j < to; ++j) text += b[j];
    return text;
  };
  // Beyond this many changed lines a diff costs more than it tells.
  constexpr std::size_t most_changes = 256;
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> pairs =
      common_lines(a, b, most_changes);
  if (!pairs) {
    edits.push_back(Edit{old_offset(0), old_offset(a.size()), new_text(0, b.size())});
    return edits;
  }
  pairs->emplace_back(a.size(), b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  for (const auto& [equal_a, equal_b] : *pairs) {
    if (equal_a != i || equal_b != j) {
      edits.push_back(Edit{old_offset(i), old_offset(equal_a), new_text(j, equal_b)});
    }
    i = equal_a + 1;
    j = equal_b + 1;
  }
  return edits;
}

}  // namespace quorlin::lsp::detail
