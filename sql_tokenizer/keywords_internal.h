// Keyword lookup in the sorted keyword table.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <string_view>

#include "sql_tokenizer/sql_tokenizer.h"

namespace sql_tokenizer {

constexpr std::size_t longest_keyword() {
  std::size_t longest = 0;
  for (const std::string_view k : keywords) longest = k.size() > longest ? k.size() : longest;
  return longest;
}
inline constexpr std::size_t max_keyword_length = longest_keyword();

/// A keyword (or a word) of at most 32 bytes as four big-endian 64-bit
/// numbers, zero-padded: comparing keys compares the texts in byte order,
/// without a call to memcmp.
struct KeywordKey {
  std::uint64_t part[4] = {0, 0, 0, 0};
  constexpr bool operator==(const KeywordKey&) const = default;
  constexpr bool operator<(const KeywordKey& o) const {
    for (int i = 0; i < 4; ++i) {
      if (part[i] != o.part[i]) return part[i] < o.part[i];
    }
    return false;
  }
};

/// The key of an upper-case text of at most 32 bytes.
constexpr KeywordKey make_key(std::string_view upper) {
  KeywordKey key;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    key.part[i / 8] |= static_cast<std::uint64_t>(static_cast<unsigned char>(upper[i])) << (56 - 8 * (i % 8));
  }
  return key;
}

constexpr std::array<KeywordKey, keywords.size()> make_keyword_keys() {
  std::array<KeywordKey, keywords.size()> keys{};
  for (std::size_t i = 0; i < keywords.size(); ++i) keys[i] = make_key(keywords[i]);
  return keys;
}
inline constexpr std::array<KeywordKey, keywords.size()> keyword_keys = make_keyword_keys();

static_assert(longest_keyword() <= 32);

/// The keyword table as an open-addressing hash table of keys: a word is
/// looked up by one multiplication and, mostly, one comparison of keys.
inline constexpr std::size_t keyword_slot_count = 4096;  // a power of two, load under 1/4

constexpr std::size_t slot_of(const KeywordKey& key) {
  const std::uint64_t mixed = key.part[0] ^ (key.part[1] * 0x9E3779B97F4A7C15u) ^
                              (key.part[2] * 0xC2B2AE3D27D4EB4Fu) ^ key.part[3];
  return static_cast<std::size_t>((mixed * 0xD6E8FEB86659FD93u) >> 52);
}
static_assert(std::size_t{1} << 12 == keyword_slot_count);

constexpr std::array<KeywordId, keyword_slot_count> make_keyword_slots() {
  std::array<KeywordId, keyword_slot_count> slots{};
  for (KeywordId& s : slots) s = no_keyword;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    std::size_t s = slot_of(keyword_keys[i]);
    while (slots[s] != no_keyword) s = (s + 1) & (keyword_slot_count - 1);
    slots[s] = static_cast<KeywordId>(i);
  }
  return slots;
}
inline constexpr std::array<KeywordId, keyword_slot_count> keyword_slots = make_keyword_slots();

constexpr std::array<std::uint8_t, keywords.size()> make_keyword_sizes() {
  std::array<std::uint8_t, keywords.size()> sizes{};
  for (std::size_t i = 0; i < keywords.size(); ++i) sizes[i] = static_cast<std::uint8_t>(keywords[i].size());
  return sizes;
}
inline constexpr std::array<std::uint8_t, keywords.size()> keyword_sizes = make_keyword_sizes();

/// The keyword whose upper-case text of `size` bytes (1 to 32) has the key
/// `key`, or no_keyword. The size is compared too: a key does not tell a
/// trailing NUL from the padding.
constexpr KeywordId lookup_key(const KeywordKey& key, std::size_t size) {
  std::size_t s = slot_of(key);
  for (;;) {
    const KeywordId id = keyword_slots[s];
    if (id == no_keyword) return no_keyword;
    if (keyword_keys[id] == key && keyword_sizes[id] == size) return id;
    s = (s + 1) & (keyword_slot_count - 1);
  }
}

/// The keyword whose text is exactly `upper`, or no_keyword.
constexpr KeywordId lookup_upper(std::string_view upper) {
  if (upper.empty() || upper.size() > max_keyword_length) return no_keyword;
  return lookup_key(make_key(upper), upper.size());
}
static_assert(lookup_upper("SELECT") == keyword_select);
static_assert(lookup_upper("FROM") == keyword_from);
static_assert(lookup_upper("WHERE") == keyword_where);
static_assert(lookup_upper("SELECTX") == no_keyword);

/// classify() for a word of ASCII characters only: no ICU, no allocation.
KeywordId classify_ascii(std::string_view word);

/// Eight bytes of ASCII text from p with the first `size` of them kept (all
/// eight for a size of 8 or more) and upper-cased, in memory order: one half
/// of a short key.
[[gnu::always_inline]] inline std::uint64_t upper_half(const char* p, std::size_t size) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  // The bytes to keep, without a shift by 64 for size 8.
  const std::uint64_t keep_low = (std::uint64_t{1} << (8 * (size & 7))) - 1;
  const std::uint64_t keep = size >= 8 ? ~std::uint64_t{0} : keep_low;
  v &= std::endian::native == std::endian::little ? keep : __builtin_bswap64(keep);
  // Every byte is below 0x80, so no sum carries into its neighbour.
  return v - (detail::bytes_in_range(v, 'a', 'z') >> 2);  // 0x80 >> 2 == 'a' - 'A'
}

