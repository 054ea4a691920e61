// How a keyword of up to 16 bytes is placed in the two-slot table of the
// keyword table; shared by the program that generates the table and by the
// lookup, so that both place a word alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sql_tokenizer::keyword_hash {

/// A word of up to 16 bytes as two numbers of eight bytes each, the first
/// byte lowest, zero-padded: a word holds no NUL, so the key also tells its
/// size.
struct ShortKey {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

inline constexpr std::size_t longest_short = 16;
inline constexpr std::size_t slot_bits = 12;
inline constexpr std::size_t slot_count = std::size_t{1} << slot_bits;

/// The key of a text of at most 16 bytes, as it is.
constexpr ShortKey key_of(std::string_view text) {
  ShortKey key;
  for (std::size_t i = 0; i < text.size() && i < longest_short; ++i) {
    const std::uint64_t byte = static_cast<unsigned char>(text[i]);
    (i < 8 ? key.low : key.high) |= byte << (8 * (i % 8));
  }
  return key;
}

constexpr std::uint64_t hash(const ShortKey& key) {
  return key.low * 0x9E3779B97F4A7C15u + key.high * 0xC2B2AE3D27D4EB4Fu;
}
constexpr std::size_t slot_a(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - slot_bits));
}
constexpr std::size_t slot_b(std::uint64_t hash) {
  return static_cast<std::size_t>((hash * 0xD6E8FEB86659FD93u) >> (64 - slot_bits));
}

}  // namespace sql_tokenizer::keyword_hash
