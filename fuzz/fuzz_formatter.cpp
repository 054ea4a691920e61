// Formats arbitrary text with settings taken from the input's first four
// bytes and checks that formatting keeps the data: the output tokenizes under
// the same rules and gives the same tokens as the input once whitespace is
// left out (same kind; same keyword for keywords, whose letter case may
// change; same printed text for everything else), and so does formatting
// only the statements that touch a few lines. With stable_indentation on,
// formatting the output again must give it back unchanged. With line_length
// on (the width-aware layout), so must it, and the input with its whitespace
// reflowed (see reflow()) must give the same output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/layout_figures.h"
#include "common/common.h"
#include "fuzz/fuzz_check.h"
#include "sql_tokenizer/sql_tokenizer.h"
#include "src/formater/formater.h"
#include "src/settings/settings.h"

namespace {

using sql_tokenizer::Token;
using sql_tokenizer::TokenKind;

bool is_whitespace(TokenKind kind) {
  return kind == TokenKind::space || kind == TokenKind::newline || kind == TokenKind::tab ||
         kind == TokenKind::eof;
}

bool is_comment(TokenKind kind) {
  return kind == TokenKind::line_comment || kind == TokenKind::block_comment;
}

// A template comment ({# ... #}) is a comment too.
bool is_comment(const Token& token) {
  return is_comment(token.kind) ||
         (token.kind == TokenKind::template_tag && token.body.starts_with("{#"));
}

// The text with each run of whitespace between two tokens replaced by one
// space (a blank line where it held two or more line breaks); beside a
// comment the run keeps its count of line breaks (none, one or a blank line)
// and loses its spaces and tabs, and so does the run that ends a client's
// command ("\set a 1", up to its line's end outside brackets). The
// width-aware layout must not tell it from the text. Unlike the measuring
// tool's reflow (layout_figures::reflow), a template comment counts as a
// comment and the whitespace at both ends stays: what the layout is allowed
// to read, and no more.
std::string reflow(const std::vector<Token>& tokens) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = tokens.size();
  bool first = true;     // no token but whitespace yet
  bool command = false;  // in a client's command
  int depth = 0;         // ... in this many brackets
  while (i < n && tokens[i].kind != TokenKind::eof) {
    if (!is_whitespace(tokens[i].kind)) {
      const Token& t = tokens[i];
      // A backslash first, or after whitespace or a line comment's line
      // break, with a word right after it.
      if (t.kind == TokenKind::other && t.source == "\\" && i + 1 < n &&
          tokens[i + 1].kind == TokenKind::word &&
          (first || is_whitespace(tokens[i - 1].kind) ||
           tokens[i - 1].kind == TokenKind::line_comment)) {
        command = true;
        depth = 0;
      } else if (command && (t.kind == TokenKind::l_paren || t.kind == TokenKind::l_square ||
                             t.kind == TokenKind::l_brace)) {
        ++depth;
      } else if (command && depth > 0 &&
                 (t.kind == TokenKind::r_paren || t.kind == TokenKind::r_square ||
                  t.kind == TokenKind::r_brace)) {
        --depth;
      } else if (t.kind == TokenKind::semicolon) {
        command = false;
      }
      out.append(t.source);
      first = false;
      ++i;
      continue;
    }
    const std::size_t start = i;
    int breaks = 0;
    std::string run;
    while (i < n && is_whitespace(tokens[i].kind) && tokens[i].kind != TokenKind::eof) {
      if (tokens[i].kind == TokenKind::newline) ++breaks;
      run.append(tokens[i].source);
      ++i;
    }
    const bool command_ends = command && depth == 0 && breaks > 0;
    if (command_ends) command = false;
    if (start == 0 || i >= n || tokens[i].kind == TokenKind::eof) {
      out += run;
    } else if (is_comment(tokens[start - 1]) || is_comment(tokens[i]) || command_ends) {
      out.append(static_cast<std::size_t>(std::min(breaks, 2)), '\n');
    } else {
      out += breaks >= 2 ? "\n\n" : " ";
    }
  }
  return out;
}

std::vector<const Token*> solid(const std::vector<Token>& tokens) {
  std::vector<const Token*> out;
  for (const Token& t : tokens) {
    if (!is_whitespace(t.kind)) out.push_back(&t);
  }
  return out;
}

// Whether two token lists hold the same tokens, printed exactly alike (a
// line comment's own line break included), once whitespace is left out:
// a reflow that joins a comment's CR to a written LF is no test of the
// layout.
bool same_solid(const std::vector<Token>& a, const std::vector<Token>& b) {
  const auto x = solid(a);
  const auto y = solid(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i]->kind != y[i]->kind || x[i]->printed() != y[i]->printed()) return false;
  }
  return true;
}

quorlin::settings::KeywordSet pick(unsigned choice,
                                   std::initializer_list<quorlin::settings::KeywordSet> sets) {
  auto it = sets.begin();
  std::advance(it, choice % sets.size());
  return *it;
}

