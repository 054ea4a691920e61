// Figures of a layout over a corpus of SQL files, shared by the layout_figures
// program and the C++ test that holds the width layout to its targets.
//
// Each file is formatted under one rule set by a Formatter, then:
//   fixed point     format(format(x)) == format(x), over the files formatted
//                   without error (the refused ones are counted apart);
//   canonical       format(reflow(x)) == format(x), over the formatted files
//                   that tokenize; reflow() is below;
//   data safety     the output's non-whitespace tokens equal the input's but
//                   for keyword letter case (either way) and line ends;
//   names re-cased  files where a word right beside a `.` or right after AS
//                   (a name's place: not a type inside CAST, not the query or
//                   body that follows AS in DDL) changes letter case;
//   trailing blanks lines that end in spaces or tabs that are whitespace (not
//                   the inside of a comment or string), blank lines among
//                   them, counted against the non-empty lines;
//   long lines      lines over 100 columns (a tab counts 4, a code point 1),
//                   % of non-empty lines, and how many hold a single piece (one
//                   token beside commas, semicolons and closing brackets, or a
//                   comment that ends the line after code that fits) and how
//                   many start inside a string or comment of several lines,
//                   as the input wrote them;
//   column 0        statements outside procedural blocks whose first token
//                   starts a line, and beside it the same over every
//                   statement: a statement starts at the first
//                   non-whitespace, non-comment token of the text and after
//                   each `;` outside brackets (another `;` there ends an empty
//                   statement and starts none); the statements that start
//                   inside BEGIN ... END (not BEGIN TRANSACTION), IF ... END
//                   IF, a LOOP, WHILE, FOR or REPEAT body, or a CASE
//                   statement are a layout's to indent (count_statements()
//                   below follows the blocks);
//   indentation     the 99th percentile of the leading spaces and tabs of the
//                   non-empty lines, in columns;
//   blank start     outputs whose first line is blank where the input's is not.
#pragma once

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/common.h"
#include "sql_tokenizer/sql_tokenizer.h"
#include "src/formater/formater.h"
#include "src/settings/settings.h"

namespace layout_figures {

using sql_tokenizer::Quote;
using sql_tokenizer::Token;
using sql_tokenizer::TokenKind;

inline constexpr std::size_t long_line_columns = 100;
inline constexpr std::size_t tab_columns = 4;

// ---------------------------------------------------------------------------
// Where a corpus file's database comes from.

/// The rule set of a file of the shared corpus, from its path relative to
/// the corpus: the linter fixtures name their dialect folder
/// (`…/dialects/<name>/…`), everything under `duckdb/` is duckdb, and the
/// rest is generic. Dialect folders without a rule set of their own fall back
/// to generic: athena, db2, exasol, flink, impala, oracle, soql, teradata,
/// trino, vertica.
inline std::string database_of(std::string_view relative) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"ansi", "ansi"},
      {"bigquery", "bigquery"},
      {"clickhouse", "clickhouse"},
      {"databricks", "databricks"},
      {"sparksql", "databricks"},  // the SQL that Databricks runs
      {"doris", "mysql"},          // MySQL's syntax and quoting
      {"duckdb", "duckdb"},
      {"hive", "hive"},
      {"mariadb", "mysql"},
      {"mysql", "mysql"},
      {"starrocks", "mysql"},  // MySQL's syntax and quoting
      {"postgres", "postgresql"},
      {"greenplum", "postgresql"},    // built on PostgreSQL
      {"materialize", "postgresql"},  // PostgreSQL's syntax
      {"redshift", "redshift"},
      {"snowflake", "snowflake"},
      {"sqlite", "sqlite"},
      {"tsql", "mssql"},
  };
  constexpr std::string_view marker = "/dialects/";
  if (const auto at = relative.find(marker); at != std::string_view::npos) {
    const auto start = at + marker.size();
    const auto name = relative.substr(start, relative.find('/', start) - start);
    const auto found = names.find(name);
    return found == names.end() ? "generic" : found->second;
  }
  if (relative.rfind("duckdb/", 0) == 0) return "duckdb";
  return "generic";
}

// ---------------------------------------------------------------------------
// Settings given as a JSON object.

/// The keys of the top level of a JSON object that is known to be valid, as
/// written between their quotes.
inline std::vector<std::string> top_level_keys(std::string_view json) {
  std::vector<std::string> keys;
  int depth = 0;
  bool expect_key = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      if (depth == 1 && expect_key) keys.emplace_back(json.substr(i + 1, end - i - 1));
      expect_key = false;
      i = end;
    } else if (c == '{' || c == '[') {
      ++depth;
      expect_key = c == '{' && depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expect_key = true;
    }
  }
  return keys;
}

/// Whether the settings reader knows a member: a value that no member takes
/// (an object) is refused for a member it knows and skipped for one it does
/// not.
inline bool member_known(std::string_view key) {
  return !quorlin::settings::settings_from_json("{\"" + std::string(key) + "\": {}}");
}

