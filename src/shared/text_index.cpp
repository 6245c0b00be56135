// Growth of the text index.
#include "shared/text_index.h"

#include <algorithm>

namespace larkspur {

namespace {

// A small index is kept at most half full, for the shortest probes. Past
// 32 KiB of slots it may fill to three quarters: its probes then stay short
// (a slot's neighbours share its cache line), and a body of many names
// drags half as many slots through the caches, where a lookup costs a miss.
constexpr std::size_t half_full_slots = 4096;

std::size_t capacity_of(std::size_t slots) noexcept {
  return slots <= half_full_slots ? slots / 2 : slots / 4 * 3;
}

void set_capacity(TextIndex& index) noexcept {
  index.capacity =
      static_cast<std::uint32_t>(std::min(capacity_of(index.slots.size()), text_index_capacity));
}

// The index rehashed into `new_size` slots (a power of two whose capacity holds
// every entry), from the stored hashes.
void rehash_text_index(TextIndex& index, std::size_t new_size) {
  ScratchVector<IndexSlot> grown(new_size);
  const std::size_t mask = new_size - 1;
  for (const IndexSlot& slot : index.slots) {
    if (slot.position_plus_one == 0) continue;
    std::size_t i = slot.hash & mask;
    while (grown[i].position_plus_one != 0) i = (i + 1) & mask;
    grown[i] = slot;
  }
  index.slots.swap(grown);
  set_capacity(index);
}

}  // namespace

void grow_text_index(TextIndex& index) {
  rehash_text_index(index, index.slots.empty() ? 8 : 2 * index.slots.size());
}

void reserve_text_index(TextIndex& index, std::size_t entries) {
  if (capacity_of(index.slots.size()) >= entries) return;
  std::size_t size = 8;
  while (capacity_of(size) < entries) size *= 2;
  if (index.count == 0) {
    index.slots.assign(size, IndexSlot{});
    set_capacity(index);
  } else {
    rehash_text_index(index, size);
  }
}

}  // namespace larkspur
