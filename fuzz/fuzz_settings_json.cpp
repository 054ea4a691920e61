// Reads arbitrary bytes as a settings file. Never crashes; every rejection is
// one of the reader's message texts followed by " at line L column C" (or the
// UTF-8 message); every accepted record written back reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "src/settings/settings.h"

namespace {

// valid_message compares these for equality, not as prefixes, so a text the reader gains or
// rewords must change here too, or its rejections fail the check.
constexpr std::string_view fixed_messages[] = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "expected `\"`",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
};

// What may follow ", expected " at the end of a type message. No entry is the ending of another,
// so their order does not matter.
constexpr std::string_view wanted[] = {"a string", "a boolean",       "a sequence",
                                       "a map",    "struct Settings", "an integer from 40 to 1000"};

// Empty text is refused, so a position with its line or column number left out does not pass.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// substr cuts the count to what is there, so an `s` shorter than the prefix compares unequal
// without a size test.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The size test has to come first: with a longer suffix the subtraction would wrap round and
// substr would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "invalid type: <found>, expected <wanted>", or "invalid value: <number>,
// expected <wanted>" for a width out of its range.
bool valid_type_message(std::string_view m) {
  constexpr std::string_view head = "invalid type: ";
  constexpr std::string_view value_head = "invalid value: ";
  const bool out_of_range = starts_with(m, value_head);
  if (!out_of_range && !starts_with(m, head)) return false;
  m.remove_prefix(out_of_range ? value_head.size() : head.size());
  bool wanted_ok = false;
  // The ending is matched, not the first ", expected ", because a quoted string may hold those
  // words: in `string "a, expected a map", expected a boolean` only the last part is cut off. The
  // loop stops there, as a second match could cut into the quoted text.
  for (std::string_view w : wanted) {
    const std::string tail = ", expected " + std::string(w);
    if (ends_with(m, tail)) {
      m.remove_suffix(tail.size());
      wanted_ok = true;
      break;
    }
  }
  if (!wanted_ok) return false;
  // A width of 1001 leaves "integer `1001`" here, once head and tail are gone.
  if (out_of_range) return starts_with(m, "integer `") && ends_with(m, "`");
  if (m == "boolean `true`" || m == "boolean `false`" || m == "sequence" || m == "map" ||
      m == "null") {
    return true;
  }
  if ((starts_with(m, "integer `") || starts_with(m, "floating point `")) && ends_with(m, "`")) {
    return true;
  }
  return starts_with(m, "string \"") && ends_with(m, "\"") && m.size() >= 8;
}

bool valid_message(std::string_view m) {
  for (std::string_view f : fixed_messages) {
    if (m == f) return true;
  }
  // The field's name varies, so only the text around it is compared.
  if (starts_with(m, "duplicate field `") && ends_with(m, "`")) return true;
  return valid_type_message(m);
}

// Compares member by member: a setting missing from this list could be lost in writing without the
// fuzzer noticing.
bool same(const quorlin::settings::Settings& a, const quorlin::settings::Settings& b) {
  return a.database == b.database && a.keywords_case == b.keywords_case &&
         a.tabulation_format == b.tabulation_format &&
         a.linebreak_after_comma == b.linebreak_after_comma &&
         a.linebreak_after_lparenthesis == b.linebreak_after_lparenthesis &&
         a.linebreak_after_lbrace == b.linebreak_after_lbrace &&
         a.linebreak_after_lbracket == b.linebreak_after_lbracket &&
         a.linebreak_after_semicolon == b.linebreak_after_semicolon &&
         a.linebreak_after_keywords == b.linebreak_after_keywords &&
         a.linebreak_before_keywords == b.linebreak_before_keywords &&
         a.indentation_parenthesis == b.indentation_parenthesis &&
         a.indentation_braces == b.indentation_braces &&
         a.indentation_brackets == b.indentation_brackets &&
         a.indentation_clauses == b.indentation_clauses && a.exclude == b.exclude &&
         a.respect_gitignore == b.respect_gitignore && a.force_exclude == b.force_exclude &&
         a.databases == b.databases;
}

}  // namespace

QUORLIN_FUZZ_ENTRY(replay_settings_json)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = quorlin::settings::settings_from_json(text);
  if (!read) {
    const std::string& e = read.error();
    // This message carries no position, so it has to leave before the search for one.
    if (e == "stream did not contain valid UTF-8") return 0;
    // The position is the last " at line L column C": a quoted string in the
    // message may itself hold those words.
    const std::size_t at = e.rfind(" at line ");
    QUORLIN_FUZZ_CHECK(at != std::string::npos, "json", "no position in: " + e);
    const std::string_view position = std::string_view(e).substr(at + 9);
    const std::size_t column = position.find(" column ");
    QUORLIN_FUZZ_CHECK(column != std::string_view::npos && all_digits(position.substr(0, column)) &&
                           all_digits(position.substr(column + 8)),
                       "json", "a malformed position in: " + e);
    QUORLIN_FUZZ_CHECK(valid_message(std::string_view(e).substr(0, at)), "json",
                       "not one of the reader's messages: " + e);
    return 0;
  }
  // The records are compared, not the texts, so the writer is free to lay out the JSON differently
  // from the input.
  const std::string written = quorlin::settings::settings_to_json(read.value());
  const auto again = quorlin::settings::settings_from_json(written);
  // error() is asked for only when there is no value, since the message is spelled out for both
  // outcomes.
  QUORLIN_FUZZ_CHECK(again.has_value(), "json",
                     "the written record does not read back: " + written + " -> " +
                         (again ? std::string() : again.error()));
  QUORLIN_FUZZ_CHECK(same(read.value(), again.value()), "json",
                     "the written record reads back different: " + written);
  return 0;
}
