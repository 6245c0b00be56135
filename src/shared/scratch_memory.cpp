// The per-thread cache of scratch blocks.
#include "shared/scratch_memory.h"

#include <atomic>
#include <cstdint>

#include "shared/system_pages.h"

namespace larkspur {
namespace {

// Every block that may be kept carries its real size in a header, since
// the caller that gives it back names the size it asked for, which may be
// less. The header keeps the block aligned as operator new's blocks are.
constexpr std::size_t header_size = __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= sizeof(std::size_t)
                                        ? __STDCPP_DEFAULT_NEW_ALIGNMENT__
                                        : sizeof(std::size_t);

// The sizes a tier keeps, how many bytes at most, and how many of them
// keep their pages; the pages of the rest are handed back.
struct TierLimits {
  std::size_t least;
  std::size_t most;
  std::size_t total;
  std::size_t resident;
};

constexpr TierLimits middling_blocks{scratch_cache_least, scratch_cache_most, scratch_cache_total,
                                     scratch_cache_total};
constexpr TierLimits large_blocks{scratch_cache_most + 1, scratch_large_most, scratch_large_total,
                                  scratch_large_resident};
static_assert(middling_blocks.most + 1 == large_blocks.least, "the tiers meet");

// One owner for the blocks a thread keeps of one tier: they are released
// when the thread ends. A slot holds the header's address and the bytes
// after the header, and when the block was kept; an empty slot holds null
// and zero. `resident` counts the bytes of the kept blocks whose pages were
// not handed back.
// The bytes of large blocks that all threads keep with their pages, never
// more than scratch_process_resident: a pool of many threads holds no more
// of them than one thread may.
std::atomic<std::size_t> process_resident{0};

bool reserve_process_resident(std::size_t bytes) noexcept {
  std::size_t now = process_resident.load(std::memory_order_relaxed);
  do {
    if (bytes > scratch_process_resident - now) return false;
  } while (!process_resident.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

template <std::size_t Slots>
struct KeptBlocks {
  // Whether the bytes that keep their pages count against process_resident.
  explicit KeptBlocks(bool counted_for_process) noexcept : process_bound(counted_for_process) {}
  void* blocks[Slots] = {};
  std::size_t sizes[Slots] = {};
  std::uint64_t kept_at[Slots] = {};
  bool handed_back[Slots] = {};
  std::size_t total = 0;
  std::size_t resident = 0;
  std::uint64_t clock = 0;
  bool process_bound;
  ~KeptBlocks() { release_all(); }
  // Keeping `bytes` with their pages: false when the process keeps as many
  // as it may already.
  bool add_resident(std::size_t bytes) noexcept {
    if (process_bound && !reserve_process_resident(bytes)) return false;
    resident += bytes;
    return true;
  }
  void drop_resident(std::size_t bytes) noexcept {
    resident -= bytes;
    if (process_bound) process_resident.fetch_sub(bytes, std::memory_order_relaxed);
  }
  void release_all() noexcept {
    for (std::size_t i = 0; i < Slots; ++i) {
      if (blocks[i] != nullptr) ::operator delete(blocks[i]);
      blocks[i] = nullptr;
      sizes[i] = 0;
      handed_back[i] = false;
    }
    total = 0;
    drop_resident(resident);
  }
};

struct ScratchCache {
  KeptBlocks<scratch_cache_slots> middling{false};
  KeptBlocks<scratch_large_slots> large{true};
};

thread_local ScratchCache cache;

// The whole pages of a kept block's bytes go back to the system at once;
// the header, in the page before, stays.
void hand_back_kept_pages(void* header, std::size_t size) noexcept {
  hand_back_pages(static_cast<char*>(header) + header_size, size);
}

// Empties slot `i` of the tier without freeing its block.
template <std::size_t Slots>
void clear_slot(KeptBlocks<Slots>& tier, std::size_t i) noexcept {
  tier.total -= tier.sizes[i];
  if (!tier.handed_back[i]) tier.drop_resident(tier.sizes[i]);
  tier.blocks[i] = nullptr;
  tier.sizes[i] = 0;
  tier.handed_back[i] = false;
}

// The smallest kept block of the tier that holds between `size` and twice
// as many bytes, so that each of a call's blocks finds the one it had the
// last time; null when there is none. A kept size fits when it exceeds
// `size` by at most size + 1 bytes (its half is at most `size`); an empty
// slot's zero, less `size`, wraps around to more than that, and so does
// any size below `size`. The first slot of the least excess wins.
template <std::size_t Slots>
void* take_kept(KeptBlocks<Slots>& tier, std::size_t size) noexcept {
  std::size_t best = Slots;
  std::size_t best_excess = size + 2;
  for (std::size_t i = 0; i < Slots; ++i) {
    const std::size_t excess = tier.sizes[i] - size;
    if (excess < best_excess) {
      best_excess = excess;
      best = i;
    }
  }
  if (best == Slots) return nullptr;
  void* const header = tier.blocks[best];
  clear_slot(tier, best);
  return static_cast<char*>(header) + header_size;
}

void* new_kept_block(std::size_t size) {
  void* const header = ::operator new(header_size + size);
  *static_cast<std::size_t*>(header) = size;
  return static_cast<char*>(header) + header_size;
}

// The kept block that has been kept longest, of those whose pages are still
// there when `resident_only`; Slots when there is none.
template <std::size_t Slots>
std::size_t oldest_kept(const KeptBlocks<Slots>& tier, bool resident_only) noexcept {
  std::size_t oldest = Slots;
  for (std::size_t i = 0; i < Slots; ++i) {
    if (tier.blocks[i] == nullptr || (resident_only && tier.handed_back[i])) continue;
    if (oldest == Slots || tier.kept_at[i] < tier.kept_at[oldest]) oldest = i;
  }
  return oldest;
}

// Keeps the block as the newest of the tier. The blocks kept longest make
// way for it, since a thread's next call most likely asks for the sizes its
// last call did; then the oldest blocks hand back their pages until those
// that keep them are within the tier's bound.
template <std::size_t Slots>
void keep_or_free(KeptBlocks<Slots>& tier, const TierLimits& limits, void* block) noexcept {
  void* const header = static_cast<char*>(block) - header_size;
  const std::size_t real_size = *static_cast<std::size_t*>(header);
  if (real_size > limits.total) {
    ::operator delete(header);
    return;
  }
  std::size_t slot = Slots;
  for (;;) {
    for (std::size_t i = 0; i < Slots && slot == Slots; ++i) {
      if (tier.blocks[i] == nullptr) slot = i;
    }
    if (slot != Slots && tier.total + real_size <= limits.total) break;
    const std::size_t oldest = oldest_kept(tier, false);
    ::operator delete(tier.blocks[oldest]);
    clear_slot(tier, oldest);
  }
  tier.blocks[slot] = header;
  tier.sizes[slot] = real_size;
  tier.kept_at[slot] = ++tier.clock;
  tier.total += real_size;
  // The oldest blocks hand back their pages to make room for the newest's;
  // where the process keeps as many pages as it may, the newest hands back
  // its own.
  while (tier.resident != 0 && tier.resident + real_size > limits.resident) {
    const std::size_t oldest = oldest_kept(tier, true);
    hand_back_kept_pages(tier.blocks[oldest], tier.sizes[oldest]);
    tier.handed_back[oldest] = true;
    tier.drop_resident(tier.sizes[oldest]);
  }
  tier.handed_back[slot] = !tier.add_resident(real_size);
  if (tier.handed_back[slot]) hand_back_kept_pages(header, real_size);
}

inline bool in_tier(const TierLimits& limits, std::size_t size) noexcept {
  return size >= limits.least && size <= limits.most;
}

// Blocks that no tier keeps go to the heap or the system at once, without
// looking up the thread's cache, which costs a call of its own in a shared
// library.
inline bool kept_size(std::size_t size) noexcept {
  return size >= middling_blocks.least && size <= large_blocks.most;
}

inline bool huge_size(std::size_t size) noexcept {
  return system_pages_mapped && size > large_blocks.most;
}

}  // namespace

void* allocate_scratch(std::size_t size) {
  if (!kept_size(size)) {
    if (huge_size(size)) return map_system_pages(size);
    return ::operator new(size == 0 ? 1 : size);
  }
  ScratchCache& own = cache;
  if (in_tier(middling_blocks, size)) {
    if (void* const block = take_kept(own.middling, size)) return block;
    return new_kept_block(size);
  }
  if (void* const block = take_kept(own.large, size)) return block;
  return new_kept_block(size);
}

void release_scratch(void* block, std::size_t size) noexcept {
  if (!kept_size(size)) {
    if (huge_size(size)) {
      unmap_system_pages(block, size);
    } else {
      ::operator delete(block);
    }
    return;
  }
  ScratchCache& own = cache;
  if (in_tier(middling_blocks, size)) {
    keep_or_free(own.middling, middling_blocks, block);
  } else {
    keep_or_free(own.large, large_blocks, block);
  }
}

std::size_t scratch_cache_bytes() noexcept { return cache.middling.total; }

std::size_t scratch_large_bytes() noexcept { return cache.large.total; }

std::size_t scratch_resident_large_bytes() noexcept { return cache.large.resident; }

void clear_scratch_cache() noexcept {
  cache.middling.release_all();
  cache.large.release_all();
}

}  // namespace larkspur
