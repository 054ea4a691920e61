// The generated Unicode tables against ICU, their source, over every code
// point; then what the case mappings promise beyond ICU's answers.
#include "common/unicode.h"

#include <gtest/gtest.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <string>
#include <vector>

namespace unicode = common::unicode;

namespace {

std::string icu_case(const std::string& text, bool upper) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (upper) {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  }
  EXPECT_TRUE(U_SUCCESS(status)) << text;
  return out;
}

std::string ours(const std::string& text, bool upper) {
  std::string out = "kept:";
  if (upper) {
    unicode::append_upper(out, text);
  } else {
    unicode::append_lower(out, text);
  }
  EXPECT_EQ(out.substr(0, 5), "kept:") << "the text before was changed";
  return out.substr(5);
}

std::string utf8(char32_t cp) {
  std::string out;
  unicode::append_utf8(out, cp);
  return out;
}

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// At most this many differences are listed, so that a broken table does not
// flood the output.
constexpr std::size_t shown = 20;

TEST(UnicodeTables, ClassesMatchIcuOnEveryCodePoint) {
  std::vector<std::string> differences;
  std::size_t count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_surrogate(cp)) continue;
    const int type = u_charType(static_cast<UChar32>(cp));
    const bool mark =
        type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
    const bool alphabetic = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
    const bool white_space = u_isUWhiteSpace(static_cast<UChar32>(cp));
    if (unicode::is_alphabetic(cp) != alphabetic || unicode::is_mark(cp) != mark ||
        unicode::is_white_space(cp) != white_space) {
      if (++count <= shown) differences.push_back(std::to_string(cp));
    }
  }
  EXPECT_EQ(count, 0u) << "first code points that differ: " << testing::PrintToString(differences);
}

// Both directions on each code point alone and on either side of a capital
// sigma, whose lower case depends on the cased and case-ignorable characters
// around it: "A<c>Σ" shows whether c is skipped or is cased looking back,
// "AΣ<c>" looking forward.
TEST(UnicodeTables, CaseMappingsMatchIcuOnEveryCodePoint) {
  std::vector<std::string> differences;
  std::size_t count = 0;
  std::size_t changed = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_surrogate(cp)) continue;
    const std::string c = utf8(cp);
    for (const std::string& text : {c, "A" + c + "Σ", "AΣ" + c}) {
      for (const bool upper : {true, false}) {
        const std::string expected = icu_case(text, upper);
        if (ours(text, upper) != expected && ++count <= shown) {
          differences.push_back((upper ? "upper " : "lower ") + text);
        }
        if (text == c && expected != c) ++changed;
      }
    }
    char32_t mapped[3];
    const std::size_t size = unicode::to_upper(cp, mapped);
    if (std::u32string(mapped, size) !=
            [&] {
              std::u32string out;
              const std::string upper = icu_case(c, true);
              for (std::size_t i = 0; i < upper.size();) {
                char32_t d = 0;
                const std::size_t n = unicode::decode_utf8(upper, i, d);
                if (n == 0) return std::u32string(U"invalid");
                out.push_back(d);
                i += n;
              }
              return out;
            }() &&
        ++count <= shown) {
      differences.push_back("to_upper " + c);
    }
  }
  EXPECT_EQ(count, 0u) << "first differences: " << testing::PrintToString(differences);
  // The comparison saw real mappings, not two identities.
  EXPECT_GT(changed, 2500u);
}

TEST(UnicodeTables, FullMappingsAndFinalSigmaInText) {
  struct Case {
    std::string text;
    bool upper;
    std::string expected;
  };
  const Case cases[] = {
      {"straße ﬁx ŉ", true, "STRASSE FIX ʼN"},
      {"İstanbul", false, "i̇stanbul"},
      {"ΟΔΟΣ ΣΟΦΟΣ Σ", false, "οδος σοφος σ"},
      {"ΑΣ'Σ.", false, "ασ'ς."},  // an apostrophe is skipped, a full stop is not cased
      {"ſelect ǅ", true, "SELECT Ǆ"},
      {"ǅ K", false, "ǆ k"},  // title case letter, Kelvin sign
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ours(c.text, c.upper), c.expected) << c.text;
    EXPECT_EQ(icu_case(c.text, c.upper), c.expected) << c.text;
  }
}

TEST(UnicodeTables, InvalidBytesAreCopiedUnchanged) {
  for (const bool upper : {true, false}) {
    const std::string text = "a\xFF\xC3(Σ\xE2\x82";
    const std::string expected = upper ? "A\xFF\xC3(Σ\xE2\x82" : "a\xFF\xC3(σ\xE2\x82";
    EXPECT_EQ(ours(text, upper), expected) << upper;
  }
}

TEST(UnicodeTables, DecodeRefusesWhatIsNotUtf8) {
  struct Case {
    std::string bytes;
    std::size_t size;
    char32_t cp;
  };
  const Case cases[] = {
      {"A", 1, U'A'},
      {"\xC3\xA9", 2, U'é'},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xE2\x82", 0, 0},          // cut short
      {"\x80", 0, 0},              // continuation byte first
      {"\xF8\x88\x80\x80\x80", 0, 0},
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(unicode::decode_utf8(c.bytes, 0, cp), c.size) << testing::PrintToString(c.bytes);
    if (c.size != 0) {
      EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.bytes);
    }
  }
}

}  // namespace
