// Helpers shared by the tokenizer tests: a compact description of a token
// list, used both as the expected value of table rows and in failure output.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sql_tokenizer/inline_loop.h"
#include "tests/cpp/corpus.h"

namespace sql_tokenizer::testing {

/// Where the shared real-world SQL corpus lies.
inline const std::filesystem::path& corpus_root = quorlin_test::corpus_root;

/// The whole content of a file.
inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

/// Every .sql file under `root`, sorted.
inline std::vector<std::filesystem::path> sql_files_under(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

/// Token soup: 1 to 40 fragments chosen by `random` and glued together
/// without spaces, so that neighbours meet in every combination (0x2A then
/// 'b', < then !=, a prefix letter then a quote, a word then a letter beyond
/// ASCII, ...).
inline std::string token_soup(std::mt19937& random) {
  static const char* const fragments[] = {
      "0x2A", "0x",     "'b'",     "'",      "''",       "\"",    "`",           "[",
      "]",    "{",      "}",       "{{",     "}}",       "{%",    "%}",          "{#",
      "#}",   "!=",     "!",       "<",      ">",        "=",     "-",           "--",
      "/*",   "*/",     "/",       "*",      "\n",       "\r",    "\r\n",        " ",
      "\t",   "select", "from",    "n",      "N",        "x",     "X",           "e",
      "E",    "b",      "r",       "u&",     "U&",       "&",     "$",           "$$",
      "$a$",  "$1",     "@",       "@@",     ":",        "::",    ":n",          "?",
      "?1",   "1",      "1.5",     "1e",     "e5",       "_",     "10l",         "l",
      "#",    "//",     "\\",      "é",      "\xcc\x81", "😀",     "\xff",        "\xe2\x82",
      "ﬁ",    ".",      ",",       ";",      "(",        ")",     "|",           "|>",
      "~",    "^",      "%",       "+",      "'it''s'",  "'\\''", "\"q\"",       "`w`",
      "[w]",  "$$s$$",  "UESCAPE", "\\0041", "\\+",      "${",    "{id:UInt32}", "@'v'",
      "#!",   "# ",
  };
  std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  std::string text;
  for (int i = length(random); i > 0; --i) text += fragments[pick(random)];
  return text;
}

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
    case TokenKind::number:
      return "N(" + p + ")";
    case TokenKind::string:
      return "S(" + p + ")";
    case TokenKind::placeholder:
      return "P(" + p + ")";
    case TokenKind::op:
      return "O(" + p + ")";
    case TokenKind::line_comment:
      return "C1(" + p + ")";
    case TokenKind::block_comment:
      return "CM(" + p + ")";
    case TokenKind::template_tag:
      return "T(" + p + ")";
    case TokenKind::other:
      return "X(" + p + ")";
    case TokenKind::space:
      return "sp";
    case TokenKind::tab:
      return "tab";
    case TokenKind::newline:
      return "nl";
    case TokenKind::eof:
      return "eof";
    default:
      return std::string(name_of(t.kind));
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

/// Whether `printed` is `source` under one of the documented normalisations:
/// "\n" for CR or CR LF, "<>" for "!=", an upper-case literal prefix, X'..'
/// for 0x.., "L" for a lower-case long marker.
inline bool allowed_normalisation(const Token& t, std::string_view printed) {
  const std::string_view source = t.source;
  if (printed == source) return true;
  switch (t.kind) {
    case TokenKind::newline:
      return printed == "\n" && (source == "\r" || source == "\r\n");
    case TokenKind::op:
      return printed == "<>" && source == "!=";
    case TokenKind::number:
      return source.size() >= 2 && source.back() == 'l' &&
             printed == std::string(source.substr(0, source.size() - 1)) + "L";
    case TokenKind::string: {
      if (source.size() > 2 && source[0] == '0' && (source[1] == 'x' || source[1] == 'X')) {
        return printed == "X'" + std::string(source.substr(2)) + "'";
      }
      if (printed.size() != source.size()) return false;
      // Only prefix letters before the first quote may change, to upper case.
      for (std::size_t i = 0; i < source.size(); ++i) {
        if (printed[i] == source[i]) continue;
        if (source[i] < 'a' || source[i] > 'z' || printed[i] != source[i] - ('a' - 'A'))
          return false;
        if (source.substr(0, i + 1).find_first_of("'\"") != std::string_view::npos) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

/// Checks the round-trip property of `input` under `rules`: the tokens cover
/// the input exactly, each prints as written or under a documented
/// normalisation, and the printed text tokenizes again into the same tokens.
/// Returns "" when it holds (or when the input does not tokenize; see
/// `error`), else what went wrong.
inline std::string round_trip_problem(std::string_view input, const DialectRules& rules,
                                      std::string* error = nullptr) {
  auto result = tokenize(input, rules);
  if (!result.has_value()) {
    if (error) *error = result.error().message;
    return "";
  }
  const std::vector<Token>& tokens = result.value();
  std::size_t at = 0;
  for (const Token& t : tokens) {
    if (t.source.data() != input.data() + at) {
      return "token " + describe(t) + " does not start at byte " + std::to_string(at);
    }
    at += t.source.size();
    if (!allowed_normalisation(t, t.printed())) {
      return "token " + describe(t) + " written as \"" + visible(t.source) +
             "\" prints differently";
    }
  }
  if (at != input.size()) return "tokens end at byte " + std::to_string(at);
  const std::string out = printed(tokens);
  auto again = tokenize(out, rules);
  if (!again.has_value()) return "printed text fails: " + again.error().text();
  const std::vector<Token>& second = again.value();
  for (std::size_t i = 0; i < tokens.size() || i < second.size(); ++i) {
    if (i >= tokens.size() || i >= second.size() || tokens[i].kind != second[i].kind ||
        tokens[i].printed() != second[i].printed() || tokens[i].quote != second[i].quote ||
        tokens[i].keyword != second[i].keyword) {
      std::string a = i < tokens.size() ? describe(tokens[i]) : "(none)";
      std::string b = i < second.size() ? describe(second[i]) : "(none)";
      return "token " + std::to_string(i) + " reads back as " + b + " instead of " + a;
    }
  }
  return "";
}

}  // namespace sql_tokenizer::testing