/// A settings record read from a JSON object by the settings file's reader
/// (file form, not yet completed), refused when the reader refuses it or
/// when it names a member that the reader does not know (the reader would
/// skip it silently): "<member> not accepted".
inline common::Result<quorlin::settings::Settings> read_settings(std::string_view json) {
  common::Result<quorlin::settings::Settings> read = quorlin::settings::settings_from_json(json);
  if (!read) return common::unexpected("settings refused: " + read.error());
  for (const std::string& key : top_level_keys(json)) {
    if (!member_known(key)) return common::unexpected(key + " not accepted");
  }
  return read;
}

// ---------------------------------------------------------------------------
// Formatters.

/// Formats batches of texts under one rule set; one outcome per text, in
/// order: the formatted text or why it was refused.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::vector<common::Result<std::string>> format_all(const std::vector<std::string>& texts,
                                                              const std::string& database) = 0;
};

/// quorlin's formatter in this process, under a record read by
/// read_settings(): its database is the rule set asked for, and it is
/// completed as format_text completes the settings it reads.
class SettingsFormatter : public Formatter {
 public:
  explicit SettingsFormatter(quorlin::settings::Settings read) : read_(std::move(read)) {}

  std::vector<common::Result<std::string>> format_all(const std::vector<std::string>& texts,
                                                      const std::string& database) override {
    std::vector<common::Result<std::string>> outcomes;
    outcomes.reserve(texts.size());
    quorlin::settings::Settings settings = read_;
    settings.database = database;
    common::Result<quorlin::settings::Settings> completed =
        quorlin::settings::complete_in_memory(std::move(settings));
    for (const std::string& text : texts) {
      if (!completed) {
        outcomes.emplace_back(common::unexpected(completed.error()));
      } else {
        outcomes.push_back(quorlin::formater::format_text(completed.value(), text));
      }
    }
    return outcomes;
  }

 private:
  quorlin::settings::Settings read_;
};

// ---------------------------------------------------------------------------
// Reflow: the same tokens, spaced by nothing but their line breaks.

/// `text` in upper or lower case by the Unicode rules (what a keyword may
/// become).
inline std::string icu_case(std::string_view text, bool upper) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (upper) {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  }
  return out;
}

