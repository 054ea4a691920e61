// The width-aware layout over the real-world corpus, each file under its own
// database's rules and under the generic ones: a second run changes nothing,
// the spacing of the input does not change the result (the input reflowed
// gives the same text), names beside a "." or after AS keep their letters,
// and the lines are what a reader expects (no trailing blanks, few lines
// over 100 columns). Prints the figures per rule set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sql_tokenizer/sql_tokenizer.h"
#include "src/formater/formater.h"
#include "support.h"
#include "tests/cpp/corpus.h"

namespace fs = std::filesystem;
using quorlin::settings::Settings;
using sql_tokenizer::Token;
using sql_tokenizer::TokenKind;

namespace {

bool is_blank(TokenKind kind) {
  return kind == TokenKind::space || kind == TokenKind::newline || kind == TokenKind::tab;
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
// comment the run keeps its count of line breaks (none, one, or a blank line)
// and loses its spaces and tabs. Whitespace before the first token and after
// the last stays as it is.
std::string reflow(const std::vector<Token>& tokens) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = tokens.size();
  while (i < n && tokens[i].kind != TokenKind::eof) {
    if (!is_blank(tokens[i].kind)) {
      out.append(tokens[i].source);
      ++i;
      continue;
    }
    const std::size_t start = i;
    int breaks = 0;
    std::string run;
    while (i < n && is_blank(tokens[i].kind)) {
      if (tokens[i].kind == TokenKind::newline) ++breaks;
      run.append(tokens[i].source);
      ++i;
    }
    const bool at_edge = start == 0 || i >= n || tokens[i].kind == TokenKind::eof;
    if (at_edge) {
      out += run;
    } else if (is_comment(tokens[start - 1]) || is_comment(tokens[i])) {
      out.append(static_cast<std::size_t>(std::min(breaks, 2)), '\n');
    } else {
      out += breaks >= 2 ? "\n\n" : " ";
    }
  }
  return out;
}

std::size_t columns(std::string_view line) {
  std::size_t width = 0;
  for (const char c : line) {
    if (c == '\t') {
      width += 4;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++width;
    }
  }
  return width;
}

struct Figures {
  std::size_t texts = 0;
  std::size_t fixed = 0;
  std::size_t canonical = 0;
  std::size_t renamed = 0;  // texts where a name beside "." or after AS changed letters
  std::size_t lines = 0;    // non-empty lines
  std::size_t trailing = 0;
  std::size_t over_100 = 0;
  std::size_t over_100_split = 0;  // ... that hold more than one piece
  std::size_t statements = 0;
  std::size_t at_column_0 = 0;
  std::vector<std::size_t> indents;
};

// A word beside a "." or right after AS in the input must be written as it
// was: compares the words of both token lists, which data safety has
// already lined up one for one.
bool names_kept(const std::vector<Token>& before, const std::vector<Token>& after) {
  std::vector<const Token*> a, b;
  for (const Token& t : before) {
    if (!is_blank(t.kind) && t.kind != TokenKind::eof) a.push_back(&t);
  }
  for (const Token& t : after) {
    if (!is_blank(t.kind) && t.kind != TokenKind::eof) b.push_back(&t);
  }
  if (a.size() != b.size()) return false;
  const auto dot = [&](std::size_t i) {
    return i < a.size() && a[i]->kind == TokenKind::op && a[i]->printed() == ".";
  };
  // What a view's or a procedure's AS starts is no alias.
  const auto opens_body = [](const Token& t) {
    for (const char* word : {"SELECT", "WITH", "VALUES", "BEGIN", "SET", "INSERT", "UPDATE",
                             "DELETE", "MERGE", "IF", "DECLARE", "RETURN", "EXEC", "EXECUTE"}) {
      if (t.keyword == sql_tokenizer::classify(word)) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i]->kind != TokenKind::word) continue;
    const bool after_as = i > 0 && a[i - 1]->keyword == sql_tokenizer::classify("AS") &&
                          a[i - 1]->kind == TokenKind::word && !dot(i - 2) && !opens_body(*a[i]);
    if ((dot(i + 1) || (i > 0 && dot(i - 1)) || after_as) && a[i]->printed() != b[i]->printed()) {
      return false;
    }
  }
  return true;
}

// How many tokens other than commas, semicolons and closing brackets a line
// shows, a part of a token that spans lines included.
std::size_t pieces(std::string_view line, const std::vector<Token>& tokens) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  std::size_t count = 0;
  for (const Token& t : tokens) {
    if (is_blank(t.kind) || t.kind == TokenKind::eof || t.kind == TokenKind::comma ||
        t.kind == TokenKind::semicolon || t.kind == TokenKind::r_paren) {
      continue;
    }
    const char* from = t.source.data();
    const char* to = from + t.source.size();
    if (from < end && to > begin) ++count;
  }
  return count;
}

