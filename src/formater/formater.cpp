#include "src/formater/formater.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "common/unicode.h"
#include "sql_tokenizer/inline_loop.h"
#include "src/formater/layout_parts.h"
#include "src/formater/policies.h"
#include "src/formater/width_layout.h"
#include "src/formater/writer.h"

namespace quorlin::formater {

namespace {

using sql_tokenizer::Token;
using sql_tokenizer::TokenKind;

using parts::output_bound;
using parts::output_too_large_text;

using writing::CharText;
using writing::ConvertedText;
using writing::Decision;
using writing::DefaultPolicy;
using writing::letter_case_of;
using writing::LetterCase;
using writing::NoText;
using writing::OutputTooLarge;
using writing::PaddedText;
using writing::printed_text;
using writing::PrintedText;
using writing::StablePolicy;
using writing::WordFacts;
using writing::Writer;
using KeywordLookup = writing::KeywordLookup;

// The whole walk over one text, in three pieces: the walk reads the tokens
// and keeps the level; `Policy` (policies.h) gives each token one
// whitespace decision from the last character written and the level; the
// Writer (writer.h) writes the decision around the token's text, converts
// keywords to their case and owns the output and what it ends with.
// Nothing but the writer writes, and the walk has no branch per layout:
// the layout is the policy, a type. Every member function is inlined into
// the one loop over the tokens, so that the walk's state never leaves
// registers and the stack.
template <class Policy>
class Walk {
 public:
  Walk(const settings::Settings& settings, std::string_view input, std::string& text,
       std::size_t expected, KeywordLookup& after, KeywordLookup& before, std::string& keyword)
      : writer_(text, expected, output_bound(input.size()), input.data() + input.size(),
                settings.tabulation_format, letter_case_of(settings.keywords_case), keyword),
        input_begin_(input.data()),
        after_comma_(settings.linebreak_after_comma),
        after_lparenthesis_(settings.linebreak_after_lparenthesis),
        after_lbrace_(settings.linebreak_after_lbrace),
        after_lbracket_(settings.linebreak_after_lbracket),
        after_semicolon_(settings.linebreak_after_semicolon),
        indent_parenthesis_(settings.indentation_parenthesis),
        indent_braces_(settings.indentation_braces),
        indent_brackets_(settings.indentation_brackets),
        indent_clauses_(settings.indentation_clauses),
        after_(after),
        before_(before) {}

  /// `region`: a "quorlin: off" comment was met; the caller writes the
  /// region with put_region() and goes on after it.
  enum class Outcome : std::uint8_t { ok, region, unsupported_case };