namespace detail {

inline bool is_blank(TokenKind kind) {
  return kind == TokenKind::space || kind == TokenKind::tab || kind == TokenKind::newline;
}

inline bool is_comment(TokenKind kind) {
  return kind == TokenKind::line_comment || kind == TokenKind::block_comment;
}

inline bool ends_line(const Token& token) {
  const std::string_view text = token.source;
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// The printed texts of the tokens that are not whitespace, for comparing
// two token lists; a line comment's own line break is left out.
inline std::vector<std::string> solid_texts(const std::vector<Token>& tokens) {
  std::vector<std::string> texts;
  for (const Token& token : tokens) {
    if (is_blank(token.kind) || token.kind == TokenKind::eof) continue;
    std::string text = token.printed();
    if (token.kind == TokenKind::line_comment) {
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    text += static_cast<char>(token.kind);
    texts.push_back(std::move(text));
  }
  return texts;
}

inline std::string reflow_with(const std::vector<Token>& tokens, bool glue_comments) {
  std::string out;
  const Token* previous = nullptr;  // the last token that is not whitespace
  std::size_t breaks = 0;           // line breaks since it
  bool blanks = false;              // whitespace since it
  for (const Token& token : tokens) {
    if (token.kind == TokenKind::newline) {
      ++breaks;
      blanks = true;
      continue;
    }
    if (is_blank(token.kind)) {
      blanks = true;
      continue;
    }
    if (previous == nullptr) {
      // The whitespace before the first token goes.
    } else if (token.kind == TokenKind::eof) {
      // The whitespace after the last token becomes one line break if it held any.
      if (breaks > 0 && !(previous->kind == TokenKind::line_comment && ends_line(*previous))) {
        out += '\n';
      }
    } else if (is_comment(previous->kind) || is_comment(token.kind)) {
      // Beside a comment the count of line breaks stays (up to a blank
      // line); a line comment's own line break is one of them.
      const bool own_break = previous->kind == TokenKind::line_comment && ends_line(*previous);
      const std::size_t kept = std::min<std::size_t>(breaks + (own_break ? 1 : 0), 2);
      const std::size_t written = kept - (own_break ? 1 : 0);
      out.append(written, '\n');
      if (kept == 0 && blanks && !glue_comments) out += ' ';
    } else if (breaks >= 2) {
      out += "\n\n";
    } else if (blanks) {
      out += ' ';
    }
    if (token.kind == TokenKind::eof) break;
    out += token.source;
    previous = &token;
    breaks = 0;
    blanks = false;
  }
  return out;
}

}  // namespace detail

/// The text of `tokens` (a whole token list of one text) with each run of
/// spaces, tabs and line breaks between two tokens that are not comments
/// replaced by one space, or by a blank line where it held two or more line
/// breaks; beside a comment the run keeps its count of line breaks (none,
/// one, or a blank line: a line comment's own line break counts) without
/// its spaces and tabs. Template tags are no comments. The whitespace before
/// the first token goes; the whitespace after the last becomes one line break
/// where it held one. Where a comment glued to its neighbour would read as
/// other tokens (`- --c` is not `---c`), a run of spaces beside a comment
/// keeps one space instead.
inline std::string reflow(const std::vector<Token>& tokens,
                          const sql_tokenizer::DialectRules& rules) {
  std::string glued = detail::reflow_with(tokens, true);
  const auto again = sql_tokenizer::tokenize(glued, rules);
  if (again && detail::solid_texts(again.value()) == detail::solid_texts(tokens)) return glued;
  return detail::reflow_with(tokens, false);
}

// ---------------------------------------------------------------------------
// Comparisons of the input's tokens with the output's.

/// Empty when the output's tokens may stand for the input's: the same
/// non-whitespace tokens, printed alike, but for the letter case of keywords
/// (upper or lower case; only `upper`'s when given) and a line comment's line
/// break; else what differs.
inline std::string safety_difference(const std::vector<Token>& before,
                                     const std::vector<Token>& after,
                                     std::optional<bool> upper = std::nullopt) {
  std::vector<const Token*> a, b;
  for (const Token& t : before) {
    if (!detail::is_blank(t.kind) && t.kind != TokenKind::eof) a.push_back(&t);
  }
  for (const Token& t : after) {
    if (!detail::is_blank(t.kind) && t.kind != TokenKind::eof) b.push_back(&t);
  }
  const auto shown = [](const Token& t) {
    return std::string(sql_tokenizer::name_of(t.kind)) + " `" + t.printed() + "`";
  };
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const Token& was = *a[i];
    const Token& now = *b[i];
    if (was.kind != now.kind || was.quote != now.quote) {
      return "token " + std::to_string(i) + ": " + shown(was) + " became " + shown(now);
    }
    std::string was_text = was.printed();
    std::string now_text = now.printed();
    if (was.kind == TokenKind::line_comment) {
      while (!was_text.empty() && (was_text.back() == '\n' || was_text.back() == '\r')) {
        was_text.pop_back();
      }
      while (!now_text.empty() && (now_text.back() == '\n' || now_text.back() == '\r')) {
        now_text.pop_back();
      }
    }
    if (was_text == now_text) continue;
    if (was.is_keyword() && now.keyword == was.keyword &&
        (((!upper || *upper) && now_text == icu_case(was_text, true)) ||
         ((!upper || !*upper) && now_text == icu_case(was_text, false)))) {
      continue;
    }
    return "token " + std::to_string(i) + ": " + shown(was) + " became " + shown(now);
  }
  if (a.size() != b.size()) {
    return std::to_string(a.size()) + " tokens became " + std::to_string(b.size());
  }
  return {};
}

namespace detail {

inline bool is_dot(const Token* t) { return t && t->kind == TokenKind::op && t->body == "."; }

inline bool is_word(const Token* t, std::string_view upper) {
  return t && t->kind == TokenKind::word && t->quote == Quote::none && t->ascii &&
         t->body.size() == upper.size() && icu_case(t->body, true) == upper;
}

// Words after AS that are no alias: the query, body or kind that follows AS
// in DDL and procedures.
inline bool follows_as_in_ddl(const Token& word) {
  static constexpr std::string_view words[] = {
      "ASSIGNMENT", "BEGIN",    "CALL",        "DECLARE",    "DELETE",   "ENUM",   "EXEC",
      "EXECUTE",    "EXTERNAL", "IDENTITY",    "IF",         "IMPLICIT", "INSERT", "MERGE",
      "OF",         "RANGE",    "RESTRICTIVE", "PERMISSIVE", "RETURN",   "ROW",    "SELECT",
      "SET",        "TABLE",    "UPDATE",      "VALUES",     "WITH"};
  if (word.kind != TokenKind::word || word.quote != Quote::none || !word.ascii) return false;
  const std::string upper = icu_case(word.body, true);
  return std::find(std::begin(words), std::end(words), upper) != std::end(words);
}

}  // namespace detail

/// The first word that sits in a name's place in `before` (right beside a
/// `.`, or right after AS) and whose letter case differs in `after`, as
/// "`was` became `now`"; empty when there is none. The tokens are matched by
/// their order among the non-whitespace tokens, up to the first pair of
/// different kinds. A word after AS is no name inside the brackets of CAST,
/// TRY_CAST or SAFE_CAST (a type), after a placeholder (a variable's type),
/// or when it opens what follows AS in DDL (SELECT, BEGIN, TABLE, …).
inline std::string recased_name(const std::vector<Token>& before, const std::vector<Token>& after) {
  std::vector<const Token*> a, b;
  for (const Token& t : before) {
    if (!detail::is_blank(t.kind) && !detail::is_comment(t.kind) && t.kind != TokenKind::eof)
      a.push_back(&t);
  }
  for (const Token& t : after) {
    if (!detail::is_blank(t.kind) && !detail::is_comment(t.kind) && t.kind != TokenKind::eof)
      b.push_back(&t);
  }
  // Whether each open bracket follows a cast function.
  std::vector<bool> casts;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Token& was = *a[i];
    const Token& now = *b[i];
    if (was.kind != now.kind) break;
    if (was.kind == TokenKind::l_paren) {
      const Token* fn = i > 0 ? a[i - 1] : nullptr;
      casts.push_back(detail::is_word(fn, "CAST") || detail::is_word(fn, "TRY_CAST") ||
                      detail::is_word(fn, "SAFE_CAST"));
      continue;
    }
    if (was.kind == TokenKind::r_paren) {
      if (!casts.empty()) casts.pop_back();
      continue;
    }
    if (was.kind != TokenKind::word) continue;
    const Token* left = i > 0 ? a[i - 1] : nullptr;
    const Token* right = i + 1 < a.size() ? a[i + 1] : nullptr;
    bool name = detail::is_dot(left) || detail::is_dot(right);
    if (!name && detail::is_word(left, "AS")) {
      const Token* before_as = i > 1 ? a[i - 2] : nullptr;
      name = !(casts.size() && casts.back()) &&
             !(before_as && before_as->kind == TokenKind::placeholder) &&
             !detail::follows_as_in_ddl(was);
    }
    if (!name) continue;
    const std::string was_text = was.printed();
    const std::string now_text = now.printed();
    if (was_text != now_text && icu_case(was_text, false) == icu_case(now_text, false)) {
      return "`" + was_text + "` became `" + now_text + "`";
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// The figures of one output text.

/// What the lines and statements of one output text show. Each "first_…"
/// names the first line (from 1) that shows it, 0 when none does.
struct TextFigures {
  std::size_t lines = 0;
  std::size_t trailing = 0;
  std::size_t non_empty = 0;
  std::size_t long_lines = 0;
  std::size_t long_single = 0;
  std::size_t long_inside = 0;  // long lines that start inside a token (single pieces too)
  std::size_t statements = 0;
  std::size_t statements_at_0 = 0;
  std::size_t top_level = 0;  // statements outside every procedural block
  std::size_t top_level_at_0 = 0;
  std::vector<std::size_t> indents;  // one per non-empty line
  bool blank_start = false;
  std::size_t first_trailing = 0;
  std::size_t first_long = 0;   // the first long line of more than one piece
  std::size_t first_off_0 = 0;  // of a statement outside every block
  std::size_t deepest = 0;      // the line of the deepest indentation
};

/// The columns of a line: a tab counts tab_columns, every other code point one.
inline std::size_t columns_of(std::string_view line) {
  std::size_t columns = 0;
  for (const char c : line) {
    if (c == '\t') {
      columns += tab_columns;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++columns;
    }
  }
  return columns;
}

namespace detail {

// The words after BEGIN that make it start a transaction, not a block.
inline bool starts_transaction(const Token* next) {
  static constexpr std::string_view words[] = {"TRANSACTION", "TRAN",      "WORK",
                                               "DISTRIBUTED", "DEFERRED",  "IMMEDIATE",
                                               "EXCLUSIVE",   "ISOLATION", "NAME"};
  return std::any_of(std::begin(words), std::end(words),
                     [next](std::string_view word) { return is_word(next, word); });
}

// Whether a BEGIN between `previous` and `next` (the tokens beside it, null
// at either end of the text) opens a block: not a transaction's start, nor a
// name (after a `.`, a `,` or SELECT, or before `;`, `,`, `.`, `=` or a closing
// bracket).
inline bool begin_opens_block(const Token* previous, const Token* next) {
  if (is_dot(previous) || (previous && previous->kind == TokenKind::comma) ||
      is_word(previous, "SELECT") || next == nullptr || starts_transaction(next)) {
    return false;
  }
  switch (next->kind) {
    case TokenKind::semicolon:
    case TokenKind::comma:
    case TokenKind::r_paren:
    case TokenKind::r_square:
    case TokenKind::r_brace:
      return false;
    case TokenKind::op:
      return next->body != "." && next->body != "=";
    default:
      return true;
  }
}

// What a procedural block is, for the word that may follow its END.
enum class Block : std::uint8_t { begin, try_catch, if_, loop, repeat, case_ };

// Whether `word`, right after END, names the kind of block that END closes
// (END IF, END LOOP, END TRY, ...), so that it belongs to the closer.
inline bool names_block(Block block, const Token* word) {
  switch (block) {
    case Block::begin:
      return false;
    case Block::try_catch:
      return is_word(word, "TRY") || is_word(word, "CATCH");
    case Block::if_:
      return is_word(word, "IF");
    case Block::loop:
      return is_word(word, "LOOP") || is_word(word, "WHILE") || is_word(word, "FOR");
    case Block::repeat:
      return is_word(word, "REPEAT");
    case Block::case_:
      return is_word(word, "CASE");
  }
  return false;
}

// Counts the statements of `out` (whose tokens are `tokens`) into `f`: all
// of them, and those that start outside every procedural block.
//
// The blocks are followed outside brackets. BEGIN opens one (BEGIN TRY and
// BEGIN CATCH too) unless it starts a transaction or is a name. At the start
// of a statement (or of a block's body, after THEN or ELSE, or after a label
// `name:`), LOOP, REPEAT and CASE open one, IF waits for its THEN, and WHILE
// and FOR wait for their DO or LOOP; a `;` before that ends the wait (an IF
// or a WHILE whose body is a BEGIN ... END or a single statement). END closes
// the innermost block, with the word after it when that word names the block
// (END IF, END LOOP, END WHILE, END FOR, END REPEAT, END CASE, END TRY, END
// CATCH). A CASE elsewhere is an expression: its END closes it, not a block;
// the expressions open end with their statement.
inline void count_statements(std::string_view out, const std::vector<Token>& tokens,
                             TextFigures& f) {
  std::vector<const Token*> solid;
  for (const Token& token : tokens) {
    if (is_blank(token.kind) || is_comment(token.kind) || token.kind == TokenKind::eof) continue;
    solid.push_back(&token);
  }
  enum class Head : std::uint8_t { none, if_, loop };
  int depth = 0;              // brackets open
  std::vector<Block> blocks;  // procedural blocks open, the innermost last
  std::size_t cases = 0;      // CASE expressions open in the statement
  Head head = Head::none;     // an IF, WHILE or FOR whose body has not opened yet
  bool expect = true;         // a statement starts at the next token
  bool at_start = true;       // the next token starts a statement or a block's body
  for (std::size_t i = 0; i < solid.size(); ++i) {
    const Token& token = *solid[i];
    const Token* previous = i > 0 ? solid[i - 1] : nullptr;
    const Token* next = i + 1 < solid.size() ? solid[i + 1] : nullptr;
    const bool start = at_start;
    const bool inside = !blocks.empty();
    at_start = false;

    // A `;` where a statement would start ends an empty one: no statement.
    if (expect && token.kind != TokenKind::semicolon) {
      expect = false;
      const std::size_t at = static_cast<std::size_t>(token.source.data() - out.data());
      const bool at_0 = at == 0 || out[at - 1] == '\n' || out[at - 1] == '\r';
      ++f.statements;
      if (at_0) ++f.statements_at_0;
      if (!inside) {
        ++f.top_level;
        if (at_0) {
          ++f.top_level_at_0;
        } else if (!f.first_off_0) {
          f.first_off_0 =
              static_cast<std::size_t>(std::count(out.begin(), out.begin() + at, '\n')) + 1;
        }
      }
    }

    switch (token.kind) {
      case TokenKind::l_paren:
      case TokenKind::l_square:
      case TokenKind::l_brace:
        ++depth;
        continue;
      case TokenKind::r_paren:
      case TokenKind::r_square:
      case TokenKind::r_brace:
        depth = std::max(0, depth - 1);
        continue;
      case TokenKind::semicolon:
        if (depth == 0) {
          expect = true;
          at_start = true;
          cases = 0;
          head = Head::none;
        }
        continue;
      default:
        break;
    }
    if (depth != 0) continue;
    // A label before a statement: `name:` keeps the start.
    if (start && (token.kind == TokenKind::word || token.kind == TokenKind::op) &&
        (token.kind == TokenKind::op ? token.body == ":"
                                     : next && next->kind == TokenKind::op && next->body == ":")) {
      at_start = true;
      continue;
    }
    if (token.kind != TokenKind::word || token.quote != Quote::none) continue;

    std::optional<Block> opens;
    if (is_word(&token, "END")) {
      if (cases > 0) {
        --cases;
      } else if (!blocks.empty() && !starts_transaction(next)) {
        const Block closed = blocks.back();
        blocks.pop_back();
        if (names_block(closed, next)) ++i;
        at_start = true;
      }
    } else if (is_word(&token, "CASE")) {
      if (start && cases == 0) {
        opens = Block::case_;
      } else {
        ++cases;
      }
    } else if (cases > 0) {
      // Inside a CASE expression no word opens a block.
    } else if (is_word(&token, "BEGIN")) {
      if (begin_opens_block(previous, next)) {
        const bool try_catch = is_word(next, "TRY") || is_word(next, "CATCH");
        opens = try_catch ? Block::try_catch : Block::begin;
        if (try_catch) ++i;
      }
    } else if (is_word(&token, "THEN")) {
      if (head == Head::if_) opens = Block::if_;
      at_start = true;
    } else if (is_word(&token, "ELSE")) {
      at_start = true;
    } else if (is_word(&token, "DO")) {
      if (head == Head::loop) opens = Block::loop;
    } else if (is_word(&token, "LOOP")) {
      if (head == Head::loop || start) opens = Block::loop;
    } else if (is_word(&token, "REPEAT")) {
      if (start) opens = Block::repeat;
    } else if (start && is_word(&token, "IF")) {
      head = Head::if_;
    } else if (start && (is_word(&token, "WHILE") || is_word(&token, "FOR"))) {
      head = Head::loop;
    }
    if (opens) {
      blocks.push_back(*opens);
      head = Head::none;
      at_start = true;
    }
  }
}

}  // namespace detail

/// The figures of `out` from its tokens (`tokens` is null when the text does
/// not tokenize: every byte then counts as outside a token, and a piece is
/// what lies between spaces). `in` is the text that was formatted.
inline TextFigures text_figures(std::string_view in, std::string_view out,
                                const std::vector<Token>* tokens) {
  TextFigures f;
  // Which token each byte of `out` belongs to: 0 for whitespace, else its
  // index among the tokens + 1.
  std::vector<std::uint32_t> owner(out.size(), 0);
  if (tokens) {
    for (std::size_t t = 0; t < tokens->size(); ++t) {
      const Token& token = (*tokens)[t];
      if (detail::is_blank(token.kind) || token.kind == TokenKind::eof) continue;
      const std::size_t start = static_cast<std::size_t>(token.source.data() - out.data());
      for (std::size_t i = start; i < start + token.source.size(); ++i) {
        owner[i] = static_cast<std::uint32_t>(t + 1);
      }
    }
  }
  const auto first_line_blank = [](std::string_view text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    return text.find_first_not_of(" \t\r") >= end && text.find_first_not_of(" \t\r\n") != text.npos;
  };
  f.blank_start = first_line_blank(out) && !first_line_blank(in);

  std::size_t line_no = 0;
  std::size_t deepest = 0;
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? out.size() : end + 1;
    if (end == std::string_view::npos) end = out.size();
    ++line_no;
    ++f.lines;
    std::size_t stop = end;
    if (stop > start && out[stop - 1] == '\r') --stop;
    const std::string_view line = out.substr(start, stop - start);
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t') && owner[stop - 1] == 0) {
      ++f.trailing;
      if (!f.first_trailing) f.first_trailing = line_no;
    }
    const std::size_t solid = line.find_first_not_of(" \t");
    if (solid != std::string_view::npos) {
      ++f.non_empty;
      const std::size_t indent = columns_of(line.substr(0, solid));
      if (f.indents.empty() || indent > deepest) {
        deepest = indent;
        f.deepest = line_no;
      }
      f.indents.push_back(indent);
      if (columns_of(line) > long_line_columns) {
        ++f.long_lines;
        // A line that starts inside a string or comment of several lines is
        // the token's own, as written.
        const std::uint32_t first = owner[start];
        if (tokens && first != 0 &&
            (*tokens)[first - 1].source.data() < out.data() + static_cast<std::ptrdiff_t>(start)) {
          ++f.long_inside;
        }
        std::size_t pieces = 0;
        if (tokens) {
          std::uint32_t last = 0;
          std::size_t last_start = start;
          for (std::size_t i = start; i < stop; ++i) {
            const std::uint32_t t = owner[i];
            if (t == 0 || t == last) continue;
            last = t;
            last_start = i;
            const TokenKind kind = (*tokens)[t - 1].kind;
            if (kind != TokenKind::comma && kind != TokenKind::semicolon &&
                kind != TokenKind::r_paren && kind != TokenKind::r_square &&
                kind != TokenKind::r_brace) {
              ++pieces;
            }
          }
          // A comment that ends the line stays after its code: when the code
          // before it fits, the comment is the one piece over the width.
          if (pieces > 1 && detail::is_comment((*tokens)[last - 1].kind) &&
              columns_of(out.substr(start, last_start - start)) <= long_line_columns) {
            pieces = 1;
          }
        } else {
          const std::string_view trimmed = line.substr(solid);
          pieces = trimmed.find_first_of(" \t") == std::string_view::npos ? 1 : 2;
        }
        if (pieces <= 1) {
          ++f.long_single;
        } else if (!f.first_long) {
          f.first_long = line_no;
        }
      }
    }
    start = next;
  }

  if (tokens) detail::count_statements(out, *tokens, f);
  return f;
}

// ---------------------------------------------------------------------------
// A row of figures: the files of one rule set.

/// One file to measure: a label (its path for people) and its text.
struct Input {
  std::string label;
  std::string text;
};

/// The columns of the table, in order; the failures are kept by column.
enum class Column : std::uint8_t {
  fixed_point,
  canonical,
  data_safety,
  names,
  trailing,
  long_lines,
  column_0,
  indentation,
  blank_start,
  count_,
};

inline constexpr const char* column_names[] = {"fixed point",    "canonical",        "data safety",
                                               "names re-cased", "trailing blanks",  "long lines",
                                               "column 0",       "indentation > 24", "blank start"};
static_assert(std::size(column_names) == static_cast<std::size_t>(Column::count_));

/// The sums of one row. Percentages are of their own denominators.
struct Row {
  std::string rules;
  std::size_t files = 0;
  std::size_t refused = 0;
  std::size_t formatted = 0;  // files - refused
  std::size_t fixed = 0;
  std::size_t canonical_files = 0;  // formatted files whose input tokenizes
  std::size_t canonical = 0;
  std::size_t safe = 0;  // of canonical_files
  std::size_t recased = 0;
  std::size_t lines = 0;
  std::size_t trailing = 0;
  std::size_t non_empty = 0;
  std::size_t long_lines = 0;
  std::size_t long_single = 0;
  std::size_t long_inside = 0;
  std::size_t statements = 0;
  std::size_t statements_at_0 = 0;
  std::size_t top_level = 0;
  std::size_t top_level_at_0 = 0;
  std::vector<std::size_t> indent_counts;  // lines by their indentation in columns
  std::size_t blank_start = 0;
  /// "label: reason" of the first failing files of each column.
  std::vector<std::string> failures[static_cast<std::size_t>(Column::count_)];
  std::size_t keep_failures = 0;

