// Reading the client's framed messages.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "src/lsp/private.h"

namespace quorlin::lsp::detail {

namespace {

constexpr std::string_view header_end = "\r\n\r\n";

// The sizes are compared first, since std::equal reads as many characters of `b` as `a` has.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A header block read: the length it gives, and what is wrong with it.
struct Header {
  bool has_length = false;
  std::size_t length = 0;
  std::string problem;
};

// Goes through all lines even after a bad one, so that a length can be found beside a problem;
// next() then knows how much body to skip. With several valid lengths the last one counts.
Header read_header(std::string_view block) {
  Header header;
  while (!block.empty()) {
    // The block comes without its closing empty line, so its last line has no CR LF: find gives
    // npos and min turns that into the rest of the block.
    const std::size_t end = std::min(block.find("\r\n"), block.size());
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(std::min(end + 2, block.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      header.problem = "a header line without a name and a value";
      continue;
    }
    if (!same_name(trimmed(line.substr(0, colon)), "content-length")) continue;
    const std::string_view value = trimmed(line.substr(colon + 1));
    std::size_t length = 0;
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // from_chars stops at the first character that is no digit, so "12ab" is caught by `rest` and
    // a number too large for size_t by `error`.
    if (value.empty() || error != std::errc() || rest != value.data() + value.size()) {
      header.problem = "a Content-Length that is no number";
      continue;
    }
    header.has_length = true;
    header.length = length;
  }
  if (!header.has_length && header.problem.empty()) header.problem = "no Content-Length header";
  return header;
}

}  // namespace

// May move or free the buffer and reset pos_, so a view into buffer_ must be taken anew after each
// call.
bool FrameReader::fill() {
  // What was read is dropped once it is most of the buffer; the storage of
  // a large message is given back once it is read.
  constexpr std::size_t kept_at_most = 4 * 1024 * 1024;
  if (pos_ == buffer_.size() && buffer_.capacity() > kept_at_most) {
    std::string().swap(buffer_);
    pos_ = 0;
  } else if (pos_ != 0 && pos_ >= buffer_.size() / 2) {
    // Waiting until half is consumed keeps the bytes moved to the front no more than those
    // dropped.
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  constexpr std::size_t chunk = 64 * 1024;
  const std::size_t used = buffer_.size();
  buffer_.resize(used + chunk);
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.data() + used, chunk);
  } while (got < 0 && errno == EINTR);
  // Cut back to what arrived; end of input and a read error both add nothing and give false.
  buffer_.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
  return got > 0;
}

// The body is thrown away piece by piece, so skipping a huge one never holds it whole. Bytes
// buffered beyond `n` stay for the next frame.
bool FrameReader::skip(std::size_t n) {
  for (;;) {
    const std::size_t buffered = std::min(n, buffer_.size() - pos_);
    pos_ += buffered;
    n -= buffered;
    if (n == 0) return true;
    buffer_.clear();
    pos_ = 0;
    if (!fill()) return false;
  }
}

// A Frame starts with status `end`, so each early return after a failed fill() or skip() reports
// the end of input, even in the middle of a message.
FrameReader::Frame FrameReader::next() {
  Frame frame;
  if (pending_skip_ != 0) {
    const std::size_t n = pending_skip_;
    pending_skip_ = 0;
    if (!skip(n)) return frame;
  }
  std::size_t end;
  bool too_long = false;
  for (;;) {
    const std::string_view unread = std::string_view(buffer_).substr(pos_);
    end = unread.find(header_end);
    if (end != std::string_view::npos) break;
    if (unread.size() > max_header) {
      // No header ends in sight: the bytes so far are dropped up to the next
      // end of a header, all but the few that may begin it.
      pos_ = buffer_.size() - (header_end.size() - 1);
      too_long = true;
    }
    if (!fill()) return frame;
  }
  if (too_long || end > max_header) {
    pos_ += end + header_end.size();
    frame.status = Status::broken;
    frame.problem = "a header block longer than 8 KiB";
    return frame;
  }
  const Header header = read_header(std::string_view(buffer_).substr(pos_, end));
  pos_ += end + header_end.size();
  if (!header.problem.empty() || header.length > max_body) {
    // The skip is left to the next call, so the caller can report the problem without first
    // waiting for the body to arrive.
    if (header.has_length) pending_skip_ = header.length;
    if (header.problem.empty()) {
      frame.status = Status::oversized;
      frame.problem = "a message of " + std::to_string(header.length) +
                      " bytes, more than the 64 MiB that a message may hold";
    } else {
      frame.status = Status::broken;
      frame.problem = header.problem;
    }
    return frame;
  }
  // fill() may shift pos_, but the difference stays the count of unread bytes.
  while (buffer_.size() - pos_ < header.length) {
    if (!fill()) return frame;
  }
  frame.status = Status::message;
  frame.body.assign(buffer_, pos_, header.length);
  pos_ += header.length;
  return frame;
}

}  // namespace quorlin::lsp::detail