  // `token` is a Token, or a PlainToken whose kind is a constant.
  template <class AnyToken>
  [[gnu::always_inline]] Outcome step(const AnyToken& token) {
    // Every decision of a token looks at the output as it was before that
    // token.
    const char last = writer_.last();
    // Room for all that a token writes: its printed text, up to three line
    // breaks and one indentation (a converted keyword makes its own room).
    writer_.make_room(token.printed_size());
    switch (token.kind) {
      case TokenKind::comma:
        writer_.template write<Policy>(Policy::punctuation(last, level_, after_comma_ ? 1 : 0),
                                       CharText{','});
        break;
      case TokenKind::semicolon:
        writer_.template write<Policy>(Policy::punctuation(last, level_, after_semicolon_ ? 2 : 0),
                                       CharText{';'});
        lower_level();
        break;
      case TokenKind::l_paren:
        open(last, '(', after_lparenthesis_, indent_parenthesis_);
        break;
      case TokenKind::r_paren:
        close(last, ')', after_lparenthesis_, indent_parenthesis_);
        break;
      case TokenKind::l_square:
        open(last, '[', after_lbracket_, indent_brackets_);
        break;
      case TokenKind::r_square:
        close(last, ']', after_lbracket_, indent_brackets_);
        break;
      case TokenKind::l_brace:
        open(last, '{', after_lbrace_, indent_braces_);
        break;
      case TokenKind::r_brace:
        close(last, '}', after_lbrace_, indent_braces_);
        break;
      case TokenKind::space:
        writer_.template write<Policy>(Policy::space(last, level_), NoText{});
        break;
      case TokenKind::newline:
        writer_.template write<Policy>(
            Policy::newline(last, Policy::keep_blank && ends_blank_line(token)), NoText{});
        break;
      case TokenKind::tab:
        // A run of tabs comes as one token: after the first, a tab writes
        // nothing (the output ends with a tab, or drops it), so the run
        // writes what its first tab does.
        writer_.template write<Policy>(Policy::tab(last), NoText{});
        break;
      case TokenKind::line_comment:
      case TokenKind::block_comment: {
        const Decision decision =
            Policy::comment(last, last != '\n' && may_insert_break(last), level_);
        if (region_marker(token) == Marker::off) [[unlikely]] {
          // The region, this comment included, is written as it stands once
          // its end is known.
          writer_.template write<Policy>(decision, NoText{});
          region_start_ = source_of(token).data();
          return Outcome::region;
        }
        writer_.template write<Policy>(decision, printed_text(token));
        break;
      }
      case TokenKind::word:
        return word(token, last);
      case TokenKind::eof:
        break;
      default:
        writer_.template write<Policy>(Policy::other(last, level_), printed_text(token));
        break;
    }
    return Outcome::ok;
  }

  /// Cuts the text to what was written.
  void finish() { writer_.finish(); }

  /// Where the region that the last Outcome::region began in the input.
  const char* region_start() const { return region_start_; }

  /// Writes the input from region_start() up to `end` as it stands. The
  /// tokens in it change nothing else: not the level, not what follows.
  void put_region(const char* end) {
    writer_.put_region(
        std::string_view(region_start_, static_cast<std::size_t>(end - region_start_)));
  }

  /// Whether a comment is "quorlin: on".
  static bool ends_region(const sql_tokenizer::Token& token) {
    return (token.kind == TokenKind::line_comment || token.kind == TokenKind::block_comment) &&
           region_marker(token.source) == Marker::on;
  }

 private:
  [[gnu::always_inline]] void set_level(std::size_t level) {
    level_ = level;
    writer_.set_level(level);
  }

  [[gnu::always_inline]] void lower_level() {
    if (level_ > 0) set_level(level_ - 1);
  }

  // Whitespace that the walk adds of its own directly after a token could
  // change what that token is: under the rules where "--" starts a comment
  // only when whitespace follows, "a--b" is an expression, and "a--\nb" a
  // comment; a "#" followed by whitespace is the same trap. There the walk
  // keeps the two tokens together instead of breaking the line.
  [[gnu::always_inline]] bool may_insert_break(char last) const {
    if (last == '#') return false;
    if (last == '-' && writer_.ends_with_dashes()) return false;
    return true;
  }

  [[gnu::always_inline]] void open(char last, char bracket, bool line_break, bool indents) {
    writer_.template write<Policy>(Policy::punctuation(last, level_, line_break ? 1 : 0),
                                   CharText{bracket});
    if (indents) set_level(level_ + 1);
  }

  [[gnu::always_inline]] void close(char last, char bracket, bool line_break, bool indents) {
    const bool may_break = may_insert_break(last);
    if (indents) lower_level();
    writer_.template write<Policy>(Policy::close(last, may_break, line_break, indents, level_),
                                   CharText{bracket});
  }