  void fail(Column column, const std::string& label, const std::string& reason) {
    auto& list = failures[static_cast<std::size_t>(column)];
    if (list.size() < keep_failures) list.push_back(label + ": " + reason);
  }

  void count_indent(std::size_t columns) {
    if (indent_counts.size() <= columns) indent_counts.resize(columns + 1, 0);
    ++indent_counts[columns];
  }

  /// The least indentation that 99 % of the counted lines do not pass.
  std::size_t indent_p99() const {
    std::size_t total = 0;
    for (const std::size_t c : indent_counts) total += c;
    std::size_t seen = 0;
    for (std::size_t columns = 0; columns < indent_counts.size(); ++columns) {
      seen += indent_counts[columns];
      if (seen * 100 >= total * 99) return columns;
    }
    return 0;
  }

  /// Adds the sums of `other` (its failures too, up to keep_failures).
  void add(const Row& other) {
    files += other.files;
    refused += other.refused;
    formatted += other.formatted;
    fixed += other.fixed;
    canonical_files += other.canonical_files;
    canonical += other.canonical;
    safe += other.safe;
    recased += other.recased;
    lines += other.lines;
    trailing += other.trailing;
    non_empty += other.non_empty;
    long_lines += other.long_lines;
    long_single += other.long_single;
    long_inside += other.long_inside;
    statements += other.statements;
    statements_at_0 += other.statements_at_0;
    top_level += other.top_level;
    top_level_at_0 += other.top_level_at_0;
    if (indent_counts.size() < other.indent_counts.size()) {
      indent_counts.resize(other.indent_counts.size(), 0);
    }
    for (std::size_t i = 0; i < other.indent_counts.size(); ++i) {
      indent_counts[i] += other.indent_counts[i];
    }
    blank_start += other.blank_start;
    for (std::size_t c = 0; c < static_cast<std::size_t>(Column::count_); ++c) {
      for (const std::string& f : other.failures[c]) {
        if (failures[c].size() < keep_failures) failures[c].push_back(f);
      }
    }
  }
};

inline double percent(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

namespace detail {

// Where two texts first differ: "line L: `a` / `b`", each line cut short.
inline std::string first_difference(std::string_view a, std::string_view b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t line =
      static_cast<std::size_t>(std::count(a.begin(), a.begin() + at, '\n')) + 1;
  const auto line_of = [at](std::string_view text) {
    const std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = start == std::string_view::npos || at == 0 ? 0 : start + 1;
    std::string shown(
        text.substr(from, std::min<std::size_t>(text.find('\n', from), text.size()) - from));
    if (shown.size() > 70) shown = shown.substr(0, 67) + "...";
    return shown;
  };
  return "line " + std::to_string(line) + ": `" + line_of(a) + "` / `" + line_of(b) + "`";
}

}  // namespace detail

/// The figures of `inputs` formatted by `formatter` under the rule set
/// `database`, keeping the first `keep_failures` failing files of each column.
inline Row measure(const std::vector<Input>& inputs, const std::string& database,
                   Formatter& formatter, std::size_t keep_failures) {
  Row row;
  row.rules = database;
  row.keep_failures = keep_failures;
  row.files = inputs.size();
  const auto& rules = sql_tokenizer::rules_for(database);

  std::vector<std::string> texts;
  texts.reserve(inputs.size());
  for (const Input& input : inputs) texts.push_back(input.text);
  std::vector<common::Result<std::string>> first = formatter.format_all(texts, database);

  // The second round: each output again, and each reflowed input.
  std::vector<std::string> second_texts;
  std::vector<std::size_t> again_at(inputs.size(), SIZE_MAX), reflow_at(inputs.size(), SIZE_MAX);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!first[i]) continue;
    again_at[i] = second_texts.size();
    second_texts.push_back(first[i].value());
    const auto tokens = sql_tokenizer::tokenize(inputs[i].text, rules);
    if (!tokens) continue;
    reflow_at[i] = second_texts.size();
    second_texts.push_back(reflow(tokens.value(), rules));
  }
  std::vector<common::Result<std::string>> second = formatter.format_all(second_texts, database);

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Input& input = inputs[i];
    if (!first[i]) {
      ++row.refused;
      continue;
    }
    ++row.formatted;
    const std::string& out = first[i].value();
    const auto& again = second[again_at[i]];
    if (again && again.value() == out) {
      ++row.fixed;
    } else {
      row.fail(Column::fixed_point, input.label,
               again ? detail::first_difference(out, again.value())
                     : "the output is refused: " + again.error());
    }

