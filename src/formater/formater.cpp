#include "src/formater/formater.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "sql_tokenizer/sql_tokenizer.h"

namespace quorlin {

namespace {

using sql_tokenizer::Token;
using sql_tokenizer::TokenKind;

constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";

enum class LetterCase : std::uint8_t { upper, lower, unsupported };

// Compared exactly: "Upper" is not supported.
LetterCase letter_case_of(std::string_view value) {
  if (value == "uppercase" || value == "upper") return LetterCase::upper;
  if (value == "lowercase" || value == "lower") return LetterCase::lower;
  return LetterCase::unsupported;
}

constexpr std::array<char, 256> make_ascii_table(bool upper) {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    int mapped = c;
    if (upper && c >= 'a' && c <= 'z') mapped = c - 'a' + 'A';
    if (!upper && c >= 'A' && c <= 'Z') mapped = c - 'A' + 'a';
    table[static_cast<std::size_t>(c)] = static_cast<char>(mapped);
  }
  return table;
}
constexpr std::array<char, 256> ascii_upper = make_ascii_table(true);
constexpr std::array<char, 256> ascii_lower = make_ascii_table(false);

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The whole walk over one text. The layout of a token depends only on its
// kind, on the last character written before it and on the level.
class Walk {
 public:
  Walk(const Settings& settings, std::string& out)
      : settings_(settings),
        out_(out),
        unit_(settings.tabulation_format),
        letter_case_(letter_case_of(settings.keywords_case)) {}

  enum class Outcome : std::uint8_t { ok, unsupported_case, case_mapping_failed };

  Outcome step(const Token& token) {
    // Every "the output ends with" test of a token looks at the output as it
    // was before that token, also after the token has begun to write.
    const char last = out_.empty() ? '\0' : out_.back();
    switch (token.kind) {
      case TokenKind::comma:
        out_ += ',';
        if (settings_.linebreak_after_comma) out_ += '\n';
        break;
      case TokenKind::semicolon:
        out_ += ';';
        if (settings_.linebreak_after_semicolon) out_ += "\n\n";
        lower_level();
        break;
      case TokenKind::l_paren:
        open('(', settings_.linebreak_after_lparenthesis, settings_.indentation_parenthesis);
        break;
      case TokenKind::r_paren:
        close(last, ')', settings_.linebreak_after_lparenthesis,
              settings_.indentation_parenthesis);
        break;
      case TokenKind::l_square:
        open('[', settings_.linebreak_after_lbracket, settings_.indentation_brackets);
        break;
      case TokenKind::r_square:
        close(last, ']', settings_.linebreak_after_lbracket, settings_.indentation_brackets);
        break;
      case TokenKind::l_brace:
        open('{', settings_.linebreak_after_lbrace, settings_.indentation_braces);
        break;
      case TokenKind::r_brace:
        close(last, '}', settings_.linebreak_after_lbrace, settings_.indentation_braces);
        break;
      case TokenKind::space:
        if (last == '\t' || last == '\n') {
          indent(level_);
        } else {
          out_ += ' ';
        }
        break;
      case TokenKind::newline:
        if (last != '\t' && last != '\n') out_ += '\n';
        break;
      case TokenKind::tab:
        if (last != '\t' && last != '\n') out_ += '\t';
        break;
      case TokenKind::line_comment:
      case TokenKind::block_comment:
        if (last != '\n' && may_insert_break(last)) out_ += '\n';
        token.append_printed(out_);
        break;
      case TokenKind::word:
        return word(token, last);
      case TokenKind::eof:
        break;
      default:
        if (last == '\n') indent(level_);
        token.append_printed(out_);
        break;
    }
    return Outcome::ok;
  }

 private:
  void indent(std::size_t level) {
    if (unit_.size() == 1) {
      out_.append(level, unit_[0]);
      return;
    }
    for (std::size_t i = 0; i < level; ++i) out_.append(unit_);
  }

  void lower_level() {
    if (level_ > 0) --level_;
  }

  // Whitespace that the walk adds of its own directly after a token could
  // change what that token is: under the rules where "--" starts a comment
  // only when whitespace follows, "a--b" is an expression, and "a--\nb" a
  // comment; a "#" followed by whitespace is the same trap. There the walk
  // keeps the two tokens together instead of breaking the line.
  bool may_insert_break(char last) const {
    if (last == '#') return false;
    if (last == '-' && out_.size() >= 2 && out_[out_.size() - 2] == '-') return false;
    return true;
  }

  void open(char bracket, bool line_break, bool indents) {
    out_ += bracket;
    if (line_break) out_ += '\n';
    if (indents) ++level_;
  }

  void close(char last, char bracket, bool line_break, bool indents) {
    const bool may_break = may_insert_break(last);
    if (line_break && last != '\n' && may_break) out_ += '\n';
    if (indents) {
      lower_level();
      if (may_break) indent(level_);
    }
    out_ += bracket;
  }

