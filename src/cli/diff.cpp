// The unified diff that --diff prints for a file that would change: the
// format of `diff -u` with three lines of context.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/cli/private.h"

namespace quorlin::cli::detail {

namespace {

constexpr std::size_t context_lines = 3;

// The most differences the line matching looks for. Its memory grows with the
// square of this; past it, the lines between the common head and tail are
// shown as removed and added whole, which is still a correct patch.
constexpr std::int32_t max_differences = 2000;

// The most lines the matching runs over; its time grows with their number
// times the differences. Longer changed stretches go the same whole way.
constexpr std::size_t max_matched_lines = 50'000;

// Lines with their line end, so that a last line without one differs from
// the same line with one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  return lines;
}

enum class Edit : std::uint8_t { keep, remove, add };

// The edits that turn a[0, n) into b[0, m), in order, by the greedy search
// for a shortest edit script; empty when it needs more than max_differences.
std::vector<Edit> shortest_edits(const std::string_view* a, std::int32_t n,
                                 const std::string_view* b, std::int32_t m) {
  const std::int32_t limit = std::min(n + m, max_differences);
  const std::int32_t offset = limit + 1;
  std::vector<std::int32_t> v(2 * static_cast<std::size_t>(limit) + 3, 0);
  // trace[d] holds v[-d..d] as it was before step d.
  std::vector<std::vector<std::int32_t>> trace;
  for (std::int32_t d = 0; d <= limit; ++d) {
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    for (std::int32_t k = -d; k <= d; k += 2) {
      std::int32_t x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                           ? v[offset + k + 1]
                           : v[offset + k - 1] + 1;
      std::int32_t y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[offset + k] = x;
      if (x < n || y < m) continue;

      // Found: walk back through the steps.
      std::vector<Edit> edits;
      for (std::int32_t step = d; step > 0; --step) {
        const std::vector<std::int32_t>& before = trace[step];
        const auto at = [&](std::int32_t key) { return before[key + step]; };
        const std::int32_t kk = x - y;
        const bool down = kk == -step || (kk != step && at(kk - 1) < at(kk + 1));
        const std::int32_t prev_k = down ? kk + 1 : kk - 1;
        const std::int32_t prev_x = at(prev_k);
        const std::int32_t prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y) {
          edits.push_back(Edit::keep);
          --x, --y;
        }
        edits.push_back(down ? Edit::add : Edit::remove);
        if (down) {
          --y;
        } else {
          --x;
        }
      }
      while (x > 0 && y > 0) {
        edits.push_back(Edit::keep);
        --x, --y;
      }
      std::reverse(edits.begin(), edits.end());
      return edits;
    }
  }
  return {};
}

void append_number(std::string& out, std::size_t value) { out += std::to_string(value); }

// "-start,count" or "+start,count" of a hunk header; an empty range starts at
// the line before it.
void append_range(std::string& out, char sign, std::size_t first, std::size_t count) {
  out += sign;
  append_number(out, count == 0 ? first : first + 1);
  out += ',';
  append_number(out, count);
}

void append_line(std::string& out, char sign, std::string_view line) {
  out += sign;
  out.append(line);
  if (!line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::string_view path) {
  if (before == after) return {};
  const std::vector<std::string_view> a = split_lines(before);
  const std::vector<std::string_view> b = split_lines(after);

  // The common head and tail are kept as they are; only the lines between
  // them are matched.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  const auto n = static_cast<std::int32_t>(a.size() - head - tail);
  const auto m = static_cast<std::int32_t>(b.size() - head - tail);

  std::vector<Edit> edits(head, Edit::keep);
  std::vector<Edit> middle;
  if (static_cast<std::size_t>(n) + static_cast<std::size_t>(m) <= max_matched_lines) {
    middle = shortest_edits(a.data() + head, n, b.data() + head, m);
  }
  if (middle.empty()) {
    middle.assign(static_cast<std::size_t>(n), Edit::remove);
    middle.insert(middle.end(), static_cast<std::size_t>(m), Edit::add);
  }
  edits.insert(edits.end(), middle.begin(), middle.end());
  edits.insert(edits.end(), tail, Edit::keep);

  // The line of a and of b at which each edit starts.
  std::vector<std::size_t> a_at(edits.size() + 1), b_at(edits.size() + 1);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    a_at[i + 1] = a_at[i] + (edits[i] != Edit::add ? 1 : 0);
    b_at[i + 1] = b_at[i] + (edits[i] != Edit::remove ? 1 : 0);
  }

  std::string out = "--- ";
  out.append(path);
  out += "\n+++ ";
  out.append(path);
  out += '\n';
  std::size_t i = 0;
  for (;;) {
    while (i < edits.size() && edits[i] == Edit::keep) ++i;
    if (i == edits.size()) break;
    const std::size_t start = i >= context_lines ? i - context_lines : 0;
    // Changes closer than twice the context share one hunk.
    std::size_t last_change = i;
    for (std::size_t j = i + 1; j < edits.size() && j - last_change <= 2 * context_lines + 1; ++j) {
      if (edits[j] != Edit::keep) last_change = j;
    }
    const std::size_t end = std::min(edits.size(), last_change + 1 + context_lines);

    out += "@@ ";
    append_range(out, '-', a_at[start], a_at[end] - a_at[start]);
    out += ' ';
    append_range(out, '+', b_at[start], b_at[end] - b_at[start]);
    out += " @@\n";
    for (std::size_t j = start; j < end; ++j) {
      switch (edits[j]) {
        case Edit::keep:
          append_line(out, ' ', a[a_at[j]]);
          break;
        case Edit::remove:
          append_line(out, '-', a[a_at[j]]);
          break;
        case Edit::add:
          append_line(out, '+', b[b_at[j]]);
          break;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace quorlin::cli::detail