    const auto in_tokens = sql_tokenizer::tokenize(input.text, rules);
    const auto out_tokens = sql_tokenizer::tokenize(out, rules);
    if (reflow_at[i] != SIZE_MAX) {
      ++row.canonical_files;
      const auto& reflowed = second[reflow_at[i]];
      if (reflowed && reflowed.value() == out) {
        ++row.canonical;
      } else {
        row.fail(Column::canonical, input.label,
                 reflowed ? detail::first_difference(out, reflowed.value())
                          : "the reflowed text is refused: " + reflowed.error());
      }
      if (!out_tokens) {
        row.fail(Column::data_safety, input.label,
                 "the output does not tokenize: " + out_tokens.error().text());
      } else if (std::string why = safety_difference(in_tokens.value(), out_tokens.value());
                 !why.empty()) {
        row.fail(Column::data_safety, input.label, why);
      } else {
        ++row.safe;
      }
      if (out_tokens) {
        if (std::string which = recased_name(in_tokens.value(), out_tokens.value());
            !which.empty()) {
          ++row.recased;
          row.fail(Column::names, input.label, which);
        }
      }
    }

    const TextFigures f = text_figures(input.text, out, out_tokens ? &out_tokens.value() : nullptr);
    row.lines += f.lines;
    row.trailing += f.trailing;
    if (f.trailing) {
      row.fail(Column::trailing, input.label,
               std::to_string(f.trailing) + " lines, the first is line " +
                   std::to_string(f.first_trailing));
    }
    row.non_empty += f.non_empty;
    row.long_lines += f.long_lines;
    row.long_single += f.long_single;
    row.long_inside += f.long_inside;
    if (f.first_long) {
      row.fail(Column::long_lines, input.label,
               std::to_string(f.long_lines - f.long_single) +
                   " long lines of several pieces, the first is line " +
                   std::to_string(f.first_long));
    }
    row.statements += f.statements;
    row.statements_at_0 += f.statements_at_0;
    row.top_level += f.top_level;
    row.top_level_at_0 += f.top_level_at_0;
    if (f.first_off_0) {
      row.fail(Column::column_0, input.label,
               std::to_string(f.top_level - f.top_level_at_0) +
                   " statements outside blocks not at column 0, the first on line " +
                   std::to_string(f.first_off_0));
    }
    std::size_t deepest = 0;
    for (const std::size_t indent : f.indents) {
      row.count_indent(indent);
      deepest = std::max(deepest, indent);
    }
    if (deepest > 24) {
      row.fail(Column::indentation, input.label,
               "line " + std::to_string(f.deepest) + " is indented " + std::to_string(deepest) +
                   " columns");
    }
    if (f.blank_start) {
      ++row.blank_start;
      row.fail(Column::blank_start, input.label, "the output starts with a blank line");
    }
  }
  return row;
}

