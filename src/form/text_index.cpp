// Growth of the text index.
#include "form/text_index.h"

namespace larkspur {

void grow_text_index(TextIndex& index) {
  const std::size_t new_size = index.slots.empty() ? 8 : 2 * index.slots.size();
  std::vector<IndexSlot> grown(new_size);
  const std::size_t mask = new_size - 1;
  for (const IndexSlot& slot : index.slots) {
    if (slot.position_plus_one == 0) continue;
    std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
    while (grown[i].position_plus_one != 0) i = (i + 1) & mask;
    grown[i] = slot;
  }
  index.slots.swap(grown);
}

}  // namespace larkspur
