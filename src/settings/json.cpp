// The settings file's JSON text: a strict reader that knows only the Settings
// record (no document tree is built) and the one-line writer.
//
// Positions in the reader's messages: the reader keeps the index of the next
// unread byte. A message about something it has consumed (a value of the
// wrong type, a duplicate key, a bad escape, the end of input inside a string)
// names the last consumed byte; a message about a byte it has only looked at
// counts that byte as well. Lines count from 1; the column counts the bytes
// of its line up to the position, 0 when there are none.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/unicode.h"
#include "src/settings/settings.h"

namespace quorlin::settings {

namespace {

using JsonError = SettingsFailure;

// text_of indexes this table with the enumerator's value, so the entries must stand in the order
// in which SettingsFailure declares its values. The three entries that end in an opening quote or
// backtick, or in a colon and space, are prefixes that a message is built onto; the rest of the
// sentence is added where the failure is raised.
constexpr std::array<std::string_view, static_cast<std::size_t>(SettingsFailure::count)>
    failure_texts = {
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
        "invalid type: ",
        "invalid value: ",
        "duplicate field `",
        "Unsupported case : '",
};
static_assert(failure_texts.size() == static_cast<std::size_t>(SettingsFailure::count));

// The index is not checked here, so the caller must pass a value below SettingsFailure::count;
// failure_text makes that test before it calls this for outside callers.
constexpr std::string_view text_of(SettingsFailure failure) {
  return failure_texts[static_cast<std::size_t>(failure)];
}

// "invalid type: <found>, expected <wanted>" or the same for invalid_value:
// a value read where the member wants another.
std::string mismatch_message(SettingsFailure failure, std::string_view found,
                             std::string_view wanted) {
  // For example, found "null" and wanted "a string" with invalid_type give "invalid type: null,
  // expected a string". Reader and set_field both build their text here, so JSON input and
  // ready-made values are refused in the same words.
  std::string message(text_of(failure));
  message += found;
  message += ", expected ";
  message += wanted;
  return message;
}

// Tells which member pointer of a Field is in use. Reader::read_field, settings_to_json and
// set_field each switch on it, so a new kind needs a case in all three as well as a pointer in
// Field.
enum class FieldKind : std::uint8_t {
  text,
  flag,
  keywords,
  maybe_flag,
  patterns,
  databases,
  width
};

using Patterns = std::vector<std::string>;
using DatabaseMap = std::vector<std::pair<std::string, std::string>>;

// One member of the settings file. Exactly one of the value pointers is set,
// the one that `kind` names. An opt-in member (beyond the fourteen that every
// file holds) is either a flag or a width that names the flag recording that
// it was given, or an optional value that holds one only when it was given.
struct Field {
  std::string_view key;
  FieldKind kind;
  // The pointers point to members of the Settings type, not into one object, so a single constant
  // table serves each record that is read or written. Their order matters to the helpers below
  // that fill a Field by position.
  std::string Settings::*text = nullptr;
  bool Settings::*flag = nullptr;
  KeywordSet Settings::*keywords = nullptr;
  bool Settings::*given = nullptr;
  std::optional<bool> Settings::*maybe_flag = nullptr;
  std::optional<Patterns> Settings::*patterns = nullptr;
  std::optional<DatabaseMap> Settings::*databases = nullptr;
  std::uint32_t Settings::*width = nullptr;