// ---------------------------------------------------------------------------
// The table.

/// The table's header, a Markdown table's first two lines.
inline std::string table_header() {
  return "| rules | files | fixed point | canonical | data safety | names re-cased | trailing "
         "blanks | over 100 columns (single pieces of them; inside a token) | statements at column "
         "0 (with statements inside blocks) | indentation p99 "
         "| blank start |\n"
         "|---|---|---|---|---|---|---|---|---|---|---|\n";
}

/// One line of the table for `row`.
inline std::string table_line(const Row& row) {
  char line[512];
  std::snprintf(
      line, sizeof line,
      "| %s | %zu | %.1f %% (%zu refused) | %.1f %% | %.1f %% | %zu (%.1f %%) | %.2f %% | "
      "%.2f %% (%zu of %zu; %zu) | %.1f %% (%.1f %% with statements inside blocks) | %zu | %zu "
      "|\n",
      row.rules.c_str(), row.files, percent(row.fixed, row.formatted), row.refused,
      percent(row.canonical, row.canonical_files), percent(row.safe, row.canonical_files),
      row.recased, percent(row.recased, row.formatted), percent(row.trailing, row.non_empty),
      percent(row.long_lines, row.non_empty), row.long_single, row.long_lines, row.long_inside,
      percent(row.top_level_at_0, row.top_level), percent(row.statements_at_0, row.statements),
      row.indent_p99(), row.blank_start);
  return line;
}

/// The kept failures of `row`, a block per column that has any.
inline std::string failure_lines(const Row& row) {
  std::string out;
  for (std::size_t c = 0; c < static_cast<std::size_t>(Column::count_); ++c) {
    if (row.failures[c].empty()) continue;
    out += "[" + row.rules + "] " + column_names[c] + ":\n";
    for (const std::string& f : row.failures[c]) out += "  " + f + "\n";
  }
  return out;
}

}  // namespace layout_figures