// The line and column figures of one formatted text; statements are counted
// after each ";" outside brackets.
void measure_lines(std::string_view text, const std::vector<Token>& tokens, Figures& figures) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty()) {
      ++figures.lines;
      if (line.back() == ' ' || line.back() == '\t') ++figures.trailing;
      if (columns(line) > 100) {
        ++figures.over_100;
        if (pieces(line, tokens) > 1) ++figures.over_100_split;
      }
      const std::size_t blank = line.find_first_not_of(" \t");
      if (blank != std::string_view::npos)
        figures.indents.push_back(columns(line.substr(0, blank)));
    }
    start = end + 1;
  }
  int depth = 0;
  bool after_semicolon = true;
  for (const Token& t : tokens) {
    if (is_blank(t.kind) || t.kind == TokenKind::eof || is_comment(t.kind)) continue;
    if (after_semicolon && t.kind != TokenKind::semicolon) {
      ++figures.statements;
      const std::size_t at = static_cast<std::size_t>(t.source.data() - text.data());
      if (at == 0 || text[at - 1] == '\n') ++figures.at_column_0;
    }
    after_semicolon = false;
    if (t.kind == TokenKind::l_paren) ++depth;
    if (t.kind == TokenKind::r_paren && depth > 0) --depth;
    if (t.kind == TokenKind::semicolon && depth == 0) after_semicolon = true;
  }
}

std::string percent(std::size_t part, std::size_t whole) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f %%", whole == 0 ? 100.0 : 100.0 * part / whole);
  return buffer;
}

std::size_t p99(std::vector<std::size_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) * 99 / 100];
}

TEST(WidthLayoutCorpus, FixedPointCanonicalAndNamesKept) {
  QUORLIN_REQUIRE_CORPUS();
  const fs::path root = quorlin_test::corpus_root;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 3000u);

  Settings settings = formater_test::loaded_defaults();
  settings.tabulation_format = "    ";
  settings.line_length = 88;
  std::map<std::string, Figures> per_rules;
  Figures all;
  std::size_t reported = 0;
  const auto fail = [&](const std::string& what) {
    if (++reported <= 20) ADD_FAILURE() << what;
  };
  for (const fs::path& file : files) {
    const std::string relative = fs::relative(file, root).string();
    const std::string text = formater_test::slurp(file);
    const std::string own = formater_test::database_of(relative);
    std::vector<std::string> databases = {own};
    if (own != "generic") databases.push_back("generic");
    for (const std::string& database : databases) {
      settings.database = database;
      const auto& rules = sql_tokenizer::rules_for(database);
      const auto tokens = sql_tokenizer::tokenize(text, rules);
      const auto once = quorlin::formater::format_text(settings, text);
      if (!tokens) {
        EXPECT_FALSE(once) << relative << " [" << database << "]";
        continue;
      }
      if (!once) {
        fail(relative + " [" + database + "]: " + once.error());
        continue;
      }
      Figures& figures = per_rules[database];
      const std::string& out = once.value();
      const auto twice = quorlin::formater::format_text(settings, out);
      const bool fixed = twice && twice.value() == out;
      if (!fixed) fail(relative + " [" + database + "]: a second run changes the text");
      const auto reflowed = quorlin::formater::format_text(settings, reflow(tokens.value()));
      const bool canonical = reflowed && reflowed.value() == out;
      const auto out_tokens = sql_tokenizer::tokenize(out, rules);
      ASSERT_TRUE(out_tokens) << relative;
      const bool kept = names_kept(tokens.value(), out_tokens.value());
      if (!kept) fail(relative + " [" + database + "]: a name changed letter case");
      for (Figures* f : {&figures, &all}) {
        ++f->texts;
        f->fixed += fixed ? 1 : 0;
        f->canonical += canonical ? 1 : 0;
        f->renamed += kept ? 0 : 1;
        measure_lines(out, out_tokens.value(), *f);
      }
    }
  }
  std::printf(
      "[width layout] rules: texts, fixed point, canonical, names re-cased, lines with trailing "
      "blanks, lines over 100 columns (of them holding more than one token), statements at "
      "column 0, p99 indentation\n");
  per_rules.emplace("all", all);
  for (const auto& [name, f] : per_rules) {
    std::printf("[width layout] %s: %zu, %s, %s, %zu, %zu, %s (%s), %s, %zu\n", name.c_str(),
                f.texts, percent(f.fixed, f.texts).c_str(), percent(f.canonical, f.texts).c_str(),
                f.renamed, f.trailing, percent(f.over_100, f.lines).c_str(),
                percent(f.over_100_split, f.lines).c_str(),
                percent(f.at_column_0, f.statements).c_str(), p99(f.indents));
  }
  EXPECT_EQ(all.fixed, all.texts);
  EXPECT_EQ(all.renamed, 0u);
  EXPECT_GE(all.canonical * 100, all.texts * 99);
  EXPECT_EQ(all.trailing, 0u);
  // Lines over 100 columns hold one long piece (a string, a comment), which
  // cannot be split, or nearly all do.
  EXPECT_LE(all.over_100_split * 200, all.lines);
  EXPECT_LE(p99(all.indents), 24u);
}

}  // namespace