  // A plain flag and a width are not tested, because such a member is opt-in exactly when it has a
  // `given` pointer. The three optional kinds have no `given`, as the optional itself records
  // presence.
  constexpr bool opt_in() const {
    return given != nullptr || maybe_flag != nullptr || patterns != nullptr || databases != nullptr;
  }
  // Decides whether the writer emits the member. A field with none of these pointers is one of the
  // members that every file holds, hence the final true.
  bool given_in(const Settings& settings) const {
    if (given != nullptr) return settings.*given;
    if (maybe_flag != nullptr) return (settings.*maybe_flag).has_value();
    if (patterns != nullptr) return (settings.*patterns).has_value();
    if (databases != nullptr) return (settings.*databases).has_value();
    return true;
  }
};

// The values a width member accepts, and how its messages name them.
constexpr std::uint32_t min_width = 40;
// Both bounds are accepted values. The text of width_wanted repeats them, so a change to either
// number must be made there too.
constexpr std::uint32_t max_width = 1000;
constexpr std::string_view width_wanted = "an integer from 40 to 1000";

constexpr Field text_field(std::string_view key, std::string Settings::*member) {
  return {key, FieldKind::text, member, nullptr, nullptr};
}
constexpr Field flag_field(std::string_view key, bool Settings::*member) {
  return {key, FieldKind::flag, nullptr, member, nullptr};
}
constexpr Field keywords_field(std::string_view key, KeywordSet Settings::*member) {
  return {key, FieldKind::keywords, nullptr, nullptr, member};
}
constexpr Field opt_in_flag_field(std::string_view key, bool Settings::*member,
                                  bool Settings::*given) {
  // The nullptr after `member` fills the keywords slot, so that `given` lands in its own place;
  // the order is text, flag, keywords, given.
  return {key, FieldKind::flag, nullptr, member, nullptr, given};
}
constexpr Field maybe_flag_field(std::string_view key, std::optional<bool> Settings::*member) {
  return {.key = key, .kind = FieldKind::maybe_flag, .maybe_flag = member};
}
constexpr Field patterns_field(std::string_view key, std::optional<Patterns> Settings::*member) {
  return {.key = key, .kind = FieldKind::patterns, .patterns = member};
}
constexpr Field databases_field(std::string_view key,
                                std::optional<DatabaseMap> Settings::*member) {
  return {.key = key, .kind = FieldKind::databases, .databases = member};
}
constexpr Field opt_in_width_field(std::string_view key, std::uint32_t Settings::*member,
                                   bool Settings::*given) {
  // Both pointers are needed: `width` says where the number goes, and `given` records that the
  // file named it. Without `given`, opt_in would count the member among the fixed ones.
  return {.key = key, .kind = FieldKind::width, .given = given, .width = member};
}

// The members in file order, which is the order of the record's fields: the
// fourteen that every file holds (and the array form fills), then the opt-in
// ones.
constexpr std::size_t always_written = 14;
// Position carries meaning: the array form assigns its values by index and the writer emits in
// this order. Moving an entry among the first fourteen therefore changes what an existing
// array-form file means, and a new opt-in member belongs after them with the array size raised.
constexpr std::array<Field, 21> fields = {
    text_field("database", &Settings::database),
    text_field("keywords_case", &Settings::keywords_case),
    text_field("tabulation_format", &Settings::tabulation_format),
    flag_field("linebreak_after_comma", &Settings::linebreak_after_comma),
    flag_field("linebreak_after_lparenthesis", &Settings::linebreak_after_lparenthesis),
    flag_field("linebreak_after_lbrace", &Settings::linebreak_after_lbrace),
    flag_field("linebreak_after_lbracket", &Settings::linebreak_after_lbracket),
    flag_field("linebreak_after_semicolon", &Settings::linebreak_after_semicolon),
    keywords_field("linebreak_after_keywords", &Settings::linebreak_after_keywords),
    keywords_field("linebreak_before_keywords", &Settings::linebreak_before_keywords),
    flag_field("indentation_parenthesis", &Settings::indentation_parenthesis),
    flag_field("indentation_braces", &Settings::indentation_braces),
    flag_field("indentation_brackets", &Settings::indentation_brackets),
    flag_field("indentation_clauses", &Settings::indentation_clauses),
    opt_in_flag_field("stable_indentation", &Settings::stable_indentation,
                      &Settings::stable_indentation_given),
    opt_in_flag_field("keep_blank_lines", &Settings::keep_blank_lines,
                      &Settings::keep_blank_lines_given),
    patterns_field("exclude", &Settings::exclude),
    maybe_flag_field("respect_gitignore", &Settings::respect_gitignore),
    maybe_flag_field("force_exclude", &Settings::force_exclude),
    databases_field("databases", &Settings::databases),
    opt_in_width_field("line_length", &Settings::line_length, &Settings::line_length_given),
};
// Stops the build if an opt-in member slips into the first fourteen entries or a fixed one behind
// them. The array form relies on this split to know where to stop, and the writer relies on the
// first entry being written every time.
static_assert(std::ranges::none_of(fields.begin(), fields.begin() + always_written,
                                   [](const Field& f) { return f.opt_in(); }) &&
              std::ranges::all_of(fields.begin() + always_written, fields.end(),
                                  [](const Field& f) { return f.opt_in(); }));

// One past the last valid index, so it cannot be mistaken for a real field; callers must compare
// with it before they index `fields`.
constexpr std::size_t no_field = fields.size();

// The match is exact and case-sensitive, and runs on the decoded key: a key spelled with escapes
// is still found if it decodes to the same bytes.
std::size_t find_field(std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return no_field;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the digit's value from 0 to 15, upper and lower case alike, or -1 for a character that
// is not a hex digit, which read_hex4 turns into an invalid escape.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shortest text that reads back as `value`: plain decimals for moderate
// magnitudes (always with a fraction, "100000.0"), an exponent otherwise
// ("1e21", "1.5e-7").
std::string format_float(double value) {
  char buffer[64];
  // Without a precision argument to_chars gives the fewest digits that read back as the same
  // double. The scientific form is requested so that digits and exponent can be taken apart and
  // laid out again below.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // sci is "[-]d[.ddd]e±XX".
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  // The digits are gathered without the point, and the exponent is the power of ten of the first
  // digit. For 1234.5 the text is "1.2345e+03", which gives digits "12345" and exponent 3.
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e; ++k) {
    if (sci[k] != '.') digits += sci[k];
  }
  int exponent = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over, while a minus is left
  // in place for it to read: "e+05" gives 5 and "e-07" gives -7.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (exponent >= -5 && exponent < 17) {
    if (exponent < 0) {
      out += "0.";
      // The first digit stands -exponent places after the point, so one zero fewer goes before it:
      // 0.00015 has digits "15" and exponent -4, and gets "0." then three zeros then "15".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // The number of digits before the point. With 100000 the digits are "1" and the exponent is
      // 5, so whole is 6: five zeros are added, then ".0". With 1234.5 whole is 4, and "12345"
      // splits into "1234" and "5".
      const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
      }
    }
  } else {
    // A single digit gets no point, so 1e21 stays "1e21", while digits "15" with exponent -7
    // become "1.5e-7". to_string drops the plus sign and the leading zero that to_chars writes.
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

// A number read where another type was wanted.
struct Number {
  bool integer = false;  // a whole number within the 64-bit integer bounds
  // describe uses this only for integers, since a floating value carries its own sign in `value`.
  bool negative = false;
  // The absolute value, meaningful only when `integer` is set; otherwise the number is in `value`.
  // Keeping the sign apart lets one field hold the whole unsigned 64-bit range as well as the
  // lowest signed value.
  std::uint64_t magnitude = 0;
  double value = 0;

  std::string describe() const {
    if (integer) {
      return "integer `" + std::string(negative ? "-" : "") + std::to_string(magnitude) + "`";
    }
    return "floating point `" + format_float(value) + "`";
  }
};

// A recursive-descent reader over one text. Each step starts at pos_, moves it past what it
// accepts and returns true; on failure it stores the report in error_ through fail_at and returns
// false, which callers hand straight up to read(). Call read() once per object, since the position
// is not wound back. The text is only viewed, so it must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  common::Result<Settings, common::ErrorRecord> read() {
    // Checked once for the whole text before any parsing, so read_string can copy bytes above the
    // ASCII range without looking at them. This failure is made outside fail_at and does not use
    // the reader's position.
    if (!common::is_valid_utf8(text_))
      return common::unexpected(common::failure_error(common::Failure::invalid_utf8));
    // The record is local until the whole document has been accepted, so members filled before an
    // error never reach the caller. Members that the text does not mention keep what the Settings
    // constructor gave them.
    Settings settings;
    if (!read_document(settings)) return common::unexpected(std::move(error_));
    return settings;
  }

