// Growth of the text index.
#include "form/text_index.h"

namespace larkspur {

void grow_text_index(TextIndex& index) {
  const std::size_t new_size = index.slots.empty() ? 8 : 2 * index.slots.size();
  ScratchVector<IndexSlot> grown(new_size);
  const std::size_t mask = new_size - 1;
  for (const IndexSlot& slot : index.slots) {
    if (slot.position_plus_one == 0) continue;
    std::size_t i = slot.hash & mask;
    while (grown[i].position_plus_one != 0) i = (i + 1) & mask;
    grown[i] = slot;
  }
  index.slots.swap(grown);
}

// An index of n slots holds n / 2 entries before it grows.
void reserve_text_index(TextIndex& index, std::size_t entries) {
  if (index.count == 0 && index.slots.size() < 2 * entries) {
    std::size_t size = 8;
    while (size < 2 * entries) size *= 2;
    index.slots.assign(size, IndexSlot{});
    return;
  }
  while (index.slots.size() < 2 * entries) grow_text_index(index);
}

}  // namespace larkspur
