// An open-addressing hash index from texts to positions in a sequence that
// the owner keeps; the index stores positions and hashes, never texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "shared/isa_variants.h"

#if defined(LARKSPUR_SSE2)
#include <emmintrin.h>
#endif

#include "shared/scratch_memory.h"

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
// them. It grows by doubling when its capacity is reached (a load of one half, or
// of three quarters once it is large), rehashing from the stored hashes, so
// neither a lookup nor growth reads a text more than once. The owner hashes
// the texts, under a key of its own.
struct TextIndex {
  ScratchVector<IndexSlot> slots;
  std::uint32_t count = 0;
  // The entries that the slots hold before the index grows: half as many
  // as there are slots, or three quarters in a large index, and never more
  // than text_index_capacity. There is always an empty slot to end a probe.
  std::uint32_t capacity = 0;
};

void grow_text_index(TextIndex& index);

// Destroys the slots and frees their block; the index is then empty and
// finds nothing.
inline void reset_text_index(TextIndex& index) noexcept {
  ScratchVector<IndexSlot>().swap(index.slots);
  index.count = 0;
  index.capacity = 0;
}

// Capacity for `entries` entries without growing: an empty index is made at
// that size at once.
void reserve_text_index(TextIndex& index, std::size_t entries);

namespace detail {
template <typename Word>
inline Word load_word(const char* p) noexcept {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
}  // namespace detail

// Most names are short: up to 32 bytes are compared inline, as two words
// or blocks that may overlap, and only longer texts go to memcmp.
inline bool same_bytes(const char* x, const char* y, std::size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    return detail::load_word<std::uint64_t>(x) == detail::load_word<std::uint64_t>(y) &&
           detail::load_word<std::uint64_t>(x + n - 8) ==
               detail::load_word<std::uint64_t>(y + n - 8);
  }
#if defined(LARKSPUR_SSE2)
  if (n > 16 && n <= 32) {
    const __m128i head = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    const __m128i tail =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + n - 16)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + n - 16)));
    return _mm_movemask_epi8(_mm_and_si128(head, tail)) == 0xFFFF;
  }
#endif
  if (n >= 4 && n < 8) {
    return detail::load_word<std::uint32_t>(x) == detail::load_word<std::uint32_t>(y) &&
           detail::load_word<std::uint32_t>(x + n - 4) ==
               detail::load_word<std::uint32_t>(y + n - 4);
  }
  if (n < 4) return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
  return std::memcmp(x, y, n) == 0;
}

// The lengths are compared where the call is: most texts that differ differ
// in length, and then no bytes are read.
inline bool texts_equal(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

constexpr std::size_t not_found = static_cast<std::size_t>(-1);

// A lookup that also tells where the text would go: the position of the
// text, or not_found and the empty slot that ended the search (no_slot
// when the index has no slots yet).
inline constexpr std::size_t no_slot = static_cast<std::size_t>(-1);

struct IndexProbe {
  std::size_t position = not_found;
  std::size_t free_slot = no_slot;
};

template <typename TextAt>
IndexProbe probe_text_index(const TextIndex& index, std::uint64_t hash, std::string_view text,
                            const TextAt& text_at) noexcept {
  if (index.slots.empty()) return IndexProbe{};
  const std::size_t mask = index.slots.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const IndexSlot& slot = index.slots[i];
    if (slot.position_plus_one == 0) return IndexProbe{not_found, i};
    if (slot.hash == tag && texts_equal(text_at(slot.position_plus_one - 1), text)) {
      return IndexProbe{slot.position_plus_one - 1, no_slot};
    }
  }
}

// Finds the position of `text`; `text_at(position)` gives the owner's text
// at a position. Returns not_found when the text is absent.
template <typename TextAt>
std::size_t find_in_text_index(const TextIndex& index, std::uint64_t hash, std::string_view text,
                               const TextAt& text_at) noexcept {
  return probe_text_index(index, hash, text, text_at).position;
}

// Records that the owner's entry at `position` holds a text of this hash.
// The caller has checked that the text is absent.
inline void add_to_text_index(TextIndex& index, std::uint64_t hash, std::size_t position) {
  if (position >= text_index_capacity) throw std::bad_alloc();
  if (index.count >= index.capacity) grow_text_index(index);
  const std::size_t mask = index.slots.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  std::size_t i = tag & mask;
  while (index.slots[i].position_plus_one != 0) i = (i + 1) & mask;
  index.slots[i] = IndexSlot{tag, static_cast<std::uint32_t>(position + 1)};
  ++index.count;
}

// The same after a probe that found the text absent: the probe's free slot
// is used unless the index must grow first.
inline void add_at_probe(TextIndex& index, const IndexProbe& probe, std::uint64_t hash,
                         std::size_t position) {
  if (probe.free_slot == no_slot || index.count >= index.capacity ||
      position >= text_index_capacity) {
    add_to_text_index(index, hash, position);
    return;
  }
  index.slots[probe.free_slot] =
      IndexSlot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(position + 1)};
  ++index.count;
}

}  // namespace larkspur
