// Writes the Unicode tables of common/unicode.cpp, taken from ICU at build
// time, so that the module itself never loads ICU. Usage: unicode_tables OUT
//
// Every code point gets a record: its flags (Alphabetic, a mark, White_Space,
// Cased, Case_Ignorable) and its full upper- and lower-case mappings in the
// root locale. A mapping to one code point is kept as the difference to the
// code point, so that whole alphabets share a record; a longer one as a run
// of the sequence table. The records are found through two stages: the high
// bits of a code point select a block, the low bits the entry in it.
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int block_bits = 7;
constexpr std::uint32_t block_size = 1u << block_bits;
constexpr std::uint32_t code_points = 0x110000;

// Must match the flags of common/unicode.cpp.
enum Flag : unsigned {
  alphabetic = 1,
  mark = 2,
  white_space = 4,
  cased = 8,
  case_ignorable = 16,
};

struct Record {
  unsigned flags = 0;
  // Per direction: the code point count of the mapping, and the difference
  // to the code point (count 1) or the first index in the sequence table.
  unsigned upper_size = 1;
  std::int64_t upper = 0;
  unsigned lower_size = 1;
  std::int64_t lower = 0;
  auto key() const { return std::tie(flags, upper_size, upper, lower_size, lower); }
  bool operator<(const Record& other) const { return key() < other.key(); }
};

// The full mapping of one code point alone, in the root locale; empty when
// ICU fails.
std::vector<std::uint32_t> full_mapping(UChar32 c, bool upper) {
  UChar in[2];
  std::int32_t in_size = 0;
  U16_APPEND_UNSAFE(in, in_size, c);
  UChar out[16];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t size = upper ? u_strToUpper(out, 16, in, in_size, "", &status)
                                  : u_strToLower(out, 16, in, in_size, "", &status);
  std::vector<std::uint32_t> result;
  if (U_FAILURE(status) || size > 16) return result;
  for (std::int32_t i = 0; i < size;) {
    UChar32 d;
    U16_NEXT(out, i, size, d);
    result.push_back(static_cast<std::uint32_t>(d));
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: unicode_tables OUT\n");
    return 2;
  }
  std::vector<std::uint32_t> sequences;
  std::map<Record, std::uint32_t> record_index;
  std::vector<Record> records;
  std::vector<std::uint32_t> entries(code_points);

  const auto set_mapping = [&](UChar32 c, bool upper, unsigned& size, std::int64_t& value) {
    const std::vector<std::uint32_t> mapped = full_mapping(c, upper);
    if (mapped.empty()) {
      std::fprintf(stderr, "unicode_tables: no case mapping for U+%04X\n",
                   static_cast<unsigned>(c));
      return false;
    }
    size = static_cast<unsigned>(mapped.size());
    if (size == 1) {
      value = static_cast<std::int64_t>(mapped[0]) - c;
      return true;
    }
    value = static_cast<std::int64_t>(sequences.size());
    sequences.insert(sequences.end(), mapped.begin(), mapped.end());
    return true;
  };

  for (UChar32 c = 0; c < static_cast<UChar32>(code_points); ++c) {
    Record record;
    // Surrogate code points never come out of a UTF-8 decoder: no facts.
    if (!U_IS_SURROGATE(c)) {
      const std::int8_t type = u_charType(c);
      if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) record.flags |= alphabetic;
      if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
          type == U_ENCLOSING_MARK) {
        record.flags |= mark;
      }
      if (u_isUWhiteSpace(c)) record.flags |= white_space;
      if (u_hasBinaryProperty(c, UCHAR_CASED)) record.flags |= cased;
      if (u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) record.flags |= case_ignorable;
      if (!set_mapping(c, true, record.upper_size, record.upper) ||
          !set_mapping(c, false, record.lower_size, record.lower)) {
        return 1;
      }
    }
    auto [it, added] = record_index.try_emplace(record, static_cast<std::uint32_t>(records.size()));
    if (added) records.push_back(record);
    entries[static_cast<std::uint32_t>(c)] = it->second;
  }

  // Identical blocks are stored once.
  std::map<std::vector<std::uint32_t>, std::uint32_t> block_index;
  std::vector<std::uint32_t> blocks;
  std::vector<std::uint32_t> stage1;
  for (std::uint32_t start = 0; start < code_points; start += block_size) {
    std::vector<std::uint32_t> block(entries.begin() + start, entries.begin() + start + block_size);
    auto [it, added] =
        block_index.try_emplace(block, static_cast<std::uint32_t>(block_index.size()));
    if (added) blocks.insert(blocks.end(), block.begin(), block.end());
    stage1.push_back(it->second);
  }
  if (records.size() > 0xFFFF || block_index.size() > 0xFFFF || sequences.size() > 0xFFFF) {
    std::fprintf(stderr, "unicode_tables: a table outgrew 16-bit indices\n");
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by tools/unicode_tables.cpp from ICU " << U_ICU_VERSION << " (Unicode "
      << U_UNICODE_VERSION << "). Do not edit.\n";
  out << "constexpr unsigned block_bits = " << block_bits << ";\n";
  const auto write_array = [&out](const char* type, const char* name, const auto& values,
                                  const auto& element) {
    out << "constexpr " << type << ' ' << name << "[] = {";
    std::size_t i = 0;
    for (const auto& value : values) {
      out << (i % 16 == 0 ? "\n" : " ");
      element(value);
      out << ',';
      ++i;
    }
    out << "\n};\n";
  };
  write_array("std::uint16_t", "block_of", stage1, [&out](std::uint32_t v) { out << v; });
  write_array("std::uint16_t", "record_of", blocks, [&out](std::uint32_t v) { out << v; });
  write_array("char32_t", "sequences", sequences,
              [&out](std::uint32_t v) { out << "0x" << std::hex << v << std::dec; });
  write_array("CaseRecord", "records", records, [&out](const Record& r) {
    out << '{' << r.flags << ',' << r.upper_size << ',' << r.lower_size << ',' << r.upper << ','
        << r.lower << '}';
  });

  const std::string text = out.str();
  // ICU's caches are released, so that a leak checker in a sanitizer build
  // of this program has nothing to say.
  u_cleanup();
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::fprintf(stderr, "unicode_tables: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