 private:
  // Accepts an object or the array form at the top level. Any other value is read by wrong_type so
  // that the message can name it, and malformed text there is reported as the syntax error it is.
  bool read_document(Settings& settings) {
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_value);
    if (peek() == '{') {
      ++pos_;
      if (!read_object(settings)) return false;
    } else if (peek() == '[') {
      ++pos_;
      if (!read_array_form(settings)) return false;
    } else {
      return wrong_type("struct Settings");
    }
    // After the closing bracket only whitespace may follow; a second value such as in "{} {}" is
    // refused at its first byte.
    skip_whitespace();
    if (!at_end()) return fail_peeked(JsonError::trailing_characters);
    return true;
  }

  bool read_object(Settings& settings) {
    // Marks the known members already met, by index in `fields`. Unknown keys are not recorded, so
    // they may repeat without an error.
    std::array<bool, fields.size()> seen{};
    std::string key;
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_object);
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    // The first round goes directly to the key, because the checks above have already found a byte
    // that is not the closing brace. Later rounds must first see a comma or the end of the object.
    for (bool first = true;; first = false) {
      if (!first) {
        skip_whitespace();
        if (at_end()) return fail_peeked(JsonError::eof_object);
        if (peek() == '}') {
          ++pos_;
          return true;
        }
        if (peek() != ',') return fail_peeked(JsonError::expected_object_comma_or_end);
        ++pos_;
        skip_whitespace();
        if (at_end()) return fail_peeked(JsonError::eof_value);
        // Tested after the comma so that {"a":1,} is reported as a trailing comma; the key check
        // below would otherwise call the brace a key that is not a string.
        if (peek() == '}') return fail_peeked(JsonError::trailing_comma);
      }
      if (peek() != '"') return fail_peeked(JsonError::key_must_be_a_string);
      ++pos_;
      key.clear();
      if (!read_string(key)) return false;
      const std::size_t field = find_field(key);
      if (field != no_field) {
        // Checked before the colon and value are read, so the position in the message is the
        // closing quote of the second key, and the second value is not stored.
        if (seen[field]) {
          return fail_at(SettingsFailure::duplicate_field,
                         std::string(text_of(SettingsFailure::duplicate_field)) + key + "`", pos_);
        }
        seen[field] = true;
      }
      if (!read_colon()) return false;
      if (field == no_field) {
        // The value of an unknown key must still be well-formed JSON, but its content is dropped,
        // so a file with members this table does not know can be read.
        if (!skip_value()) return false;
      } else if (!read_field(field, settings)) {
        return false;
      }
    }
  }

  // The array form: values for the members in file order, at most one each.
  bool read_array_form(Settings& settings) {
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_list);
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (std::size_t field = 0;; ++field) {
      if (!read_field(field, settings)) return false;
      skip_whitespace();
      if (at_end()) return fail_peeked(JsonError::eof_list);
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail_peeked(JsonError::expected_list_comma_or_end);
      ++pos_;
      skip_whitespace();
      if (at_end()) return fail_peeked(JsonError::eof_value);
      if (peek() == ']') return fail_peeked(JsonError::trailing_comma);
      // Comes after the trailing comma test, so fourteen values followed by ",]" are a trailing
      // comma, and a fifteenth value is trailing characters. The check also keeps `field` from
      // reaching the opt-in members.
      if (field + 1 == always_written) return fail_peeked(JsonError::trailing_characters);
    }
  }

  bool read_colon() {
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_object);
    if (peek() != ':') return fail_peeked(JsonError::expected_colon);
    ++pos_;
    return true;
  }

  // Dispatches one value to the reader for its kind; `index` must be a valid index into `fields`,
  // which both callers ensure. The value may have whitespace before it, since each of those
  // readers skips it.
  bool read_field(std::size_t index, Settings& settings) {
    const Field& field = fields[index];
    // Set before the value is read, which does no harm if the value is bad: read() then throws the
    // whole record away.
    if (field.given != nullptr) settings.*field.given = true;
    switch (field.kind) {
      case FieldKind::text:
        return read_text(settings.*field.text);
      case FieldKind::flag:
        return read_flag(settings.*field.flag);
      case FieldKind::keywords:
        return read_keywords(settings.*field.keywords);
      case FieldKind::maybe_flag:
        // emplace makes the optional hold a value first and returns a reference to it, so the
        // plain readers can fill it in place. An empty array or object thus still counts as given,
        // which differs from leaving the member out.
        return read_flag((settings.*field.maybe_flag).emplace());
      case FieldKind::patterns:
        return read_patterns((settings.*field.patterns).emplace());
      case FieldKind::databases:
        return read_databases((settings.*field.databases).emplace());
      case FieldKind::width:
        return read_width(settings.*field.width);
    }
    return false;
  }

  // A whole number from min_width to max_width; any other number is an
  // "invalid value", any other JSON value an "invalid type".
  bool read_width(std::uint32_t& out) {
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_value);
    // A minus sign goes on to read_number, so that -5 is reported as a whole number with a wrong
    // value and not as a wrong type.
    if (peek() != '-' && !is_digit(peek())) return wrong_type(width_wanted);
    Number number;
    if (!read_number(&number)) return false;
    // A number with a fraction or an exponent is not whole here even if its value is: 80.0 and 8e1
    // are both refused as floating point. A whole number too large for 64 bits takes this path
    // too.
    if (!number.integer) {
      return fail_at(
          SettingsFailure::invalid_type,
          mismatch_message(SettingsFailure::invalid_type, number.describe(), width_wanted), pos_);
    }
    // The range is tested on the 64-bit magnitude before the cast below, so a large number cannot
    // wrap into the accepted range. 40 and 1000 pass; 39, 1001 and -40 do not.
    if (number.negative || number.magnitude < min_width || number.magnitude > max_width) {
      return fail_at(
          SettingsFailure::invalid_value,
          mismatch_message(SettingsFailure::invalid_value, number.describe(), width_wanted), pos_);
    }
    out = static_cast<std::uint32_t>(number.magnitude);
    return true;
  }

  bool read_text(std::string& out) {
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_value);
    if (peek() != '"') return wrong_type("a string");
    ++pos_;
    // read_string appends, so the old content, be it a default or the previous item of a list, has
    // to go first.
    out.clear();
    return read_string(out);
  }

  bool read_flag(bool& out) {
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_value);
    // The first letter picks the word and read_ident checks the rest. `out` is set before that
    // check, so it has no meaning when the result is false.
    if (peek() == 't') {
      ++pos_;
      out = true;
      return read_ident("rue");
    }
    if (peek() == 'f') {
      ++pos_;
      out = false;
      return read_ident("alse");
    }
    return wrong_type("a boolean");
  }

  bool read_keywords(KeywordSet& out) {
    std::string keyword;
    // The set is emptied once the opening bracket is read, so the listed keywords replace those
    // already in the record and "[]" leaves it with none.
    return read_string_list([&] { out.clear(); }, keyword, [&] { out.insert(keyword); });
  }

  // An array of strings, kept in order.
  bool read_patterns(Patterns& out) {
    std::string pattern;
    // Nothing needs clearing on opening, because read_field has just made a fresh vector. Repeated
    // strings are kept as separate entries.
    return read_string_list([] {}, pattern, [&] { out.push_back(pattern); });
  }

  // An array of strings: `opened()` once its "[" is read, then each string
  // read into `item` and handed on by `add()`.
  template <class Opened, class Add>
  bool read_string_list(Opened opened, std::string& item, Add add) {
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_value);
    if (peek() != '[') return wrong_type("a sequence");
    ++pos_;
    // Runs before the test for an empty list, so that "[]" also triggers it.
    opened();
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_list);
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      // `item` is refilled on each round, so add() must take what it needs before the next one; it
      // runs only after the string has been read completely.
      if (!read_text(item)) return false;
      add();
      skip_whitespace();
      if (at_end()) return fail_peeked(JsonError::eof_list);
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail_peeked(JsonError::expected_list_comma_or_end);
      ++pos_;
      skip_whitespace();
      if (at_end()) return fail_peeked(JsonError::eof_value);
      if (peek() == ']') return fail_peeked(JsonError::trailing_comma);
    }
  }

  // An object of strings, its members kept in file order.
  bool read_databases(DatabaseMap& out) {
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_value);
    if (peek() != '{') return wrong_type("a map");
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_peeked(JsonError::eof_object);
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (peek() != '"') return fail_peeked(JsonError::key_must_be_a_string);
      ++pos_;
      // Key and value are read straight into the new pair. The references stay valid for this
      // round only, since the next emplace_back may move the vector's storage. A repeated key gets
      // a pair of its own and does not replace the earlier one.
      auto& [pattern, database] = out.emplace_back();
      if (!read_string(pattern) || !read_colon() || !read_text(database)) return false;
      skip_whitespace();
      if (at_end()) return fail_peeked(JsonError::eof_object);
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail_peeked(JsonError::expected_object_comma_or_end);
      ++pos_;
      skip_whitespace();
      if (at_end()) return fail_peeked(JsonError::eof_value);
      if (peek() == '}') return fail_peeked(JsonError::trailing_comma);
    }
  }

  // Reads the value that starts at the next byte only to name it in an
  // "invalid type" message, which names the value's last byte.
  bool wrong_type(std::string_view wanted) {
    std::string found;
    switch (peek()) {
      case 'n':
        ++pos_;
        if (!read_ident("ull")) return false;
        found = "null";
        break;
      case 't':
        ++pos_;
        if (!read_ident("rue")) return false;
        found = "boolean `true`";
        break;
      case 'f':
        ++pos_;
        if (!read_ident("alse")) return false;
        found = "boolean `false`";
        break;
      case '"': {
        ++pos_;
        std::string text;
        if (!read_string(text)) return false;
        found = "string " + quoted_path(text);
        break;
      }
      // Only the opening bracket or brace is consumed, so for arrays and objects the message
      // points at that byte and errors deeper inside are not looked for.
      case '[':
        ++pos_;
        found = "sequence";
        break;
      case '{':
        ++pos_;
        found = "map";
        break;
      default: {
        if (peek() != '-' && !is_digit(peek())) return fail_peeked(JsonError::expected_value);
        Number number;
        if (!read_number(&number)) return false;
        found = number.describe();
        break;
      }
    }
    return fail_at(SettingsFailure::invalid_type,
                   mismatch_message(SettingsFailure::invalid_type, found, wanted), pos_);
  }

  // Skips one well-formed value of any nesting depth. The open containers
  // live on an explicit stack, so deep nesting cannot exhaust the call stack.
  bool skip_value() {
    // True marks an object and false an array, with the innermost container last. Take
    // {"a":[1,2]}: the brace and its key push true, the bracket pushes false, 1 and 2 are skipped
    // as plain values, and the two closing bytes pop both entries, which ends the skip.
    std::vector<bool> in_object;  // one entry per open container
    std::string scratch;
    for (;;) {
      skip_whitespace();
      if (at_end()) return fail_peeked(JsonError::eof_value);
      bool opened = false;
      switch (peek()) {
        case '[':
          ++pos_;
          // An empty container is complete at once and is never pushed, so it is handled below
          // like a scalar. A non-empty one is pushed, and its first value is read in the next
          // round.
          skip_whitespace();
          if (at_end()) return fail_peeked(JsonError::eof_list);
          if (peek() == ']') {
            ++pos_;
          } else {
            in_object.push_back(false);
            opened = true;
          }
          break;
        case '{':
          ++pos_;
          skip_whitespace();
          if (at_end()) return fail_peeked(JsonError::eof_object);
          if (peek() == '}') {
            ++pos_;
          } else {
            // The first key and its colon are taken here, so that the outer loop starts each round
            // at a value, whichever container it is in.
            if (!skip_key(scratch)) return false;
            in_object.push_back(true);
            opened = true;
          }
          break;
        case '"':
          ++pos_;
          scratch.clear();
          if (!read_string(scratch)) return false;
          break;
        case 't':
          ++pos_;
          if (!read_ident("rue")) return false;
          break;
        case 'f':
          ++pos_;
          if (!read_ident("alse")) return false;
          break;
        case 'n':
          ++pos_;
          if (!read_ident("ull")) return false;
          break;
        default:
          if (peek() != '-' && !is_digit(peek())) return fail_peeked(JsonError::expected_value);
          // The form alone is checked, so a skipped number such as 1e999 is accepted although it
          // fits no double.
          if (!read_number(nullptr)) return false;
          break;
      }
      // A newly opened container still needs its first value; the closing loop below would wrongly
      // look for a comma or a closing byte there.
      if (opened) continue;
      // A value is complete: close every container that ends here, then find
      // where the next value starts.
      for (;;) {
        // An empty stack means the value just completed is the one the caller asked to skip. The
        // bytes after it, including a comma, are left for the caller.
        if (in_object.empty()) return true;
        skip_whitespace();
        const bool object = in_object.back();
        if (at_end()) return fail_peeked(object ? JsonError::eof_object : JsonError::eof_list);
        const char close = object ? '}' : ']';
        if (peek() == close) {
          ++pos_;
          // The container that closes is itself a completed value of the one around it, so the
          // loop goes round again: "]]}" closes three levels without returning to the outer loop.
          in_object.pop_back();
          continue;
        }
        if (peek() != ',') {
          return fail_peeked(object ? JsonError::expected_object_comma_or_end
                                    : JsonError::expected_list_comma_or_end);
        }
        ++pos_;
        skip_whitespace();
        if (at_end()) return fail_peeked(JsonError::eof_value);
        if (peek() == close) return fail_peeked(JsonError::trailing_comma);
        // In an object the comma is followed by a key, which must be consumed before the outer
        // loop reads the next value.
        if (object && !skip_key(scratch)) return false;
        break;
      }
    }
  }

  // A key of a skipped object and its colon; the next byte is due to be '"'.
  bool skip_key(std::string& scratch) {
    if (peek() != '"') return fail_peeked(JsonError::key_must_be_a_string);
    ++pos_;
    scratch.clear();
    if (!read_string(scratch)) return false;
    return read_colon();
  }

  // The rest of true, false or null after its first letter.
  bool read_ident(std::string_view rest) {
    // Input that stops inside the word, such as "tru", is an end of input, while "trux" fails at
    // the wrong letter. The byte after the word is left for the caller to judge.
    for (const char expected : rest) {
      if (at_end()) return fail_peeked(JsonError::eof_value);
      if (text_[pos_++] != expected) return fail_consumed(JsonError::expected_ident);
    }
    return true;
  }

  // A number; the next byte is '-' or a digit. With `out` the value is made
  // (and a magnitude beyond the largest double refused); without it only
  // the form is checked.
  bool read_number(Number* out) {
    // Kept so that from_chars can later read the number again from its sign; int_start, after the
    // sign, serves the digit loops.
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail_peeked(JsonError::eof_value);
    const std::size_t int_start = pos_;
    const char first = text_[pos_++];
    if (first == '0') {
      // JSON forbids leading zeros, so 01 is refused at the 1, while 0, 0.5 and 0e1 go on.
      if (!at_end() && is_digit(peek())) return fail_peeked(JsonError::invalid_number);
    } else if (is_digit(first)) {
      while (!at_end() && is_digit(peek())) ++pos_;
    } else {
      // Reached only after a minus sign, since the caller has seen to it that an unsigned number
      // starts with a digit.
      return fail_consumed(JsonError::invalid_number);
    }
    const std::size_t int_end = pos_;
    std::size_t frac_start = pos_;
    std::size_t frac_end = pos_;
    bool whole = true;
    if (!at_end() && peek() == '.') {
      whole = false;
      ++pos_;
      frac_start = pos_;
      while (!at_end() && is_digit(peek())) ++pos_;
      frac_end = pos_;
      if (frac_start == frac_end) {
        // At least one digit must follow the point: "1." at the end of the input is an
        // end-of-input error, and "1.x" an invalid number at the x.
        return fail_peeked(at_end() ? JsonError::eof_value : JsonError::invalid_number);
      }
    }
    std::int64_t exponent = 0;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      // An exponent alone makes the number floating, so 1e2 is not treated as the whole number
      // 100.
      whole = false;
      ++pos_;
      bool exponent_negative = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) exponent_negative = text_[pos_++] == '-';
      if (at_end()) return fail_peeked(JsonError::eof_value);
      if (!is_digit(text_[pos_++])) return fail_consumed(JsonError::invalid_number);
      exponent = text_[pos_ - 1] - '0';
      while (!at_end() && is_digit(peek())) {
        // Saturates: beyond this the value is out of range or zero anyway.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text_[pos_] - '0');
        ++pos_;
      }
      if (exponent_negative) exponent = -exponent;
    }
    if (out == nullptr) return true;

    out->negative = negative;
    if (whole) {
      std::uint64_t magnitude = 0;
      bool overflow = false;
      for (std::size_t i = int_start; i < int_end && !overflow; ++i) {
        const auto digit = static_cast<std::uint64_t>(text_[i] - '0');
        // Tests whether magnitude * 10 + digit would exceed the 64-bit maximum without computing
        // it, as the unsigned product would wrap silently. 18446744073709551615 passes, and the
        // next number up fails on its last digit.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
        } else {
          magnitude = magnitude * 10 + digit;
        }
      }
      // A negative number may reach 2^63, the size of the lowest signed 64-bit value, and a
      // positive one the full unsigned range. Whole numbers beyond these limits are not errors;
      // they fall through and become doubles.
      const std::uint64_t limit =
          negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::uint64_t>::max();
      if (!overflow && magnitude <= limit) {
        out->integer = true;
        // "-0" is the whole number zero.
        out->negative = negative && magnitude != 0;
        out->magnitude = magnitude;
        return true;
      }
    }
    double value = 0;
    // The grammar has been checked above, so this only converts. It starts at the minus sign if
    // there is one, so the value comes out signed.
    const auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: the first is refused, the second
      // is zero. The decimal exponent of the leading significant digit tells.
      std::int64_t magnitude_exponent = 0;
      bool found = false;
      for (std::size_t i = int_start; i < int_end && !found; ++i) {
        if (text_[i] != '0') {
          // The power of ten of the first nonzero digit. For 12e400 the 1 stands one place above
          // the units, which gives 1 + 400 = 401, so the number is too large.
          magnitude_exponent = static_cast<std::int64_t>(int_end - i) - 1 + exponent;
          found = true;
        }
      }
      for (std::size_t i = frac_start; i < frac_end && !found; ++i) {
        if (text_[i] != '0') {
          // The first place after the point counts as -1. For 0.001e-400 the digit has two zeros
          // before it, which gives -2 - 1 - 400 = -403, so the number is too small and becomes
          // zero.
          magnitude_exponent = -static_cast<std::int64_t>(i - frac_start) - 1 + exponent;
          found = true;
        }
      }
      // A number out of range with an exponent of 0 or more is at least 1 in size, so it can only
      // have been too large. Otherwise from_chars has left `value` unset for the result, and the
      // zero below takes the number's sign.
      if (found && magnitude_exponent >= 0) return fail_consumed(JsonError::number_out_of_range);
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
      return fail_consumed(JsonError::invalid_number);
    }
    out->integer = false;
    out->value = value;
    return true;
  }

  // A string's content up to and including its closing quote; the opening
  // quote has been consumed. Escapes are decoded into `out`.
  bool read_string(std::string& out) {
    // Each round copies a run of ordinary bytes in one piece and then handles the byte that
    // stopped it: the closing quote ends the string, a control character is refused, and a
    // backslash starts an escape. `out` is appended to and not cleared, so callers that reuse a
    // buffer must empty it.
    for (;;) {
      const std::size_t run = pos_;
      while (!at_end()) {
        // Compared as unsigned, because the bytes of multi-byte UTF-8 characters would be negative
        // where char is signed and would then pass for control characters.
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      out.append(text_.substr(run, pos_ - run));
      if (at_end()) return fail_peeked(JsonError::eof_string);
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return fail_consumed(JsonError::control_character);
      // Only a backslash gets this far, and it needs at least one more byte.
      if (at_end()) return fail_peeked(JsonError::eof_string);
      switch (text_[pos_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!read_unicode_escape(out)) return false;
          break;
        default:
          return fail_consumed(JsonError::invalid_escape);
      }
    }
  }

  // After "\u": four hex digits, and for a leading surrogate the "\uXXXX"
  // of its trailing half.
  bool read_unicode_escape(std::string& out) {
    std::uint32_t first = 0;
    if (!read_hex4(first)) return false;
    // A trailing half is tested first, as it has no meaning on its own. Whatever then lies outside
    // D800 to DBFF is a complete code point.
    if (first >= 0xDC00 && first <= 0xDFFF) {
      // A trailing half with no leading half before it.
      return fail_consumed(JsonError::invalid_unicode_code_point);
    }
    if (first < 0xD800 || first > 0xDBFF) {
      common::unicode::append_utf8(out, first);
      return true;
    }
    if (at_end()) return fail_peeked(JsonError::eof_string);
    if (text_[pos_++] != '\\') return fail_consumed(JsonError::unexpected_end_of_hex_escape);
    if (at_end()) return fail_peeked(JsonError::eof_string);
    if (text_[pos_++] != 'u') return fail_consumed(JsonError::unexpected_end_of_hex_escape);
    std::uint32_t second = 0;
    if (!read_hex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) {
      return fail_consumed(JsonError::lone_leading_surrogate);
    }
    common::unicode::append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return true;
  }

  // Reads exactly four digits, most significant first: "00e9" gives 14 * 16 + 9 = 233. A fifth
  // digit is left in the text as an ordinary character.
  bool read_hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_peeked(JsonError::eof_string);
      const int digit = hex_value(text_[pos_++]);
      if (digit < 0) return fail_consumed(JsonError::invalid_escape);
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  void skip_whitespace() {
    // The four bytes that JSON counts as whitespace; others, such as a form feed or a no-break
    // space, stop the loop and are refused by whoever looks at them next.
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Only called when not at the end.
  char peek() const { return text_[pos_]; }

  // A message about the bytes consumed so far.
  bool fail_consumed(JsonError error) { return fail_at(error, std::string(text_of(error)), pos_); }

  // A message about the next byte, which counts too (there is none at the
  // end of input).
  bool fail_peeked(JsonError error) {
    // At the end of the input there is no next byte to count, so the size of the text is used;
    // pos_ + 1 would make fail_at read past the end.
    return fail_at(error, std::string(text_of(error)), at_end() ? text_.size() : pos_ + 1);
  }

  // The failure `code` with `message`, placed after the first `count` bytes:
  // the line from 1, the column the bytes of that line before the place.
  bool fail_at(SettingsFailure code, std::string message, std::size_t count) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error_ = common::ErrorRecord{std::move(message), static_cast<std::uint32_t>(line),
                                 static_cast<std::uint32_t>(count - line_start),
                                 common::ErrorDomain::settings, static_cast<int>(code)};
    // Constant, so that a step can report and give up in one return statement.
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Holds a meaningful report only after a step has returned false; read() moves it out to the
  // caller.
  common::ErrorRecord error_;
};

// Appends `text` in quotes, escaped so that read_string gives the same bytes back. Slashes and
// bytes above the ASCII range are copied as they are, and the text is not checked for valid UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  out += '"';
  // Goes byte by byte, which cannot damage multi-byte UTF-8 characters, because all of their bytes
  // are 0x80 or higher and match none of the cases.
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hex_digits[static_cast<unsigned char>(c) >> 4];
          out += hex_digits[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string settings_to_json(const Settings& settings) {
  std::string out;
  out.reserve(512);
  out += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    // Opt-in members that were not given are left out, so reading a file and writing it back does
    // not add them. For the optional kinds this also ensures that there is a value to dereference
    // below.
    if (!field.given_in(settings)) continue;
    // Testing the index is enough even though members can be skipped: the first field is not
    // opt-in, so something has been written before any later one.
    if (i != 0) out += ',';
    append_json_string(out, field.key);
    out += ':';
    switch (field.kind) {
      case FieldKind::text:
        append_json_string(out, settings.*field.text);
        break;
      case FieldKind::flag:
        out += settings.*field.flag ? "true" : "false";
        break;
      case FieldKind::keywords: {
        out += '[';
        bool first = true;
        // Written in the set's own iteration order, which need not be the order in which the file
        // listed them.
        for (const std::string& keyword : settings.*field.keywords) {
          if (!first) out += ',';
          first = false;
          append_json_string(out, keyword);
        }
        out += ']';
        break;
      }
      case FieldKind::maybe_flag:
        out += *(settings.*field.maybe_flag) ? "true" : "false";
        break;
      case FieldKind::patterns: {
        out += '[';
        bool first = true;
        for (const std::string& pattern : *(settings.*field.patterns)) {
          if (!first) out += ',';
          first = false;
          append_json_string(out, pattern);
        }
        out += ']';
        break;
      }
      case FieldKind::databases: {
        out += '{';
        bool first = true;
        // Pairs are written in stored order, so the order of the file survives a round trip,
        // repeated keys included.
        for (const auto& [pattern, database] : *(settings.*field.databases)) {
          if (!first) out += ',';
          first = false;
          append_json_string(out, pattern);
          out += ':';
          append_json_string(out, database);
        }
        out += '}';
        break;
      }
      case FieldKind::width:
        out += std::to_string(settings.*field.width);
        break;
    }
  }
  out += '}';
  return out;
}

std::string_view failure_text(SettingsFailure failure) {
  // The enumerator `count` and anything above it have no text and would index past the table, so
  // they give an empty view. For the kinds that need more words, the result is only the fixed
  // first part of the message.
  if (failure >= SettingsFailure::count) return {};
  return text_of(failure);
}

common::Result<Settings, common::ErrorRecord> read_settings_json(std::string_view text) {
  return Reader(text).read();
}

common::Result<Settings> settings_from_json(std::string_view text) {
  // The same reading as read_settings_json, with the error record reduced to its text for callers
  // that want a single string.
  common::Result<Settings, common::ErrorRecord> read = Reader(text).read();
  if (!read) return common::unexpected(read.error().text());
  return std::move(read).value();
}

namespace {

// What an "invalid type" message says was found, as the reader names the
// same JSON value.
std::string found_text(const SettingsValue& value) {
  switch (value.kind) {
    case SettingsValue::Kind::null:
      return "null";
    case SettingsValue::Kind::boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case SettingsValue::Kind::integer:
      return "integer `" + value.text + "`";
    case SettingsValue::Kind::floating:
      return "floating point `" + format_float(value.floating) + "`";
    case SettingsValue::Kind::text:
      return "string " + quoted_path(value.text);
    case SettingsValue::Kind::sequence:
      return "sequence";
    case SettingsValue::Kind::map:
      return "map";
  }
  return "null";
}

common::Status wrong_value(const SettingsValue& value, std::string_view wanted) {
  return common::unexpected(
      mismatch_message(SettingsFailure::invalid_type, found_text(value), wanted));
}

// The counterpart of Reader::read_field for a value that is already parsed. The kind must match
// exactly, with no conversion: an integer does not pass for a flag, nor a string for a number.
common::Status set_field(const Field& field, const SettingsValue& value, Settings& settings) {
  switch (field.kind) {
    case FieldKind::text:
      if (value.kind != SettingsValue::Kind::text) return wrong_value(value, "a string");
      settings.*field.text = value.text;
      return {};
    case FieldKind::flag:
      if (value.kind != SettingsValue::Kind::boolean) return wrong_value(value, "a boolean");
      settings.*field.flag = value.boolean;
      return {};
    case FieldKind::keywords: {
      if (value.kind != SettingsValue::Kind::sequence) return wrong_value(value, "a sequence");
      KeywordSet& keywords = settings.*field.keywords;
      // The given list replaces the set's earlier content, as in read_keywords. A wrong item may
      // leave the set half filled, but settings_from_values then returns the error and not the
      // record.
      keywords.clear();
      for (const SettingsValue& item : value.items) {
        // The message describes the offending item and not the list around it, as read_text does
        // for an item in JSON.
        if (item.kind != SettingsValue::Kind::text) return wrong_value(item, "a string");
        keywords.insert(item.text);
      }
      return {};
    }
    case FieldKind::maybe_flag:
      if (value.kind != SettingsValue::Kind::boolean) return wrong_value(value, "a boolean");
      settings.*field.maybe_flag = value.boolean;
      return {};
    case FieldKind::patterns: {
      if (value.kind != SettingsValue::Kind::sequence) return wrong_value(value, "a sequence");
      // A fresh vector on each call, so if a key comes twice the later list replaces the earlier
      // one and is not added to it.
      Patterns& patterns = (settings.*field.patterns).emplace();
      for (const SettingsValue& item : value.items) {
        if (item.kind != SettingsValue::Kind::text) return wrong_value(item, "a string");
        patterns.push_back(item.text);
      }
      return {};
    }
    case FieldKind::databases: {
      if (value.kind != SettingsValue::Kind::map) return wrong_value(value, "a map");
      DatabaseMap& databases = (settings.*field.databases).emplace();
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (value.items[i].kind != SettingsValue::Kind::text) {
          return wrong_value(value.items[i], "a string");
        }
        // Keys and items are parallel lists, so a map value must hold a key for each of its items.
        databases.emplace_back(value.keys[i], value.items[i].text);
      }
      return {};
    }
    case FieldKind::width: {
      if (value.kind != SettingsValue::Kind::integer) return wrong_value(value, width_wanted);
      // The decimal digits of a whole number of any size, maybe negative.
      std::uint32_t width = 0;
      const char* end = value.text.data() + value.text.size();
      const auto [ptr, ec] = std::from_chars(value.text.data(), end, width);
      // One test covers all the bad forms: a minus sign is no part of an unsigned number, a huge
      // value is out of range for 32 bits, and leftover characters leave ptr short of the end.
      // They are all reported as a wrong value, since the kind was already an integer.
      if (ec != std::errc() || ptr != end || width < min_width || width > max_width) {
        return common::unexpected(
            mismatch_message(SettingsFailure::invalid_value, found_text(value), width_wanted));
      }
      settings.*field.width = width;
      return {};
    }
  }
  return {};
}

}  // namespace

// Members are applied in the order given, and the first bad one ends the work with its message,
// which carries no position. Members not named keep their defaults. A repeated key is not an error
// here, unlike in the JSON reader: the later value wins.
common::Result<Settings> settings_from_values(
    const std::vector<std::pair<std::string, SettingsValue>>& members) {
  Settings settings;
  for (const auto& [key, value] : members) {
    const std::size_t field = find_field(key);
    // Unknown keys are passed over whatever their value, as the JSON reader does with well-formed
    // ones.
    if (field == no_field) continue;
    if (common::Status set = set_field(fields[field], value, settings); !set) {
      return common::unexpected(std::move(set).error());
    }
  }
  return settings;
}

}  // namespace quorlin::settings
