// The unified diff that --diff prints for a file that would change: the
// format of `diff -u` with three lines of context.
//
// The lines are matched by the greedy search for a shortest edit script in
// its linear-space form (the middle snake, split and searched again on each
// side), after three steps that change nothing of the result but its cost:
// the common head and tail are set aside, every line gets a number that
// stands for its text (equal lines, equal numbers), and a line whose text
// does not occur on the other side at all is marked changed before the
// search, since nothing can match it. A search for one split point stops
// after a bounded number of rounds and splits at the point that got furthest
// so far, so a pathological text costs bounded time and still gets hunks of
// the changed stretches only, never one hunk over the whole file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/cli/private.h"

namespace quorlin::cli::detail {

namespace {

using Index = std::ptrdiff_t;

constexpr Index context_lines = 3;

// Changes at most this many unchanged lines apart share one hunk: their
// contexts would meet.
constexpr Index merged_gap = 2 * context_lines;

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

// Numbers the lines of a and b so that two lines get the same number exactly
// when their texts are equal; `counts_a`/`counts_b` say how often each number
// occurs on each side. An open-addressing table of line indices keeps the
// memory at a few words per distinct line.
struct Numbered {
  std::vector<std::int32_t> a, b;
  std::vector<std::int32_t> counts_a, counts_b;
};

Numbered number_lines(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  Numbered out;
  out.a.resize(a.size());
  out.b.resize(b.size());
  // A slot holds the number of a text plus one (0: empty); `first` holds the
  // line that shows each number's text. The table grows with the distinct
  // texts, at most half full.
  std::size_t slots = 1024;
  std::vector<std::int32_t> table(slots, 0);
  std::vector<std::string_view> first;
  const auto slot_of = [&](std::string_view line) {
    return std::hash<std::string_view>{}(line) & (slots - 1);
  };
  const auto grow = [&] {
    slots *= 2;
    table.assign(slots, 0);
    for (std::size_t n = 0; n < first.size(); ++n) {
      std::size_t slot = slot_of(first[n]);
      while (table[slot] != 0) slot = (slot + 1) & (slots - 1);
      table[slot] = static_cast<std::int32_t>(n + 1);
    }
  };
  const auto number = [&](std::string_view line) -> std::int32_t {
    std::size_t slot = slot_of(line);
    for (;;) {
      const std::int32_t held = table[slot];
      if (held == 0) break;
      if (first[held - 1] == line) return held - 1;
      slot = (slot + 1) & (slots - 1);
    }
    first.push_back(line);
    if (2 * first.size() > slots) {
      grow();
    } else {
      table[slot] = static_cast<std::int32_t>(first.size());
    }
    return static_cast<std::int32_t>(first.size() - 1);
  };
  for (std::size_t i = 0; i < a.size(); ++i) out.a[i] = number(a[i]);
  for (std::size_t i = 0; i < b.size(); ++i) out.b[i] = number(b[i]);
  out.counts_a.assign(first.size(), 0);
  out.counts_b.assign(first.size(), 0);
  for (const std::int32_t n : out.a) ++out.counts_a[n];
  for (const std::int32_t n : out.b) ++out.counts_b[n];
  return out;
}

// The rounds a search for one split point runs before it splits at the
// furthest point reached: the whole search then costs at most about this
// many steps per line, so it is chosen to keep that product near 2^31.
Index round_limit(Index lines) {
  constexpr Index most = 4096;
  constexpr Index least = 64;
  constexpr Index budget = Index{1} << 31;
  return std::clamp(budget / std::max<Index>(lines, 1), least, most);
}

struct Point {
  Index x;
  Index y;
};

// The shortest edit script between two number sequences, as flags of the
// elements that are not matched. Forward and backward furthest-reaching
// points are kept in two arrays over diagonals k = x - y, indexed from
// `offset`, shared by every search.
class Matcher {
 public:
  Matcher(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b,
          std::vector<char>& changed_a, std::vector<char>& changed_b)
      : a_(a),
        b_(b),
        changed_a_(changed_a),
        changed_b_(changed_b),
        offset_(static_cast<Index>(b.size()) + 1),
        forward_(a.size() + b.size() + 3),
        backward_(a.size() + b.size() + 3),
        limit_(round_limit(static_cast<Index>(a.size() + b.size()))) {}

