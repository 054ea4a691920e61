// Writes the keyword table of the tokenizer from keywords.txt:
//
//   keyword_table KEYWORDS_TXT OUT_DIR
//
// OUT_DIR/sql_tokenizer/keyword_ids.h    how many keywords there are, the longest
//                                        one's size and the identities the
//                                        formatter names
// OUT_DIR/sql_tokenizer/keyword_table.h  the keywords, their spellings padded to
//                                        32 bytes, and the two-slot table that
//                                        finds a word of up to 16 bytes
//
// keywords.txt holds one keyword a line, upper-case ASCII, in byte order; a
// keyword's identity is its line's index among the keywords. Anything else
// in the list is an error, and nothing is written then.
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sql_tokenizer/keyword_hash.h"

namespace {

namespace kh = sql_tokenizer::keyword_hash;

// The longest keyword accepted and the width of the generated Padded arrays. A keyword of exactly
// 32 bytes leaves no NUL after it, so readers need its size from texts.
constexpr std::size_t padded_size = 32;

// Returns 1 so that main can report an error and end with that exit status in one statement.
int fail(const std::string& message) {
  std::cerr << "keyword_table: " << message << "\n";
  return 1;
}

// Always 16 digits: 255 gives "0x00000000000000ffu". That is 19 characters and a NUL, within the
// 24 of the buffer.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llxu", static_cast<unsigned long long>(value));
  return text;
}

// Turns AS into {'A','S'}. Nothing is escaped, which holds because main admits neither quotes nor
// backslashes. The elements left out of the initializer become NULs in the generated array, and
// that is the padding.
std::string chars_of(const std::string& text) {
  std::string out = "{";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 0) out += ',';
    out += '\'';
    out += text[i];
    out += '\'';
  }
  return out + "}";
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Places every keyword of up to 16 bytes in one of its two slots (a cuckoo
// table); false when some keyword finds no place.
bool place(const std::vector<kh::ShortKey>& keys, const std::vector<std::string>& words,
           std::vector<std::size_t>& slots, std::size_t empty) {
  // A slot holds an index into words; `empty` must therefore be a value that is no such index, and
  // main passes words.size().
  slots.assign(kh::slot_count, empty);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].size() > kh::longest_short) continue;
    std::size_t moving = i;
    std::size_t slot = kh::slot_a(kh::hash(keys[moving]));
    bool placed = false;
    // The bound ends a chain of keywords that keep putting each other out.
    for (int kicks = 0; kicks < 500 && !placed; ++kicks) {
      if (slots[slot] == empty) {
        slots[slot] = moving;
        placed = true;
        break;
      }
      // The newcomer takes the slot and `moving` becomes the keyword that sat there. If X sits in
      // slot 3 as its slot_a and Y arrives at 3, Y stays and X goes on to its slot_b.
      std::swap(slots[slot], moving);
      // The keyword put out moves to its other slot.
      const std::uint64_t h = kh::hash(keys[moving]);
      slot = kh::slot_a(h) == slot ? kh::slot_b(h) : kh::slot_a(h);
    }
    // Some keyword is still in hand without a slot, so the table is incomplete and must not be
    // used.
    if (!placed) return false;
  }
  return true;
}

