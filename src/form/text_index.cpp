// Growth of the text index.
#include "form/text_index.h"

#include <algorithm>

namespace larkspur {

namespace {

void set_room(TextIndex& index) noexcept {
  index.room = static_cast<std::uint32_t>(std::min(index.slots.size() / 2, text_index_capacity));
}

// The index rehashed into `new_size` slots (a power of two that holds every
// entry at a load of at most one half), from the stored hashes.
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
  set_room(index);
}

}  // namespace

void grow_text_index(TextIndex& index) {
  rehash_text_index(index, index.slots.empty() ? 8 : 2 * index.slots.size());
}

// An index of n slots holds n / 2 entries before it grows.
void reserve_text_index(TextIndex& index, std::size_t entries) {
  if (index.slots.size() >= 2 * entries) return;
  std::size_t size = 8;
  while (size < 2 * entries) size *= 2;
  if (index.count == 0) {
    index.slots.assign(size, IndexSlot{});
    set_room(index);
  } else {
    rehash_text_index(index, size);
  }
}

}  // namespace larkspur