  template <class AnyToken>
  [[gnu::always_inline]] Outcome word(const AnyToken& token, char last) {
    // A word that is no keyword (most are names) is laid out as any other
    // token, in every layout.
    if (!token.is_keyword()) {
      writer_.template write<Policy>(Policy::other(last, level_), printed_text(token));
      return Outcome::ok;
    }
    const sql_tokenizer::KeywordId id = token.keyword;
    WordFacts facts{};
    facts.last = last;
    facts.level = level_;
    facts.clause = indent_clauses_ &&
                   (id == sql_tokenizer::keyword_from || id == sql_tokenizer::keyword_where);
    facts.select = indent_clauses_ && id == sql_tokenizer::keyword_select;
    facts.keyword = token.is_keyword();
    facts.qualified = last == '.';

    // Whether a line break may come before the word matters only to a
    // clause keyword or one of linebreak_before_keywords: it is asked of
    // them alone.
    const auto may_break = [&] __attribute__((always_inline)) {
      facts.may_break =
          (facts.clause || facts.select || facts.break_before) && may_insert_break(last);
    };

    // A keyword that is part of a qualified name stays as written.
    if (!facts.keyword || facts.qualified) {
      may_break();
      const Decision decision = Policy::word(facts);
      if (facts.select) set_level(level_ + 1);
      writer_.template write<Policy>(decision, printed_text(token));
      return Outcome::ok;
    }

    if (!writer_.case_supported()) return Outcome::unsupported_case;
    if (token.ascii && token.lead.empty() && token.tail.empty()) {
      // An ASCII word is classified by its ASCII upper case, so it spells its
      // keyword's entry up to letter case: the converted text is the entry
      // itself, or the entry in lower case.
      const std::size_t size = sql_tokenizer::keyword_size(id);
      facts.break_before = before_.holds_own(id);
      facts.break_after = after_.holds_own(id);
      may_break();
      const Decision decision = Policy::word(facts);
      if (facts.select) set_level(level_ + 1);
      writer_.template write<Policy>(
          decision,
          PaddedText{writer_.padded(id), size, Policy::early_keyword_room ? 0 : size + 2});
      return Outcome::ok;
    }
    const PrintedText printed = printed_text(token);
    bool ascii = true;
    const std::string_view converted = writer_.convert(printed, ascii);
    facts.break_before = before_.holds(converted, id, ascii);
    facts.break_after = after_.holds(converted, id, ascii);
    may_break();
    if constexpr (Policy::early_keyword_room) {
      writer_.make_room(converted.size() + token.printed_size());
    }
    const Decision decision = Policy::word(facts);
    if (facts.select) set_level(level_ + 1);
    writer_.template write<Policy>(
        decision,
        ConvertedText{printed, ascii, Policy::early_keyword_room ? 0 : converted.size() + 2});
    return Outcome::ok;
  }

  // A newline token that ends an input line holding nothing but spaces and
  // tabs. The character before that run is the end of the token before it:
  // only a newline token or a line comment ends with a line break.
  template <class AnyToken>
  bool ends_blank_line(const AnyToken& token) const {
    const char* p = source_of(token).data();
    while (p != input_begin_ && (p[-1] == ' ' || p[-1] == '\t')) --p;
    return p != input_begin_ && (p[-1] == '\n' || p[-1] == '\r');
  }

  using Marker = parts::Marker;
  static Marker region_marker(std::string_view comment) { return parts::region_marker(comment); }
  template <class AnyToken>
  [[gnu::always_inline]] static Marker region_marker(const AnyToken& token) {
    return region_marker(source_of(token));
  }

  // The token's characters in the input.
  template <class AnyToken>
  [[gnu::always_inline]] static std::string_view source_of(const AnyToken& token) {
    if constexpr (requires { token.source; }) {
      return token.source;
    } else {
      return token.body;
    }
  }