/// upper_half() for `size` from 1 to 8, in big-endian order: one part of a
/// key of the sorted table.
inline std::uint64_t upper_part(const char* p, std::size_t size) {
  const std::uint64_t v = upper_half(p, size);
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

/// Words of up to 16 bytes, most words of a SQL text, are looked up in a
/// second table without a loop or a branch on the outcome: a word's key is
/// its two upper-cased eight-byte halves in memory order, zero-padded (a
/// word holds no NUL, so the key also tells its size), and each keyword of
/// up to 16 bytes sits in one of two slots that its key hashes to (a cuckoo
/// table). Both candidates are compared, and the match is selected.
struct ShortKey {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

/// The short key of an upper-case text of at most 16 bytes.
constexpr ShortKey make_short_key(std::string_view upper) {
  ShortKey key;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const std::uint64_t byte = static_cast<unsigned char>(upper[i]);
    if constexpr (std::endian::native == std::endian::little) {
      (i < 8 ? key.low : key.high) |= byte << (8 * (i % 8));
    } else {
      (i < 8 ? key.low : key.high) |= byte << (56 - 8 * (i % 8));
    }
  }
  return key;
}

inline constexpr std::size_t short_slot_bits = 12;
inline constexpr std::size_t short_slot_count = std::size_t{1} << short_slot_bits;

constexpr std::uint64_t short_hash(const ShortKey& key) {
  return key.low * 0x9E3779B97F4A7C15u + key.high * 0xC2B2AE3D27D4EB4Fu;
}
constexpr std::size_t short_slot_a(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - short_slot_bits));
}
constexpr std::size_t short_slot_b(std::uint64_t hash) {
  return static_cast<std::size_t>((hash * 0xD6E8FEB86659FD93u) >> (64 - short_slot_bits));
}

/// The short keys by keyword identity, and one more at `keywords.size()`
/// that no word matches (no word has a byte 0xFF): the identity of an empty
/// slot. Keywords longer than 16 bytes get that key too.
constexpr std::array<ShortKey, keywords.size() + 1> make_short_keys() {
  std::array<ShortKey, keywords.size() + 1> keys{};
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    keys[i] = keywords[i].size() <= 16 ? make_short_key(keywords[i]) : ShortKey{~0ull, ~0ull};
  }
  keys[keywords.size()] = ShortKey{~0ull, ~0ull};
  return keys;
}
inline constexpr std::array<ShortKey, keywords.size() + 1> short_keys = make_short_keys();
inline constexpr KeywordId short_empty = static_cast<KeywordId>(keywords.size());

/// The cuckoo table; `ok` is false when some keyword found no place.
struct ShortSlots {
  std::array<KeywordId, short_slot_count> id{};
  bool ok = true;
};
constexpr ShortSlots make_short_slots() {
  ShortSlots slots;
  for (KeywordId& s : slots.id) s = short_empty;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (keywords[i].size() > 16) continue;
    KeywordId moving = static_cast<KeywordId>(i);
    std::size_t slot = short_slot_a(short_hash(short_keys[moving]));
    bool placed = false;
    for (int kicks = 0; kicks < 500 && !placed; ++kicks) {
      if (slots.id[slot] == short_empty) {
        slots.id[slot] = moving;
        placed = true;
        break;
      }
      const KeywordId evicted = slots.id[slot];
      slots.id[slot] = moving;
      moving = evicted;
      // The evicted keyword moves to its other slot.
      const std::uint64_t h = short_hash(short_keys[moving]);
      slot = short_slot_a(h) == slot ? short_slot_b(h) : short_slot_a(h);
    }
    if (!placed) slots.ok = false;
  }
  return slots;
}
inline constexpr ShortSlots short_slots = make_short_slots();
static_assert(short_slots.ok, "every keyword of up to 16 bytes has a slot");

/// The keyword with the short key `key`, or no_keyword.
[[gnu::always_inline]] inline KeywordId lookup_short(const ShortKey& key) {
  const std::uint64_t hash = short_hash(key);
  const KeywordId a = short_slots.id[short_slot_a(hash)];
  const KeywordId b = short_slots.id[short_slot_b(hash)];
  const ShortKey& ka = short_keys[a];
  const ShortKey& kb = short_keys[b];
  const bool in_a = ((ka.low ^ key.low) | (ka.high ^ key.high)) == 0;
  const bool in_b = ((kb.low ^ key.low) | (kb.high ^ key.high)) == 0;
  // A keyword sits in one slot only, and an empty slot matches nothing.
  const KeywordId found = in_a ? a : b;
  return (in_a | in_b) ? found : no_keyword;
}

/// classify_ascii() for a word of ASCII name characters (letters, digits,
/// '_', '$', '@', '#') that may read up to `readable` bytes from its start
/// (at least its size): eight bytes at a time where they can be read.
inline KeywordId classify_name(std::string_view word, std::size_t readable) {
  const std::size_t size = word.size();
  if (size <= 16 && readable >= 16) {
    // The second half's size is 0 for a word of up to 8 bytes.
    const std::size_t high_size = size > 8 ? size - 8 : 0;
    return lookup_short(
        ShortKey{upper_half(word.data(), size), upper_half(word.data() + 8, high_size)});
  }
  if (size == 0 || size > max_keyword_length) return no_keyword;
  const std::size_t parts = (size + 7) / 8;
  if (readable < parts * 8) return classify_ascii(word);
  KeywordKey key;
  for (std::size_t i = 0; i < parts; ++i) {
    key.part[i] = upper_part(word.data() + 8 * i, std::min<std::size_t>(8, size - 8 * i));
  }
  return lookup_key(key, size);
}

}  // namespace sql_tokenizer