  void run() {
    // A stack of stretches instead of recursion: a split at the furthest
    // point of a stopped search may be lopsided, and the depth is not bounded
    // by the logarithm of the length then.
    struct Stretch {
      Index x0, x1, y0, y1;
    };
    std::vector<Stretch> pending{
        {0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size())}};
    while (!pending.empty()) {
      Stretch s = pending.back();
      pending.pop_back();
      while (s.x0 < s.x1 && s.y0 < s.y1 && a_[s.x0] == b_[s.y0]) ++s.x0, ++s.y0;
      while (s.x0 < s.x1 && s.y0 < s.y1 && a_[s.x1 - 1] == b_[s.y1 - 1]) --s.x1, --s.y1;
      if (s.x0 == s.x1 || s.y0 == s.y1) {
        std::fill(changed_a_.begin() + s.x0, changed_a_.begin() + s.x1, 1);
        std::fill(changed_b_.begin() + s.y0, changed_b_.begin() + s.y1, 1);
        continue;
      }
      const Point split = find_split(s.x0, s.x1, s.y0, s.y1);
      if (split.x + split.y <= s.x0 + s.y0 || split.x + split.y >= s.x1 + s.y1) {
        // Not reached with both ends differing; marked whole so that the
        // loop ends whatever happens.
        std::fill(changed_a_.begin() + s.x0, changed_a_.begin() + s.x1, 1);
        std::fill(changed_b_.begin() + s.y0, changed_b_.begin() + s.y1, 1);
        continue;
      }
      pending.push_back({split.x, s.x1, split.y, s.y1});
      pending.push_back({s.x0, split.x, s.y0, split.y});
    }
  }

 private:
  Index& fwd(Index k) { return forward_[static_cast<std::size_t>(k + offset_)]; }
  Index& bwd(Index k) { return backward_[static_cast<std::size_t>(k + offset_)]; }

  // A point on a shortest path from (x0, y0) to (x1, y1), strictly between
  // them, for stretches whose first and last elements differ. Diagonals
  // outside the stretch's rectangle are never entered: the ranges of both
  // searches shrink at its sides.
  Point find_split(Index x0, Index x1, Index y0, Index y1) {
    const Index k_low = x0 - y1;
    const Index k_high = x1 - y0;
    const Index forward_mid = x0 - y0;
    const Index backward_mid = x1 - y1;
    const bool odd = ((forward_mid - backward_mid) & 1) != 0;
    Index f_low = forward_mid, f_high = forward_mid;
    Index b_low = backward_mid, b_high = backward_mid;
    fwd(forward_mid) = x0;
    bwd(backward_mid) = x1;
    for (Index round = 1;; ++round) {
      // Forward: one more difference on every diagonal in reach. The
      // diagonals just outside the range count as not reached.
      if (f_low > k_low) {
        fwd(--f_low - 1) = unreached_forward;
      } else {
        ++f_low;
      }
      if (f_high < k_high) {
        fwd(++f_high + 1) = unreached_forward;
      } else {
        --f_high;
      }
      for (Index k = f_high; k >= f_low; k -= 2) {
        // A step right from diagonal k - 1 or down from k + 1, whichever
        // stays inside and gets further.
        const Index from_left = fwd(k - 1);
        const Index from_above = fwd(k + 1);
        Index x = unreached_forward;
        if (from_left != unreached_forward && from_left < x1) x = from_left + 1;
        if (from_above != unreached_forward && from_above - (k + 1) < y1) {
          x = std::max(x, from_above);
        }
        fwd(k) = x;
        if (x == unreached_forward) continue;
        Index y = x - k;
        while (x < x1 && y < y1 && a_[x] == b_[y]) ++x, ++y;
        fwd(k) = x;
        if (odd && b_low <= k && k <= b_high && bwd(k) <= x) return {x, y};
      }
      // Backward, from the far corner: a step left from k + 1 or up from
      // k - 1.
      if (b_low > k_low) {
        bwd(--b_low - 1) = unreached_backward;
      } else {
        ++b_low;
      }
      if (b_high < k_high) {
        bwd(++b_high + 1) = unreached_backward;
      } else {
        --b_high;
      }
      for (Index k = b_high; k >= b_low; k -= 2) {
        const Index from_below = bwd(k - 1);
        const Index from_right = bwd(k + 1);
        Index x = unreached_backward;
        if (from_below != unreached_backward && from_below - (k - 1) > y0) x = from_below;
        if (from_right != unreached_backward && from_right > x0) {
          x = std::min(x, from_right - 1);
        }
        bwd(k) = x;
        if (x == unreached_backward) continue;
        Index y = x - k;
        while (x > x0 && y > y0 && a_[x - 1] == b_[y - 1]) --x, --y;
        bwd(k) = x;
        if (!odd && f_low <= k && k <= f_high && x <= fwd(k)) return {x, y};
      }
      if (round >= limit_) return furthest(x0, x1, y0, y1, f_low, f_high, b_low, b_high);
    }
  }