// The directory must already exist, since opening a stream creates none. Closing before the test
// flushes the buffer, so a write that fails only then is reported too.
bool write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: keyword_table KEYWORDS_TXT OUT_DIR");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail(std::string("cannot read ") + argv[1]);
  std::vector<std::string> words;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    // The file is read in binary mode, so a CRLF line end leaves its '\r' here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = std::string(argv[1]) + ":" + std::to_string(number) + ": ";
    if (line.empty() || line.size() > padded_size)
      return fail(where + "a keyword has 1 to 32 bytes");
    for (const char c : line) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
        return fail(where + "a keyword is upper-case letters, digits, '_' and '-'");
      }
    }
    // The comparison is strict, so a duplicate is refused as well as a keyword out of order.
    if (!words.empty() && !(words.back() < line)) return fail(where + "not in byte order");
    words.push_back(line);
  }
  // Identities are written as 16-bit numbers, and so is the count itself, which marks an empty
  // slot; it has to fit as well.
  if (words.empty() || words.size() >= 0xFFFF) return fail("1 to 65534 keywords");
  // Returns words.size() for a word that is not in the list.
  const auto id_of = [&](const std::string& word) -> std::size_t {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) return i;
    }
    return words.size();
  };
  std::size_t longest = 0;
  for (const std::string& w : words) longest = std::max(longest, w.size());

  // keys runs parallel to words: long keywords get a filler key instead of being left out, so that
  // keys[i] always belongs to words[i].
  std::vector<kh::ShortKey> keys;
  std::vector<std::size_t> long_ids;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool fits = words[i].size() <= kh::longest_short;
    keys.push_back(fits ? kh::key_of(words[i]) : kh::ShortKey{~0ull, ~0ull});
    if (!fits) long_ids.push_back(i);
  }
  // This lands at index words.size(), the value of an empty slot. find_keyword can thus read
  // short_keys for whatever a slot holds, without first testing whether it is empty.
  keys.push_back(kh::ShortKey{~0ull, ~0ull});  // no word has a byte 0xFF
  std::vector<std::size_t> slots;
  if (!place(keys, words, slots, words.size())) return fail("a keyword finds no slot");

  const std::string head =
      "// Generated from keywords.txt by sql_tokenizer/generator/keyword_table.cpp.\n";
  std::ostringstream ids;
  ids << head << "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n"
      << "namespace sql_tokenizer::keyword_ids {\n"
      << "inline constexpr std::size_t count = " << words.size() << ";\n"
      << "inline constexpr std::size_t longest = " << longest << ";\n";
  // Each name becomes a lower-case constant, such as `select` for SELECT. A missing one stops the
  // run here, before either header is opened.
  for (const char* name : {"FROM", "SELECT", "WHERE"}) {
    const std::size_t id = id_of(name);
    if (id == words.size()) return fail(std::string("the keyword ") + name + " is missing");
    ids << "inline constexpr std::uint16_t " << lower(name) << " = " << id << ";\n";
  }
  ids << "}  // namespace sql_tokenizer::keyword_ids\n";

  std::ostringstream table;
  table << head
        << "#pragma once\n\n#include <array>\n#include <cstdint>\n#include <string_view>\n\n"
        << "#include \"sql_tokenizer/keyword_hash.h\"\n#include \"sql_tokenizer/keyword_ids.h\"\n\n"
        << "namespace sql_tokenizer::keyword_table {\n\n"
        << "/// The keywords in byte order; a keyword's identity is its index.\n"
        << "inline constexpr std::array<std::string_view, keyword_ids::count> texts = {\n";
  for (const std::string& w : words) table << "    \"" << w << "\",\n";
  table << "};\n\n"
        << "/// Each keyword in upper and in lower case, padded with NULs to 32 bytes so\n"
        << "/// that it is copied with fixed-size stores.\n"
        << "using Padded = std::array<char, " << padded_size << ">;\n";
  // Both arrays follow the order of words, so one identity indexes either spelling.
  for (const bool upper : {true, false}) {
    table << "inline constexpr std::array<Padded, keyword_ids::count> "
          << (upper ? "upper" : "lower") << " = {{\n";
    for (const std::string& w : words) table << "    " << chars_of(upper ? w : lower(w)) << ",\n";
    table << "}};\n";
  }
  table << "\n/// The short key of each keyword of up to 16 bytes, and a key that no word\n"
        << "/// has (a byte 0xFF) for the longer ones and, at `count`, for an empty slot.\n"
        << "inline constexpr std::array<keyword_hash::ShortKey, keyword_ids::count + 1> short_keys "
           "= {{\n";
  // Writes count + 1 keys, the filler for empty slots last.
  for (const kh::ShortKey& k : keys)
    table << "    {" << hex(k.low) << ", " << hex(k.high) << "},\n";
  table << "}};\n\n"
        << "/// The two-slot table: a keyword of up to 16 bytes sits in one of the two\n"
        << "/// slots that its key hashes to; an empty slot holds `count`.\n"
        << "inline constexpr std::array<std::uint16_t, keyword_hash::slot_count> short_slots = {";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    table << (i % 16 == 0 ? "\n    " : " ") << slots[i] << ",";
  }
  // The size is written out from the list, so the array stays valid when no keyword is longer than
  // 16 bytes.
  table << "\n};\n\n/// The keywords longer than 16 bytes, in byte order.\n"
        << "inline constexpr std::array<std::uint16_t, " << long_ids.size() << "> long_ids = {";
  for (const std::size_t id : long_ids) table << id << ", ";
  table << "};\n\n}  // namespace sql_tokenizer::keyword_table\n";

  const std::string dir = std::string(argv[2]) + "/sql_tokenizer/";
  // Both texts are complete by now, so an error in the list leaves earlier headers as they were.
  // The table header includes the identities header, and the two must come from the same run.
  if (!write(dir + "keyword_ids.h", ids.str()) || !write(dir + "keyword_table.h", table.str())) {
    return fail("cannot write into " + dir);
  }
  return 0;
}
