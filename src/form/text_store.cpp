// Blocks of the text store.
#include "form/text_store.h"

#include <algorithm>

namespace larkspur {

char* allocate_text_block(TextStore& store, std::size_t size) {
  // Not initialised: a large block keeps its unwritten pages untouched.
  const std::size_t made = size == 0 ? 1 : size;
  if (!store.first) {
    store.first = TextBlock(static_cast<char*>(allocate_scratch(made)), ScratchRelease{made});
    return store.first.get();
  }
  // The slot is made first, so that a failed allocation leaves no gap.
  store.blocks.emplace_back();
  try {
    store.blocks.back() =
        TextBlock(static_cast<char*>(allocate_scratch(made)), ScratchRelease{made});
  } catch (...) {
    store.blocks.pop_back();
    throw;
  }
  return store.blocks.back().get();
}

char* make_text_space(TextStore& store, std::size_t size, std::size_t block_size) {
  const std::size_t made = std::max(size, block_size);
  store.free_bytes = allocate_text_block(store, made);
  store.free_size = made;
  return store.free_bytes;
}

}  // namespace larkspur
