// An open-addressing hash index from texts to positions in a sequence that
// the owner keeps; the index stores positions and hashes, never texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "form/siphash.h"

namespace larkspur {

// Eight bytes: the low half of the text's hash, which both places the slot
// and settles most mismatches without reading the text, and the position.
struct IndexSlot {
  std::uint32_t hash = 0;
  std::uint32_t position_plus_one = 0;  // 0 marks an empty slot
};

// Positions are held in 32 bits; an index refuses more entries than that
// with std::bad_alloc, long before which memory has run out in practice.
inline constexpr std::size_t text_index_capacity = 0xFFFFFFFEu;

// The entries keep the order of the owner's sequence; this index only finds
// them. It grows by doubling at a load of one half, rehashing from the stored
// hashes, so neither a lookup nor growth reads a text more than once.
struct TextIndex {
  HashKey key;
  std::vector<IndexSlot> slots;
  std::size_t count = 0;
};

inline std::uint64_t hash_text(const TextIndex& index, std::string_view text) noexcept {
  return siphash13(index.key, text);
}

void grow_text_index(TextIndex& index);

// Room for `entries` entries without growing: an empty index is made at
// that size at once.
void reserve_text_index(TextIndex& index, std::size_t entries);

inline bool texts_equal(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

constexpr std::size_t not_found = static_cast<std::size_t>(-1);

// Finds the position of `text`; `text_at(position)` gives the owner's text
// at a position. Returns not_found when the text is absent.
template <typename TextAt>
std::size_t find_in_text_index(const TextIndex& index, std::uint64_t hash,
                               std::string_view text, const TextAt& text_at) noexcept {
  if (index.slots.empty()) return not_found;
  const std::size_t mask = index.slots.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const IndexSlot& slot = index.slots[i];
    if (slot.position_plus_one == 0) return not_found;
    if (slot.hash == tag && texts_equal(text_at(slot.position_plus_one - 1), text)) {
      return slot.position_plus_one - 1;
    }
  }
}

// Records that the owner's entry at `position` holds a text of this hash.
// The caller has checked that the text is absent.
inline void add_to_text_index(TextIndex& index, std::uint64_t hash, std::size_t position) {
  if (position >= text_index_capacity) throw std::bad_alloc();
  if (2 * (index.count + 1) > index.slots.size()) grow_text_index(index);
  const std::size_t mask = index.slots.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  std::size_t i = tag & mask;
  while (index.slots[i].position_plus_one != 0) i = (i + 1) & mask;
  index.slots[i] = IndexSlot{tag, static_cast<std::uint32_t>(position + 1)};
  ++index.count;
}

}  // namespace larkspur
