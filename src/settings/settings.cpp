/*
 * Builds a one-line text of a settings record for people to read, by appending to a single string
 * that the helpers take by reference. Plain texts and set entries share the same quoting, so a
 * line break inside a value cannot split the line. The text ends with indentation_clauses; the
 * opt-in members are not in it.
 */
#include "src/settings/settings.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/common.h"

namespace quorlin::settings {

namespace {

void append_code_point_escape(std::string& out, std::uint32_t code) {
  out += "\\u{";
  common::append_hex(out, code);
  out += '}';
}

// A text in double quotes, readable on one line: the quote and the backslash
// get a backslash, the usual control characters their short escapes, and every
// other control character (C0, DEL and C1) its code point as \u{hex}.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte such as C3 would be negative and pass the test for being below
    // 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    // Tried before the range test below, which would write a tab by its code point.
    if (common::append_short_escape(out, c)) continue;
    if (c == '\0') {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      append_code_point_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F are two bytes in UTF-8: C2 80..C2 9F.
      append_code_point_escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      // Other UTF-8 bytes pass unchanged, one at a time: in C3 85 the 85 is no control, since only
      // a preceding C2 makes it one.
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Entries come in the hash table's order, so equal sets may print differently; an empty set gives
// {}.
void append_set(std::string& out, const KeywordSet& set) {
  out += '{';
  bool first = true;
  for (const std::string& entry : set) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, entry);
  }
  out += '}';
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

std::string debug_string(const Settings& settings) {
  std::string out = "Settings { database: ";
  append_quoted(out, settings.database);
  out += ", keywords_case: ";
  append_quoted(out, settings.keywords_case);
  out += ", tabulation_format: ";
  // A loaded record holds the unit itself here, so quoting is what makes its tabs visible.
  append_quoted(out, settings.tabulation_format);
  out += ", linebreak_after_comma: ";
  append_bool(out, settings.linebreak_after_comma);
  out += ", linebreak_after_lparenthesis: ";
  append_bool(out, settings.linebreak_after_lparenthesis);
  out += ", linebreak_after_lbrace: ";
  append_bool(out, settings.linebreak_after_lbrace);
  out += ", linebreak_after_lbracket: ";
  append_bool(out, settings.linebreak_after_lbracket);
  out += ", linebreak_after_semicolon: ";
  append_bool(out, settings.linebreak_after_semicolon);
  out += ", linebreak_after_keywords: ";
  append_set(out, settings.linebreak_after_keywords);
  out += ", linebreak_before_keywords: ";
  append_set(out, settings.linebreak_before_keywords);
  out += ", indentation_parenthesis: ";
  append_bool(out, settings.indentation_parenthesis);
  out += ", indentation_braces: ";
  append_bool(out, settings.indentation_braces);
  out += ", indentation_brackets: ";
  append_bool(out, settings.indentation_brackets);
  out += ", indentation_clauses: ";
  append_bool(out, settings.indentation_clauses);
  out += " }";
  return out;
}

}  // namespace quorlin::settings
