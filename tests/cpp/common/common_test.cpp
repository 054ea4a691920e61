/*
 * Pins down the exact output of the shared text and error helpers: escaping and hex writing, UTF-8
 * checks and repair, and the wording of failures. Most tests walk a local table of inputs and
 * expected results and print the case when it fails. The later tests follow one error through its
 * forms: a record with domain, code and place, a result that shows just text and number, and a
 * status built back from that view. The expected strings are spelled out in full, so changing a
 * message's wording, letter case or punctuation in the helpers means changing it here too.
 */
#include "common/common.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The numbers in the expected texts are literal while the arguments are the errno macros, so this
// holds where ENOENT is 2 and EACCES is 13, as on Linux.
TEST(OsErrorText, NamesMessageAndNumber) {
  EXPECT_EQ(common::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(common::os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(DisplayText, ReplacesEachInvalidSequence) {
  struct Case {
    // A `\x` escape takes in all hex digits that follow it. The case with the byte FF before a "b"
    // is therefore split into two literals; joined, it would read as the single value FFB, too
    // large for a char.
    std::string in, out;
  } cases[] = {
      {"plain/path.sql", "plain/path.sql"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one replacement, not two.
      {"a\xE2\x82", "a\xEF\xBF\xBD"},
      // An encoded surrogate is invalid byte by byte after its lead.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::display_text(std::string_view(c.in)), c.out) << c.in;
    // Ties the two functions together: a text is valid exactly when display_text gives it back
    // unchanged. For C0 AF, neither byte can start a sequence, so two replacements come out and
    // is_valid_utf8 must say false.
    EXPECT_EQ(common::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

// Escaping works on control bytes and does not check the encoding, so a stray FF passes through.
// Backslashes are not doubled either, which means the output cannot be turned back: a real line
// feed and a typed backslash followed by "n" look the same. The case with a zero byte gives its
// length, 3 + 1 + 3 = 7, because a plain literal would end at the zero.
TEST(AppendEscaped, ControlCharactersOnlyAreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain/path.sql", "plain/path.sql"},
      {"back\\slash \"quoted\" caf\xC3\xA9 \xFF", "back\\slash \"quoted\" caf\xC3\xA9 \xFF"},
      {"x\necho INJECTED #.sql", "x\\necho INJECTED #.sql"},
      {"\t\r\n", "\\t\\r\\n"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x1f\x7f\x20~", "\\x01\\x1f\\x7f ~"},
      // U+0085 and U+2028 are line breaks to some readers, but no terminal
      // control: they stay.
      {"\xC2\x85\xE2\x80\xA8", "\xC2\x85\xE2\x80\xA8"},
  };
  for (const auto& c : cases) {
    // The text already in the string shows that the helper appends and leaves earlier content
    // alone.
    std::string out = "kept:";
    common::append_escaped(out, c.in);
    EXPECT_EQ(out, "kept:" + c.out) << c.in;
  }
}

// Zero is the edge case: it has no significant digits, yet width 1 must still write "0". Padding
// works from the same minimum, so 7 at width 4 gives "0007".
TEST(AppendHex, WidthAndLetters) {
  struct Case {
    std::uint32_t value;
    std::size_t width;
    common::HexLetters letters;
    std::string out;
  } cases[] = {
      {0, 1, common::HexLetters::lower, "0"},
      {0, 2, common::HexLetters::upper, "00"},
      {0x1b, 2, common::HexLetters::lower, "1b"},
      {0x1b, 2, common::HexLetters::upper, "1B"},
      {0x7, 4, common::HexLetters::upper, "0007"},
      // The width is the least count: a longer value is written whole.
      {0x202e, 2, common::HexLetters::lower, "202e"},
      {0x10ffff, 1, common::HexLetters::lower, "10ffff"},
      {0xffffffff, 1, common::HexLetters::upper, "FFFFFFFF"},
  };
  for (const auto& c : cases) {
    std::string out = "kept:";
    common::append_hex(out, c.value, c.width, c.letters);
    EXPECT_EQ(out, "kept:" + c.out) << c.value;
  }
}

TEST(AppendShortEscape, TheFiveShortEscapesAndNothingElse) {
  const std::pair<char32_t, std::string> escaped[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\r', "\\r"},
  };
  for (const auto& [c, escape] : escaped) {
    std::string out = "kept:";
    EXPECT_TRUE(common::append_short_escape(out, c)) << escape;
    EXPECT_EQ(out, "kept:" + escape);
  }
  // The writers escape every other character each its own way.
  for (const char32_t c : {char32_t{0}, char32_t{'\b'}, char32_t{'\f'}, char32_t{0x1b},
                           char32_t{0x7f}, char32_t{'a'}, char32_t{'\''}, char32_t{0x2028}}) {
    std::string out = "kept:";
    // The return value tells the caller whether the character was handled. On false the string
    // must be untouched, so that the caller can append its own form without removing anything
    // first. The cast prints the code point as a number, since C++20 deletes narrow stream output
    // of char32_t.
    EXPECT_FALSE(common::append_short_escape(out, c)) << static_cast<std::uint32_t>(c);
    EXPECT_EQ(out, "kept:");
  }
}

TEST(FailureText, EachFixedTextAndThePlaceOfAnError) {
  EXPECT_EQ(common::failure_text(common::Failure::invalid_utf8),
            "stream did not contain valid UTF-8");
  EXPECT_EQ(common::failure_text(common::Failure::not_regular_file), "not a regular file");
  EXPECT_EQ(common::text_at("unterminated string", 3, 14),
            "unterminated string at Line: 3, Column: 14");
}

// Number 0 stands for a failure with no errno behind it.
TEST(Status, CarriesTheNumberBesideTheText) {
  const common::Status plain = common::unexpected(std::string("no number"));
  EXPECT_EQ(plain.error(), "no number");
  EXPECT_EQ(plain.error_number(), 0);
  const common::Status system = common::os_failure(ENOSPC);
  EXPECT_EQ(system.error(), "No space left on device (os error 28)");
  EXPECT_EQ(system.error_number(), ENOSPC);
}

TEST(ErrorRecord, CodeAndPlaceMakeTheTextOfEachDomain) {
  using common::ErrorDomain;
  using common::ErrorRecord;
  struct Case {
    ErrorRecord record;
    ErrorDomain domain;
    int code;
    std::string text;
    // Equals the code when the domain is system and is 0 otherwise, so a lexer or settings code
    // such as 17 is not mistaken for an errno. The same fixed kind of failure lands in the system
    // domain when an errno is passed with it and in the common domain when not.
    int system_error;
  };
  // Line and column have the same type, so swapping them would compile; the cases use different
  // values for the two to make a swap show in the text.
  const auto placed = [](const char* message, std::uint32_t line, std::uint32_t column,
                         ErrorDomain domain, int code) {
    return ErrorRecord{message, line, column, domain, code};
  };
  const std::vector<Case> cases = {
      {common::os_error(ENOENT), ErrorDomain::system, ENOENT,
       "No such file or directory (os error 2)", ENOENT},
      // A fixed text that callers tell by its errno.
      {common::failure_error(common::Failure::not_regular_file, EINVAL), ErrorDomain::system,
       EINVAL, "not a regular file", EINVAL},
      {common::failure_error(common::Failure::invalid_utf8), ErrorDomain::common,
       static_cast<int>(common::Failure::invalid_utf8), "stream did not contain valid UTF-8", 0},
      {placed("Unterminated string literal", 3, 8, ErrorDomain::lexer, 0), ErrorDomain::lexer, 0,
       "Unterminated string literal at Line: 3, Column: 8", 0},
      // The settings reader names its place its own way; column 0 is a place.
      {placed("trailing comma", 2, 0, ErrorDomain::settings, 17), ErrorDomain::settings, 17,
       "trailing comma at line 2 column 0", 0},
      // Line 0: no place, whatever the column says.
      {placed("Unsupported case : 'x'", 0, 4, ErrorDomain::settings, 23), ErrorDomain::settings, 23,
       "Unsupported case : 'x'", 0},
      {placed("output too large", 0, 0, ErrorDomain::none, 0), ErrorDomain::none, 0,
       "output too large", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record.domain, c.domain) << c.text;
    EXPECT_EQ(c.record.code, c.code) << c.text;
    EXPECT_EQ(c.record.text(), c.text);
    EXPECT_EQ(c.record.system_error(), c.system_error) << c.text;
  }
  EXPECT_TRUE(common::failure_error(common::Failure::invalid_utf8)
                  .is(ErrorDomain::common, common::Failure::invalid_utf8));
  // The same number in another domain is another code.
  EXPECT_FALSE(common::os_error(static_cast<int>(common::Failure::invalid_utf8))
                   .is(ErrorDomain::common, common::Failure::invalid_utf8));
}

TEST(ErrorRecord, TextAndNumberViewOfCallersThatReadOnlyThose) {
  // A result of records converts to one of Error, as its callers hold it.
  common::Result<int, common::Error> failed =
      common::Result<int, common::ErrorRecord>(common::os_failure(EACCES));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "Permission denied (os error 13)");
  EXPECT_EQ(failed.error().number, EACCES);
  common::Result<int, common::Error> placed = common::Result<int, common::ErrorRecord>(
      common::unexpected(common::ErrorRecord{"bad", 1, 2, common::ErrorDomain::lexer, 0}));
  // The view's text already includes the place, because line and column are written into it during
  // the conversion.
  EXPECT_EQ(placed.error().text, "bad at Line: 1, Column: 2");
  EXPECT_EQ(placed.error().number, 0);
  common::Result<int, common::Error> value = common::Result<int, common::ErrorRecord>(7);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value.value(), 7);
  // A boolean value stays the value, not whether there is one.
  common::Result<bool, common::Error> no = common::Result<bool, common::ErrorRecord>(false);
  ASSERT_TRUE(no.has_value());
  EXPECT_FALSE(no.value());

  // And back into a status, number kept.
  common::Status status = common::unexpected(std::move(failed).error());
  EXPECT_EQ(status.error(), "Permission denied (os error 13)");
  EXPECT_EQ(status.error_number(), EACCES);
  // The errno is enough to put the rebuilt status back in the system domain.
  EXPECT_EQ(status.record().domain, common::ErrorDomain::system);
}

// The long ASCII runs place the interesting bytes well past the start, so a check that skips ASCII
// in blocks must still stop at the right one; the lone continuation byte sits at offset 33, beyond
// a 32-byte block. F4 90 80 80 would decode to 0x110000, one past the last code point.
TEST(IsValidUtf8, AsciiRunsAndEverySequenceBetweenThem) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {std::string(100, 'a'), true},
      {std::string(40, 'a') + "\xC3\xA9" + std::string(40, 'b'), true},
      {std::string(40, 'a') + "\xC3" + std::string(40, 'b'), false},  // cut short by ASCII
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", true},                         // two in a row
      {"\xE0\x80\x80", false},                                        // overlong
      {"\xED\xA0\x80", false},                                        // a surrogate
      {"\xF4\x90\x80\x80", false},                                    // past U+10FFFF
      {std::string(33, 'a') + "\x80", false},                         // a lone continuation
  };
  for (const Case& c : cases) EXPECT_EQ(common::is_valid_utf8(c.text), c.valid) << c.text;
}
