// TextStore: the storage of one call's decoded texts, taken from large
// blocks so that a text costs no allocation of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "shared/scratch_memory.h"

namespace larkspur {

// Gives a block of the store back to scratch memory, which needs its size.
struct ScratchRelease {
  std::size_t size = 0;
  void operator()(char* block) const noexcept { release_scratch(block, size); }
};

// One block of the store, taken from scratch memory.
using TextBlock = std::unique_ptr<char[], ScratchRelease>;

// Blocks are never moved or released before the store itself, so a text
// written here stays where it is while the store lives, even when the store
// is moved. Space is reserved first and only the bytes actually written are
// taken, so a text may be written before its final length is known.
// Most calls need one block, which is held without a vector.
struct TextStore {
  TextBlock first;
  std::vector<TextBlock> blocks;  // the blocks after the first
  char* free_bytes = nullptr;     // the free space of the newest block
  std::size_t free_size = 0;
};

// A new block of max(size, block_size) bytes as the free space.
char* make_text_space(TextStore& store, std::size_t size, std::size_t block_size);

// At least `size` free bytes at `store.free_bytes`: the current free space when it is
// large enough, otherwise a new block of max(size, block_size) bytes. The
// bytes are uninitialised. Fails only with std::bad_alloc.
inline char* reserve_text_space(TextStore& store, std::size_t size, std::size_t block_size) {
  if (store.free_size >= size) return store.free_bytes;
  return make_text_space(store, size, block_size);
}

// Takes the first `used` bytes of the free space reserved last.
inline void take_text_space(TextStore& store, std::size_t used) noexcept {
  store.free_bytes += used;
  store.free_size -= used;
}

// Gives back the bytes of `text` when it is the text taken last from the
// newest block, so that the next text is written over them; false, and
// nothing changes, otherwise.
inline bool give_back_text(TextStore& store, std::string_view text) noexcept {
  if (!store.first) return false;
  const char* const newest = store.blocks.empty() ? store.first.get() : store.blocks.back().get();
  if (text.data() + text.size() != store.free_bytes || text.data() < newest) return false;
  store.free_bytes -= text.size();
  store.free_size += text.size();
  return true;
}

// A block of exactly `size` bytes for one text, leaving the current free space as
// it was (a text being written there stays valid).
char* allocate_text_block(TextStore& store, std::size_t size);

}  // namespace larkspur
