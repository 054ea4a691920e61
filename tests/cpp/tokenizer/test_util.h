// Helpers shared by the tokenizer tests: a compact description of a token
// list, used both as the expected value of table rows and in failure output.
#pragma once

#include <string>
#include <string_view>

#include "sql_tokenizer/sql_tokenizer.h"

namespace sql_tokenizer::testing {

/// Control characters shown escaped so that descriptions stay on one line.
inline std::string visible(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

/// One token: W(x) word (W(x)* a keyword), Q"x" Q`x` Q[x] quoted words,
/// N() number, S() string, P() placeholder, O() operator, C1() line comment,
/// CM() block comment, T() template tag, X() other, sp, tab, nl and the
/// punctuation as itself. Printed texts are shown, not sources.
inline std::string describe(const Token& t) {
  const std::string p = visible(t.printed());
  switch (t.kind) {
    case TokenKind::word:
      if (t.quote != Quote::none) return "Q" + p;
      return "W(" + p + ")" + (t.is_keyword() ? "*" : "");
    case TokenKind::number: return "N(" + p + ")";
    case TokenKind::string: return "S(" + p + ")";
    case TokenKind::placeholder: return "P(" + p + ")";
    case TokenKind::op: return "O(" + p + ")";
    case TokenKind::line_comment: return "C1(" + p + ")";
    case TokenKind::block_comment: return "CM(" + p + ")";
    case TokenKind::template_tag: return "T(" + p + ")";
    case TokenKind::other: return "X(" + p + ")";
    case TokenKind::space: return "sp";
    case TokenKind::tab: return "tab";
    case TokenKind::newline: return "nl";
    case TokenKind::eof: return "eof";
    default: return std::string(name_of(t.kind));
  }
}

/// The whole token list without its eof token, or "E: " and the error text.
inline std::string describe(std::string_view input, const DialectRules& rules) {
  auto result = tokenize(input, rules);
  if (!result.has_value()) return "E: " + result.error().text();
  std::string out;
  for (const Token& t : result.value()) {
    if (t.kind == TokenKind::eof) continue;
    if (!out.empty()) out += ' ';
    out += describe(t);
  }
  return out;
}

/// Concatenated printed texts of every token.
inline std::string printed(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) t.append_printed(out);
  return out;
}

}  // namespace sql_tokenizer::testing