// Settings from the header bytes; every field takes values that matter.
quorlin::settings::Settings settings_from(const std::uint8_t* h, std::string& database) {
  quorlin::settings::Settings s;
  const auto& all = sql_tokenizer::all_rules();
  database = std::string(sql_tokenizer::name_of(*all[h[0] % all.size()]));
  s.database = database;
  static const char* const cases[] = {"uppercase", "upper", "lowercase", "lower"};
  s.keywords_case = ((h[1] >> 2) & 7) == 7 ? "Upper" : cases[h[1] & 3];
  static const char* const units[] = {"\t", "  ", "    ", ""};
  s.tabulation_format = units[(h[1] >> 5) & 3];
  s.linebreak_after_comma = h[2] & 1;
  s.linebreak_after_lparenthesis = h[2] & 2;
  s.linebreak_after_lbrace = h[2] & 4;
  s.linebreak_after_lbracket = h[2] & 8;
  s.linebreak_after_semicolon = h[2] & 16;
  s.indentation_parenthesis = h[2] & 32;
  s.indentation_braces = h[2] & 64;
  s.indentation_brackets = h[2] & 128;
  s.indentation_clauses = h[3] & 1;
  s.linebreak_after_keywords =
      pick(h[3] >> 1,
           {{"SELECT", "FROM", "WHERE"}, {"*"}, {}, {"select", "from", "where", "AND", "OR"}});
  s.linebreak_before_keywords =
      pick(h[3] >> 3, {{}, {"*"}, {"FROM", "WHERE", "AND"}, {"JOIN", "ON", "from"}});
  s.stable_indentation = h[3] & 32;
  s.keep_blank_lines = h[3] & 64;
  if (h[3] & 128) s.line_length = 40 + h[2] % 61;
  return s;
}

// The output tokenizes under the same rules and gives the input's tokens
// once whitespace is left out. `what` names the output in messages.
void check_same_tokens(const std::vector<Token>& input, std::string_view out,
                       const std::string& database, const std::string& what) {
  const auto& rules = sql_tokenizer::rules_for(database);
  const auto after = sql_tokenizer::tokenize(out, rules);
  QUORLIN_FUZZ_CHECK(
      after.has_value(), database,
      what + " does not tokenize: " + (after ? std::string() : after.error().text()));
  const std::string why = layout_figures::safety_difference(input, after.value());
  QUORLIN_FUZZ_CHECK(why.empty(), database, what + ": " + why);
}

}  // namespace

QUORLIN_FUZZ_ENTRY(replay_formatter)(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::string database;
  const quorlin::settings::Settings settings = settings_from(data, database);
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  const auto& rules = sql_tokenizer::rules_for(database);

  const auto before = sql_tokenizer::tokenize(text, rules);
  const auto formatted = quorlin::formater::format_text(settings, text);
  if (!before) {
    QUORLIN_FUZZ_CHECK(!formatted, database, "text that does not tokenize was formatted");
    return 0;
  }
  if (!formatted) {
    const std::string& e = formatted.error();
    const bool expected =
        (!common::is_valid_utf8(text) && e == "stream did not contain valid UTF-8") ||
        (settings.keywords_case == "Upper" && e.rfind("Unsupported case : Upper", 0) == 0);
    QUORLIN_FUZZ_CHECK(expected, database, "formatting failed on text that tokenizes: " + e);
    return 0;
  }
  const std::string& out = formatted.value();
  check_same_tokens(before.value(), out, database, "the output");
  // The statements that touch a few lines, each formatted alone, keep the
  // data as well; whatever the whole text allows, they allow.
  const std::uint32_t first = 1 + data[0] % 4;
  const std::vector<quorlin::formater::LineRange> ranges{{first, first + data[1] % 3}};
  std::string storage;
  const auto ranged = quorlin::formater::format_ranges(settings, text, ranges, storage);
  QUORLIN_FUZZ_CHECK(ranged.has_value(), database,
                     "formatting the statements of lines failed: " +
                         (ranged ? std::string() : ranged.error().text()));
  check_same_tokens(before.value(), ranged.value(), database, "the ranged output");
  if (settings.stable_indentation || settings.line_length > 0) {
    const auto again = quorlin::formater::format_text(settings, out);
    QUORLIN_FUZZ_CHECK(again.has_value(), database,
                       "formatting the output failed: " + (again ? std::string() : again.error()));
    QUORLIN_FUZZ_CHECK(again.value() == out, database,
                       "a second run changed the layout: [" + out + "] -> [" + again.value() + "]");
  }
  // Canonical: the layout depends on the tokens, not on their spacing. A
  // region left as written keeps its own spacing, and a reflow that changes
  // the tokens (a comment glued to what follows it) is no test of it.
  if (settings.line_length > 0 && text.find("quorlin:") == std::string_view::npos) {
    const std::string reflowed = reflow(before.value());
    const auto reflowed_tokens = sql_tokenizer::tokenize(reflowed, rules);
    if (reflowed_tokens && same_solid(before.value(), reflowed_tokens.value())) {
      const auto from_reflowed = quorlin::formater::format_text(settings, reflowed);
      QUORLIN_FUZZ_CHECK(from_reflowed.has_value(), database, "the reflowed text failed");
      QUORLIN_FUZZ_CHECK(from_reflowed.value() == out, database,
                         "the reflowed text is laid out otherwise: [" + out + "] -> [" +
                             from_reflowed.value() + "]");
    }
  }
  return 0;
}