  Writer writer_;
  const char* input_begin_;
  bool after_comma_;
  bool after_lparenthesis_;
  bool after_lbrace_;
  bool after_lbracket_;
  bool after_semicolon_;
  bool indent_parenthesis_;
  bool indent_braces_;
  bool indent_brackets_;
  bool indent_clauses_;
  // Where the last region left as written began in the input.
  const char* region_start_ = nullptr;
  KeywordLookup& after_;
  KeywordLookup& before_;
  std::size_t level_ = 0;
};

}  // namespace

namespace {

// format_text() once the text is known to be UTF-8, with the walk of the
// layout `Policy`.
template <class Policy>
common::Result<std::string_view, TextFailure> walk_text(const settings::Settings& settings,
                                                        std::string_view text,
                                                        std::string& text_out) {
  sql_tokenizer::Lexer lexer(text, sql_tokenizer::rules_for(settings.database));
  text_out.clear();
  const bool upper = letter_case_of(settings.keywords_case) == LetterCase::upper;
  KeywordLookup after(settings.linebreak_after_keywords, upper);
  KeywordLookup before(settings.linebreak_before_keywords, upper);
  std::string keyword;
  const auto lexical = [](const sql_tokenizer::TokenizeError& error) {
    return common::unexpected(TextFailure(error));
  };
  using Outcome = typename Walk<Policy>::Outcome;
  Walk<Policy> walk(settings, text, text_out, 2 * text.size() + 64, after, before, keyword);
  Outcome outcome = Outcome::ok;
  const auto step = [&](const auto& token) __attribute__((always_inline)) {
    outcome = walk.step(token);
    return outcome == Outcome::ok;
  };
  try {
    for (;;) {
      lexer.each<sql_tokenizer::TabRuns::joined>(step);
      if (outcome != Outcome::region) break;
      // A region left as written: its tokens are read here, outside the
      // walk, up to the "quorlin: on" comment or the end; then the walk goes
      // on.
      outcome = Outcome::ok;
      const char* end = text.data() + text.size();
      bool at_end = true;
      sql_tokenizer::Token token;
      while (lexer.next(token)) {
        if (token.kind == TokenKind::eof) break;
        if (Walk<Policy>::ends_region(token)) {
          end = token.source.data() + token.source.size();
          at_end = false;
          break;
        }
      }
      if (lexer.error() != nullptr) break;
      walk.put_region(end);
      if (at_end) break;
    }
  } catch (const OutputTooLarge&) {
    return common::unexpected(TextFailure{std::string(output_too_large_text)});
  } catch (const std::bad_alloc&) {
    // The text's own failure, not the caller's: memory is free again here.
    return common::unexpected(common::os_error(ENOMEM));
  }
  if (outcome != Outcome::ok) {
    // A lexical error further on wins over a failure of the walk: the rest
    // of the text is read for it.
    sql_tokenizer::Token token;
    while (lexer.next(token)) {
    }
    if (const auto* error = lexer.error()) return lexical(*error);
    return common::unexpected(TextFailure{parts::unsupported_case_text(settings)});
  }
  if (const auto* error = lexer.error()) return lexical(*error);
  walk.finish();
  return std::string_view(text_out);
}

}  // namespace

common::Result<std::string_view, TextFailure> format_text_into(const settings::Settings& settings,
                                                               std::string_view text,
                                                               std::string& storage) {
  if (!common::is_valid_utf8(text)) {
    return common::unexpected(common::failure_error(common::Failure::invalid_utf8));
  }
  if (settings.line_length > 0) return width_layout(settings, text, storage);
  if (settings.stable_indentation) {
    if (settings.keep_blank_lines) return walk_text<StablePolicy<true>>(settings, text, storage);
    return walk_text<StablePolicy<false>>(settings, text, storage);
  }
  if (settings.keep_blank_lines) return walk_text<DefaultPolicy<true>>(settings, text, storage);
  return walk_text<DefaultPolicy<false>>(settings, text, storage);
}

common::Result<std::string, TextFailure> format_text_parts(const settings::Settings& settings,
                                                           std::string_view text) {
  std::string storage;
  common::Result<std::string_view, TextFailure> formatted =
      format_text_into(settings, text, storage);
  if (!formatted) return common::unexpected(std::move(formatted).error());
  return storage;
}

common::Result<std::string> format_text(const settings::Settings& settings, std::string_view text) {
  common::Result<std::string, TextFailure> formatted = format_text_parts(settings, text);
  if (!formatted) return common::unexpected(formatted.error().text());
  return std::move(formatted).value();
}

}  // namespace quorlin::formater
