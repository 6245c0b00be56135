// Scratch memory: the blocks a call works in (the map's records and index,
// the store of decoded texts, the tree's large blocks) come from here. A
// freed block of a middling or large size is kept in a small cache of the
// thread, and the next call that asks for about as much takes it again: a
// stream of bodies of a common size then costs no allocation, and touches
// no fresh page, once the first has been read. Small blocks go straight to
// the heap, which serves them well. Huge ones, which are not worth keeping,
// are mapped from the system for themselves where it allows it (see
// shared/system_pages.h), and unmapped when they are freed: a huge block
// freed into the C library's heap could stay resident there, and glibc,
// once it has unmapped a block it mapped itself, serves every later
// request up to that size from its heap, so that the interpreter's own
// large blocks (the tables of a growing dict), freed as they grow, would
// then stay resident beside the objects of the call.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace larkspur {

// Blocks from scratch_cache_least to scratch_cache_most bytes are kept; a
// thread keeps at most scratch_cache_slots of them and scratch_cache_total
// bytes in all. Below about a kibibyte glibc serves a block from a cache of
// its thread; above, from its bins, at a few hundred instructions a block.
inline constexpr std::size_t scratch_cache_least = 1024;
inline constexpr std::size_t scratch_cache_most = 256 * 1024;
inline constexpr std::size_t scratch_cache_slots = 8;
inline constexpr std::size_t scratch_cache_total = 512 * 1024;

// Larger blocks, up to scratch_large_most bytes, are kept apart: at most
// scratch_large_slots of them and scratch_large_total bytes in all. The
// newest of them keep their pages, up to scratch_large_resident bytes a
// thread and scratch_process_resident bytes for all threads together; the
// whole pages of the others are handed back to the system at once (where
// the system allows it), so that they cost no memory, and a call that
// takes such a block again pays only for the fresh pages it touches.
// Handing pages back, and writing to them again, costs the system's time
// on every call that does it, so a stream of bodies whose blocks fit the
// resident bytes does neither; a pool of many threads holds no more pages
// than one thread.
//
// In both tiers a newly freed block takes the place of the blocks kept
// longest when there is no space for it.
inline constexpr std::size_t scratch_large_most = 4 * 1024 * 1024;
inline constexpr std::size_t scratch_large_slots = 8;
inline constexpr std::size_t scratch_large_total = 8 * 1024 * 1024;
inline constexpr std::size_t scratch_large_resident = 4 * 1024 * 1024;
inline constexpr std::size_t scratch_process_resident = 4 * 1024 * 1024;

// At least `size` bytes, aligned for any fundamental type; the smallest
// kept block that holds between `size` and twice as many bytes is taken.
// Fails only with std::bad_alloc.
void* allocate_scratch(std::size_t size);

// Gives back a block from allocate_scratch of that `size`.
void release_scratch(void* block, std::size_t size) noexcept;

// The bytes the calling thread keeps now, of blocks up to scratch_cache_most
// bytes and of larger ones.
std::size_t scratch_cache_bytes() noexcept;
std::size_t scratch_large_bytes() noexcept;
// Of the larger ones, those whose pages were not handed back.
std::size_t scratch_resident_large_bytes() noexcept;

// Releases every block the calling thread keeps.
void clear_scratch_cache() noexcept;

template <typename T>
struct ScratchAllocator {
  using value_type = T;
  ScratchAllocator() noexcept = default;
  template <typename U>
  ScratchAllocator(const ScratchAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate_scratch(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept { release_scratch(block, n * sizeof(T)); }
  friend bool operator==(const ScratchAllocator&, const ScratchAllocator&) noexcept { return true; }
};

template <typename T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

}  // namespace larkspur