  // The point, forward or backward, that got furthest from its own corner.
  Point furthest(Index x0, Index x1, Index y0, Index y1, Index f_low, Index f_high, Index b_low,
                 Index b_high) {
    Point best_forward{x0, y0};
    for (Index k = f_high; k >= f_low; k -= 2) {
      if (fwd(k) == unreached_forward) continue;
      const Index x = fwd(k);
      const Index y = x - k;
      if (x + y > best_forward.x + best_forward.y) best_forward = {x, y};
    }
    Point best_backward{x1, y1};
    for (Index k = b_high; k >= b_low; k -= 2) {
      if (bwd(k) == unreached_backward) continue;
      const Index x = bwd(k);
      const Index y = x - k;
      if (x + y < best_backward.x + best_backward.y) best_backward = {x, y};
    }
    const Index forward_gain = best_forward.x + best_forward.y - x0 - y0;
    const Index backward_gain = x1 + y1 - best_backward.x - best_backward.y;
    return forward_gain >= backward_gain ? best_forward : best_backward;
  }

  // Values of diagonals that no path has reached yet: below and above every
  // index, so that the comparisons with the other search never take them.
  static constexpr Index unreached_forward = PTRDIFF_MIN / 2;
  static constexpr Index unreached_backward = PTRDIFF_MAX / 2;

  const std::vector<std::int32_t>& a_;
  const std::vector<std::int32_t>& b_;
  std::vector<char>& changed_a_;
  std::vector<char>& changed_b_;
  Index offset_;
  std::vector<Index> forward_;
  std::vector<Index> backward_;
  Index limit_;
};

// Flags of the lines of a and b that the diff shows as removed and added.
void mark_changes(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                  std::vector<char>& changed_a, std::vector<char>& changed_b) {
  // The common head and tail are kept as they are.
  const std::size_t n = a.size(), m = b.size();
  std::size_t head = 0;
  while (head < n && head < m && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < n - head && tail < m - head && a[n - 1 - tail] == b[m - 1 - tail]) ++tail;
  const std::span<const std::string_view> middle_a(a.data() + head, n - head - tail);
  const std::span<const std::string_view> middle_b(b.data() + head, m - head - tail);
  Numbered numbered = number_lines(middle_a, middle_b);

  // Lines whose text the other side lacks are changed whatever the match;
  // the search runs over the others only, and its flags go back to their
  // places.
  std::vector<std::int32_t> kept_a, kept_b;
  std::vector<std::size_t> place_a, place_b;
  for (std::size_t i = 0; i < middle_a.size(); ++i) {
    if (numbered.counts_b[numbered.a[i]] == 0) {
      changed_a[head + i] = 1;
    } else {
      kept_a.push_back(numbered.a[i]);
      place_a.push_back(head + i);
    }
  }
  for (std::size_t i = 0; i < middle_b.size(); ++i) {
    if (numbered.counts_a[numbered.b[i]] == 0) {
      changed_b[head + i] = 1;
    } else {
      kept_b.push_back(numbered.b[i]);
      place_b.push_back(head + i);
    }
  }
  numbered = Numbered{};
  std::vector<char> kept_changed_a(kept_a.size(), 0), kept_changed_b(kept_b.size(), 0);
  Matcher(kept_a, kept_b, kept_changed_a, kept_changed_b).run();
  for (std::size_t i = 0; i < kept_a.size(); ++i) {
    if (kept_changed_a[i]) changed_a[place_a[i]] = 1;
  }
  for (std::size_t i = 0; i < kept_b.size(); ++i) {
    if (kept_changed_b[i]) changed_b[place_b[i]] = 1;
  }
}

// Where the text of a diff goes: it is counted first and then written into
// storage of its size, so that a long diff is not copied as it grows.
struct Sink {
  std::string* text = nullptr;  // null: count only
  std::size_t size = 0;

