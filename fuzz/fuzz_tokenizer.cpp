// Tokenizes arbitrary bytes under every rule set. Never crashes; the loop of
// Lexer::each, with the early exits of its readers, reads what the full
// readers read alone (every field of every token, the same error), and so do
// the loop with its tabs joined and Lexer::next; and for every input that
// tokenizes: the tokens cover the input exactly, in order, each printing as
// written or with one of the documented normalisations only, and the printed
// text reads back as the same tokens.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "sql_tokenizer/inline_loop.h"

namespace {

using sql_tokenizer::Token;
using sql_tokenizer::TokenKind;

// Every token of `input` as one of the lexer's ways of reading it gives them,
// a joined run of tabs split into its tabs; the error text, or "" when the
// input tokenized.
struct Reading {
  std::vector<Token> tokens;
  std::string error;
};

enum class Way { full_readers, loop, loop_joined_tabs, next };

Reading read(std::string_view input, const sql_tokenizer::DialectRules& rules, Way way,
             std::string_view name) {
  using sql_tokenizer::Lexer;
  using sql_tokenizer::TabRuns;
  Reading reading;
  Lexer lexer(input, rules,
              way == Way::full_readers ? Lexer::Readers::full_only : Lexer::Readers::loop);
  const auto take = [&](const Token& t) {
    if (t.kind != TokenKind::tab) {
      reading.tokens.push_back(t);
      return true;
    }
    for (std::size_t i = 0; i < t.source.size(); ++i) {
      Token tab = t;
      tab.source = tab.body = t.source.substr(i, 1);
      reading.tokens.push_back(tab);
    }
    return true;
  };
  if (way == Way::next) {
    Token token;
    while (lexer.next(token)) reading.tokens.push_back(token);
  } else {
    const bool finished =
        way == Way::loop_joined_tabs ? lexer.each<TabRuns::joined>(take) : lexer.each(take);
    QUORLIN_FUZZ_CHECK(finished, name, "Lexer::each stopped without being asked");
  }
  if (const auto* error = lexer.error()) reading.error = error->text();
  return reading;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool is_hex_digits(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The printed text differs from the source only by a documented normalisation.
bool allowed_normalisation(const Token& t, std::string_view printed, bool generic) {
  const std::string_view source = t.source;
  if (printed == source) return true;
  if (source == "!=" && printed == "<>" && t.kind == TokenKind::op) return true;
  if (t.kind == TokenKind::newline && printed == "\n" && (source == "\r" || source == "\r\n")) {
    return true;
  }
  // Upper-case literal prefixes and the long-integer marker: only the case of
  // ASCII letters may change, and only to upper case.
  // The prefix ends at the first quote of a string; the marker is the last
  // character of a number.
  if (ascii_iequal(printed, source)) {
    const std::size_t quote = source.find_first_of("'\"$");
    for (std::size_t i = 0; i < printed.size(); ++i) {
      if (printed[i] == source[i]) continue;
      if (!(printed[i] >= 'A' && printed[i] <= 'Z')) return false;
      if (t.kind == TokenKind::string && i >= quote) return false;
      if (t.kind == TokenKind::number && i + 1 != source.size()) return false;
      if (t.kind != TokenKind::string && t.kind != TokenKind::number) return false;
    }
    return true;
  }
  // 0x… becomes X'…' under the generic rules only.
  if (generic && t.kind == TokenKind::string && source.size() > 2 && source[0] == '0' &&
      (source[1] == 'x' || source[1] == 'X') && is_hex_digits(source.substr(2)) &&
      printed == "X'" + std::string(source.substr(2)) + "'") {
    return true;
  }
  return false;
}

}  // namespace

QUORLIN_FUZZ_ENTRY(replay_tokenizer)(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const sql_tokenizer::DialectRules* rules : sql_tokenizer::all_rules()) {
    const std::string_view name = sql_tokenizer::name_of(*rules);
    auto tokens = sql_tokenizer::tokenize(input, *rules);
    const Reading full = read(input, *rules, Way::full_readers, name);
    QUORLIN_FUZZ_CHECK(tokens.has_value() == full.error.empty(), name,
                       "tokenize and the full readers disagree on an error");
    for (const Way way : {Way::loop, Way::loop_joined_tabs, Way::next}) {
      const Reading seen = read(input, *rules, way, name);
      const std::string how = way == Way::loop               ? "Lexer::each"
                              : way == Way::loop_joined_tabs ? "Lexer::each (tabs joined)"
                                                             : "Lexer::next";
      QUORLIN_FUZZ_CHECK(
          seen.error == full.error, name,
          how + " fails with [" + seen.error + "], the full readers with [" + full.error + "]");
      QUORLIN_FUZZ_CHECK(seen.tokens.size() == full.tokens.size(), name,
                         how + " reads " + std::to_string(seen.tokens.size()) +
                             " tokens, the full readers " + std::to_string(full.tokens.size()));
      for (std::size_t i = 0; i < seen.tokens.size(); ++i) {
        const Token& a = seen.tokens[i];
        const Token& b = full.tokens[i];
        QUORLIN_FUZZ_CHECK(
            a.source.data() == b.source.data() && a.source.size() == b.source.size() &&
                a.lead == b.lead && a.body.data() == b.body.data() &&
                a.body.size() == b.body.size() && a.tail == b.tail && a.kind == b.kind &&
                a.quote == b.quote && a.keyword == b.keyword && a.ascii == b.ascii,
            name,
            how + " reads token " + std::to_string(i) + " [" + std::string(a.source) +
                "] other than the full readers [" + std::string(b.source) + "]");
      }
    }
    if (!tokens) {
      const auto& e = tokens.error();
      QUORLIN_FUZZ_CHECK(!e.message.empty(), name, "an error without a message");
      QUORLIN_FUZZ_CHECK(e.line >= 1 && e.column >= 1, name, "an error position below 1");
      continue;
    }
    const std::vector<Token>& list = tokens.value();
    QUORLIN_FUZZ_CHECK(!list.empty() && list.back().kind == TokenKind::eof, name,
                       "the token list does not end with eof");
    std::size_t pos = 0;
    std::string printed;
    for (const Token& t : list) {
      // Tokens are views into the input, adjacent and in order.
      QUORLIN_FUZZ_CHECK(t.source.data() == input.data() + pos || (t.source.empty() && pos == size),
                         name, "a token does not start where the previous one ended");
      pos += t.source.size();
      QUORLIN_FUZZ_CHECK(pos <= size, name, "a token runs past the input");
      QUORLIN_FUZZ_CHECK(t.kind != TokenKind::eof || t.source.empty(), name, "eof with text");
      QUORLIN_FUZZ_CHECK(t.kind == TokenKind::eof || !t.source.empty(), name, "an empty token");
      const std::size_t before = printed.size();
      t.append_printed(printed);
      const std::string_view mine(printed.data() + before, printed.size() - before);
      QUORLIN_FUZZ_CHECK(allowed_normalisation(t, mine, name == "generic"), name,
                         "a token prints other than as written or normalised: kind " +
                             std::string(sql_tokenizer::name_of(t.kind)) + " source [" +
                             std::string(t.source) + "] printed [" + std::string(mine) + "]");
    }
    QUORLIN_FUZZ_CHECK(pos == size, name, "the tokens do not cover the input");
    // What was printed reads back as the same tokens: same kinds, same
    // printed texts (a normalised spelling is stable and never joins a
    // neighbour).
    if (printed != input) {
      auto again = sql_tokenizer::tokenize(printed, *rules);
      QUORLIN_FUZZ_CHECK(
          again.has_value(), name,
          "the printed text does not tokenize: " + (again ? std::string() : again.error().text()));
      const std::vector<Token>& back = again.value();
      QUORLIN_FUZZ_CHECK(back.size() == list.size(), name,
                         "the printed text reads back as " + std::to_string(back.size()) +
                             " tokens instead of " + std::to_string(list.size()));
      for (std::size_t i = 0; i < list.size(); ++i) {
        QUORLIN_FUZZ_CHECK(back[i].kind == list[i].kind && back[i].printed() == list[i].printed(),
                           name,
                           "token " + std::to_string(i) + " reads back differently: [" +
                               list[i].printed() + "] -> [" + back[i].printed() + "]");
      }
    }
  }
  return 0;
}
