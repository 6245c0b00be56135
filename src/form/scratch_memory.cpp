// The per-thread cache of scratch blocks.
#include "form/scratch_memory.h"

#include <cstdint>

namespace larkspur {
namespace {

// Every block that may be kept carries its real size in a header, since
// the caller that gives it back names the size it asked for, which may be
// less. The header keeps the block aligned as operator new's blocks are.
constexpr std::size_t header_size = __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= sizeof(std::size_t)
                                        ? __STDCPP_DEFAULT_NEW_ALIGNMENT__
                                        : sizeof(std::size_t);

struct KeptBlock {
  void* block = nullptr;  // the header's address
  std::size_t size = 0;   // the bytes after the header
};

// One owner for the blocks a thread keeps: they are released when the
// thread ends.
struct ScratchCache {
  KeptBlock kept[scratch_cache_slots];
  std::size_t total = 0;
  ~ScratchCache() { release_all(); }
  void release_all() noexcept {
    for (KeptBlock& slot : kept) {
      if (slot.block != nullptr) ::operator delete(slot.block);
      slot = KeptBlock{};
    }
    total = 0;
  }
};

thread_local ScratchCache cache;

inline bool may_be_kept(std::size_t size) noexcept {
  return size >= scratch_cache_least && size <= scratch_cache_most;
}

}  // namespace

void* allocate_scratch(std::size_t size) {
  if (!may_be_kept(size)) return ::operator new(size == 0 ? 1 : size);
  // The smallest kept block that fits, so that each of a call's blocks
  // finds the one it had the last time.
  ScratchCache& own = cache;
  KeptBlock* best = nullptr;
  for (KeptBlock& slot : own.kept) {
    if (slot.block != nullptr && slot.size >= size && slot.size / 2 <= size &&
        (best == nullptr || slot.size < best->size)) {
      best = &slot;
    }
  }
  if (best != nullptr) {
    void* const header = best->block;
    own.total -= best->size;
    *best = KeptBlock{};
    return static_cast<char*>(header) + header_size;
  }
  void* const header = ::operator new(header_size + size);
  *static_cast<std::size_t*>(header) = size;
  return static_cast<char*>(header) + header_size;
}

void release_scratch(void* block, std::size_t size) noexcept {
  if (!may_be_kept(size)) {
    ::operator delete(block);
    return;
  }
  void* const header = static_cast<char*>(block) - header_size;
  const std::size_t real_size = *static_cast<std::size_t*>(header);
  ScratchCache& own = cache;
  if (own.total + real_size <= scratch_cache_total) {
    for (KeptBlock& slot : own.kept) {
      if (slot.block == nullptr) {
        slot = KeptBlock{header, real_size};
        own.total += real_size;
        return;
      }
    }
  }
  ::operator delete(header);
}

std::size_t scratch_cache_bytes() noexcept { return cache.total; }

void clear_scratch_cache() noexcept { cache.release_all(); }

}  // namespace larkspur
