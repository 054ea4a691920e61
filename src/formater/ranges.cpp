// Formatting the statements that touch some lines of a text, each on its
// own, and nothing else of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"
#include "sql_tokenizer/inline_loop.h"
#include "src/formater/formater.h"
#include "src/formater/layout_parts.h"

namespace quorlin::formater {

namespace {

using sql_tokenizer::Token;
using sql_tokenizer::TokenKind;

bool is_blank_kind(TokenKind kind) {
  return kind == TokenKind::space || kind == TokenKind::tab || kind == TokenKind::newline;
}

bool is_comment_kind(TokenKind kind) {
  return kind == TokenKind::line_comment || kind == TokenKind::block_comment;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where each line of a text starts; LF, CR LF and a lone CR each end a line,
// as the tokenizer counts them.
class LineStarts {
 public:
  explicit LineStarts(std::string_view text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (text[i] == '\n' || text[i] == '\r') starts_.push_back(i + 1);
    }
  }

  /// The line (from 1) of the byte at `offset`.
  std::uint32_t line_of(std::size_t offset) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return static_cast<std::uint32_t>(after - starts_.begin());
  }

  /// Where the line (from 1) starts.
  std::size_t start_of(std::uint32_t line) const { return starts_[line - 1]; }

 private:
  std::vector<std::size_t> starts_;
};

// A statement: its first byte that is not whitespace and the end of its last.
struct Span {
  std::size_t begin;
  std::size_t end;
};

// "GO" (any case, unquoted) with nothing but spaces and tabs around it on its
// line.
bool is_batch_separator(std::string_view text, const Token& token) {
  if (token.kind != TokenKind::word || token.quote != sql_tokenizer::Quote::none) return false;
  const std::string_view word = token.source;
  if (word.size() != 2 || (word[0] | 0x20) != 'g' || (word[1] | 0x20) != 'o') return false;
  const std::size_t at = static_cast<std::size_t>(word.data() - text.data());
  std::size_t before = at;
  while (before != 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
  if (before != 0 && text[before - 1] != '\n' && text[before - 1] != '\r') return false;
  std::size_t after = at + word.size();
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
  return after == text.size() || text[after] == '\n' || text[after] == '\r';
}

// The end of a token without the line break that ends a line comment.
std::size_t end_without_line_break(std::string_view text, const Token& token) {
  std::size_t end =
      static_cast<std::size_t>(token.source.data() - text.data()) + token.source.size();
  if (token.kind == TokenKind::line_comment) {
    if (end != 0 && text[end - 1] == '\n') --end;
    if (end != 0 && text[end - 1] == '\r') --end;
  }
  return end;
}

TextFailure lexical_failure(const sql_tokenizer::TokenizeError& error) { return error; }

// The statements of `text`, or its lexical error.
common::Result<std::vector<Span>, TextFailure> statements_of(const settings::Settings& settings,
                                                             std::string_view text) {
  std::vector<Span> spans;
  sql_tokenizer::Lexer lexer(text, sql_tokenizer::rules_for(settings.database));
  Token token;
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t begin = none;
  std::size_t end = 0;
  std::size_t depth = 0;
  bool in_region = false;
  const auto close = [&] {
    if (begin != none) spans.push_back(Span{begin, end});
    begin = none;
    depth = 0;
  };
  while (lexer.next(token)) {
    if (token.kind == TokenKind::eof) break;
    if (is_blank_kind(token.kind)) continue;
    if (is_comment_kind(token.kind)) {
      const parts::Marker marker = parts::region_marker(token.source);
      if (marker == parts::Marker::off && !in_region) {
        in_region = true;
      } else if (marker == parts::Marker::on) {
        in_region = false;
      }
    } else if (!in_region && is_batch_separator(text, token)) {
      close();
      continue;
    }
    if (begin == none) begin = static_cast<std::size_t>(token.source.data() - text.data());
    end = end_without_line_break(text, token);
    if (in_region) continue;
    switch (token.kind) {
      case TokenKind::l_paren:
      case TokenKind::l_square:
      case TokenKind::l_brace:
        ++depth;
        break;
      case TokenKind::r_paren:
      case TokenKind::r_square:
      case TokenKind::r_brace:
        if (depth != 0) --depth;
        break;
      case TokenKind::semicolon:
        if (depth == 0) close();
        break;
      default:
        break;
    }
  }
  if (const auto* error = lexer.error()) return common::unexpected(lexical_failure(*error));
  close();
  return spans;
}

// How many code points the bytes hold.
std::uint32_t code_points(std::string_view bytes) {
  std::uint32_t count = 0;
  for (const char c : bytes) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Appends the formatted statement `formatted` (whose first and last tokens
// are the statement's own) without the whitespace that the layout wrote
// around it, with `indentation` after each line break that starts a line of
// it (none inside a token or a region left as written, none on an empty
// line). The text is tokenized again to tell those line breaks apart.
common::Status append_statement(const settings::Settings& settings, std::string_view formatted,
                                std::size_t kept_trailing, std::string_view indentation,
                                std::string& out) {
  std::size_t first = 0;
  while (first < formatted.size() && is_blank(formatted[first])) ++first;
  std::size_t last = formatted.size();
  std::size_t trailing = 0;
  while (last > first && is_blank(formatted[last - 1])) {
    --last;
    ++trailing;
  }
  // The statement's own last token may end with blanks (a line comment's
  // text): those stay.
  last += std::min(trailing, kept_trailing);
  formatted = formatted.substr(first, last - first);
  if (indentation.empty()) {
    out += formatted;
    return {};
  }
  sql_tokenizer::Lexer lexer(formatted, sql_tokenizer::rules_for(settings.database));
  Token token;
  std::size_t written = 0;
  bool in_region = false;
  while (lexer.next(token)) {
    if (token.kind == TokenKind::eof) break;
    if (is_comment_kind(token.kind)) {
      const parts::Marker marker = parts::region_marker(token.source);
      if (marker == parts::Marker::off) in_region = true;
      if (marker == parts::Marker::on) in_region = false;
    }
    const bool ends_line = token.kind == TokenKind::newline ||
                           (token.kind == TokenKind::line_comment && !token.source.empty() &&
                            (token.source.back() == '\n' || token.source.back() == '\r'));
    if (!ends_line || in_region) continue;
    const std::size_t at =
        static_cast<std::size_t>(token.source.data() - formatted.data()) + token.source.size();
    if (at >= formatted.size() || formatted[at] == '\n' || formatted[at] == '\r') continue;
    out.append(formatted, written, at - written);
    out += indentation;
    written = at;
  }
  if (lexer.error() != nullptr) {
    return common::unexpected(std::string("the formatted statement could not be read again: ") +
                              lexer.error()->text());
  }
  out.append(formatted, written);
  return {};
}

bool touches(const Span& span, const LineStarts& lines, std::span<const LineRange> ranges) {
  const std::uint32_t first = lines.line_of(span.begin);
  const std::uint32_t last = lines.line_of(span.end - 1);
  return std::ranges::any_of(
      ranges, [&](const LineRange& range) { return range.first <= last && range.last >= first; });
}

}  // namespace

common::Result<std::string_view, TextFailure> format_ranges(const settings::Settings& settings,
                                                            std::string_view text,
                                                            std::span<const LineRange> ranges,
                                                            std::string& storage) {
  if (!common::is_valid_utf8(text)) {
    return common::unexpected(common::failure_error(common::Failure::invalid_utf8));
  }
  common::Result<std::vector<Span>, TextFailure> spans = statements_of(settings, text);
  if (!spans) return common::unexpected(std::move(spans).error());
  const LineStarts lines(text);
  storage.clear();
  std::string formatted;
  std::size_t copied = 0;
  for (const Span& span : spans.value()) {
    if (!touches(span, lines, ranges)) continue;
    const std::string_view statement = text.substr(span.begin, span.end - span.begin);
    common::Result<std::string_view, TextFailure> done =
        format_text_into(settings, statement, formatted);
    const std::uint32_t line = lines.line_of(span.begin);
    const std::size_t line_start = lines.start_of(line);
    if (!done) {
      // The place in the statement becomes the place in the text.
      TextFailure failure = std::move(done).error();
      if (failure.line != 0) {
        if (failure.line == 1) {
          failure.column += code_points(text.substr(line_start, span.begin - line_start));
        }
        failure.line += line - 1;
      }
      return common::unexpected(std::move(failure));
    }
    std::size_t indent_end = line_start;
    while (indent_end < span.begin && (text[indent_end] == ' ' || text[indent_end] == '\t')) {
      ++indent_end;
    }
    std::size_t kept_trailing = 0;
    while (kept_trailing < statement.size() &&
           is_blank(statement[statement.size() - 1 - kept_trailing])) {
      ++kept_trailing;
    }
    storage.append(text, copied, span.begin - copied);
    common::Status appended =
        append_statement(settings, done.value(), kept_trailing,
                         text.substr(line_start, indent_end - line_start), storage);
    if (!appended) return common::unexpected(TextFailure{appended.error()});
    copied = span.end;
  }
  storage.append(text, copied);
  return std::string_view(storage);
}

}  // namespace quorlin::formater