  Sink& operator+=(std::string_view piece) {
    if (text != nullptr) {
      text->append(piece);
    } else {
      size += piece.size();
    }
    return *this;
  }
  Sink& operator+=(char c) { return *this += std::string_view(&c, 1); }
};

void append_number(Sink& out, Index value) { out += std::to_string(value); }

// "-start,count" or "+start,count" of a hunk header; an empty range starts at
// the line before it.
void append_range(Sink& out, char sign, Index first, Index count) {
  out += sign;
  append_number(out, count == 0 ? first : first + 1);
  out += ',';
  append_number(out, count);
}

void append_line(Sink& out, char sign, std::string_view line) {
  out += sign;
  out += line;
  if (!line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

// One run of changed lines: a[a0, a1) removed, b[b0, b1) added.
struct Block {
  Index a0, a1, b0, b1;
};

// Appends the hunk of `blocks` (in order, each at most merged_gap unchanged
// lines from the next) with its context.
void append_hunk(Sink& out, const std::vector<std::string_view>& a,
                 const std::vector<std::string_view>& b, const std::vector<Block>& blocks) {
  const Block& first = blocks.front();
  const Block& last = blocks.back();
  // Before the first block and after the last, the lines of a and b are the
  // same unchanged lines, as many on each side.
  const Index before = std::min(context_lines, first.a0);
  const Index after = std::min(context_lines, static_cast<Index>(a.size()) - last.a1);
  const Index a_start = first.a0 - before, a_end = last.a1 + after;
  const Index b_start = first.b0 - before, b_end = last.b1 + after;
  out += "@@ ";
  append_range(out, '-', a_start, a_end - a_start);
  out += ' ';
  append_range(out, '+', b_start, b_end - b_start);
  out += " @@\n";
  Index at = a_start;
  for (const Block& block : blocks) {
    for (; at < block.a0; ++at) append_line(out, ' ', a[at]);
    for (Index i = block.a0; i < block.a1; ++i) append_line(out, '-', a[i]);
    for (Index j = block.b0; j < block.b1; ++j) append_line(out, '+', b[j]);
    at = block.a1;
  }
  for (; at < a_end; ++at) append_line(out, ' ', a[at]);
}

// True for a byte that a name in a header cannot hold as it is: `patch`
// ends an unquoted name at a space or tab, a line end would end the header,
// and a quote or backslash would be read as quoting.
bool needs_quoting(unsigned char c) { return c <= ' ' || c >= 0x7f || c == '"' || c == '\\'; }

}  // namespace

std::string diff_header_name(std::string_view path) {
  if (std::none_of(path.begin(), path.end(),
                   [](char c) { return needs_quoting(static_cast<unsigned char>(c)); })) {
    return std::string(path);
  }
  std::string out = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte < ' ' || byte >= 0x7f) {
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string unified_diff(std::string_view before, std::string_view after, std::string_view path) {
  if (before == after) return {};
  const std::vector<std::string_view> a = split_lines(before);
  const std::vector<std::string_view> b = split_lines(after);
  std::vector<char> changed_a(a.size(), 0), changed_b(b.size(), 0);
  mark_changes(a, b, changed_a, changed_b);

  const std::string name = diff_header_name(path);
  const auto n = static_cast<Index>(a.size()), m = static_cast<Index>(b.size());
  const auto write = [&](Sink& out) {
    out += "--- ";
    out += name;
    out += "\n+++ ";
    out += name;
    out += '\n';
    // The blocks of changed lines in order; a hunk is written once the next
    // block lies too far from its last one.
    std::vector<Block> hunk;
    Index i = 0, j = 0;
    for (;;) {
      while (i < n && j < m && !changed_a[i] && !changed_b[j]) ++i, ++j;
      Block block{i, i, j, j};
      while (block.a1 < n && changed_a[block.a1]) ++block.a1;
      while (block.b1 < m && changed_b[block.b1]) ++block.b1;
      if (block.a0 == block.a1 && block.b0 == block.b1) break;
      if (!hunk.empty() && block.a0 - hunk.back().a1 > merged_gap) {
        append_hunk(out, a, b, hunk);
        hunk.clear();
      }
      hunk.push_back(block);
      i = block.a1;
      j = block.b1;
    }
    if (!hunk.empty()) append_hunk(out, a, b, hunk);
  };
  Sink counted;
  write(counted);
  std::string text;
  text.reserve(counted.size);
  Sink written{&text};
  write(written);
  return text;
}

}  // namespace quorlin::cli::detail