  bool in_set(const KeywordSet& set, std::string_view keyword) const {
    if (set.empty()) return false;
    if (set.find(keyword) != set.end()) return true;
    return set.find(std::string_view("*")) != set.end();
  }

  Outcome word(const Token& token, char last) {
    const bool may_break = may_insert_break(last);
    const bool at_line_start = last == '\n';
    if (settings_.indentation_clauses) {
      if (token.keyword == sql_tokenizer::keyword_from ||
          token.keyword == sql_tokenizer::keyword_where) {
        if (may_break) {
          if (!at_line_start) out_ += '\n';
          indent(level_ > 0 ? level_ - 1 : 0);
        }
      } else if (token.keyword == sql_tokenizer::keyword_select) {
        if (may_break) indent(level_);
        ++level_;
      } else if (at_line_start) {
        indent(level_);
      }
    } else if (at_line_start) {
      indent(level_);
    }

    // A keyword that is part of a qualified name stays as written.
    if (!token.is_keyword() || last == '.') {
      token.append_printed(out_);
      return Outcome::ok;
    }

    if (letter_case_ == LetterCase::unsupported) return Outcome::unsupported_case;
    keyword_.clear();
    mapped_non_ascii_ = false;
    if (!convert(token.lead) || !convert(token.body) || !convert(token.tail)) {
      return Outcome::case_mapping_failed;
    }

    if (!at_line_start && may_break && in_set(settings_.linebreak_before_keywords, keyword_)) {
      out_ += '\n';
    }
    if (mapped_non_ascii_ && follows_name_character()) {
      // A mapped non-ASCII letter can become a character that the token
      // before takes in: "0x1f" then the ligature "fi" of a keyword would
      // read back as "0x1fF". Written as it was, the keyword stays apart.
      token.append_printed(out_);
    } else {
      out_ += keyword_;
    }
    if (in_set(settings_.linebreak_after_keywords, keyword_)) out_ += '\n';
    return Outcome::ok;
  }

  // True when the output ends with a character that a number or a name
  // could continue with.
  bool follows_name_character() const {
    if (out_.empty()) return false;
    const char c = out_.back();
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '_' || c == '$';
  }

  // Writes `text` in the keyword case into keyword_. ASCII needs no library
  // call; everything else gets the full Unicode mapping of the root locale
  // (a sharp s becomes "SS").
  bool convert(std::string_view text) {
    if (is_ascii(text)) {
      const auto& table = letter_case_ == LetterCase::upper ? ascii_upper : ascii_lower;
      for (const char c : text) keyword_ += table[static_cast<unsigned char>(c)];
      return true;
    }
    mapped_non_ascii_ = true;
    icu::StringByteSink<std::string> sink(&keyword_);
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
    if (letter_case_ == LetterCase::upper) {
      icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
    } else {
      icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    }
    return U_SUCCESS(status);
  }

  const Settings& settings_;
  std::string& out_;
  std::string_view unit_;
  LetterCase letter_case_;
  std::size_t level_ = 0;
  // The converted keyword; its storage is reused from word to word.
  std::string keyword_;
  bool mapped_non_ascii_ = false;
};

std::string unsupported_case_text(const Settings& settings) {
  std::string text = "Unsupported case : ";
  text += settings.keywords_case;
  text += " in settings :\n";
  text += debug_string(settings);
  return text;
}

}  // namespace

Result<std::string> format_text(const Settings& settings, std::string_view text) {
  if (!is_valid_utf8(text)) return unexpected(std::string(invalid_utf8_text));

  sql_tokenizer::Lexer lexer(text, sql_tokenizer::rules_for(settings.database));
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 64);
  Walk walk(settings, out);
  Token token;
  while (lexer.next(token)) {
    const Walk::Outcome outcome = walk.step(token);
    if (outcome == Walk::Outcome::ok) continue;
    // The whole text is tokenized before it is walked, so a lexical error
    // further on wins over a failure of the walk.
    while (lexer.next(token)) {
    }
    if (const auto* error = lexer.error()) return unexpected(error->text());
    if (outcome == Walk::Outcome::unsupported_case) {
      return unexpected(unsupported_case_text(settings));
    }
    return unexpected(std::string("Unicode case mapping failed"));
  }
  if (const auto* error = lexer.error()) return unexpected(error->text());
  return Result<std::string>(std::move(out));
}

Status formater(const Settings& settings, std::filesystem::path path) {
  Result<std::string> input = read_file(path);
  if (!input) return unexpected(std::move(input).error());
  Result<std::string> output = format_text(settings, input.value());
  if (!output) return unexpected(std::move(output).error());
  return replace_file(path, output.value(), MissingTarget::fail);
}

}  // namespace quorlin
