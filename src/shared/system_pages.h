// The system's own pages: blocks mapped from it directly, and pages of a
// block handed back to it before the block is freed.
#pragma once

#include <cstddef>

namespace larkspur {

#if defined(__SANITIZE_ADDRESS__)
#define LARKSPUR_ADDRESS_SANITIZED
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LARKSPUR_ADDRESS_SANITIZED
#endif
#endif

// Whether blocks are mapped from the system here: on Linux, outside the
// address sanitizer's builds, whose allocator should see every block.
#if defined(__linux__) && !defined(LARKSPUR_ADDRESS_SANITIZED)
inline constexpr bool system_pages_mapped = true;
#else
inline constexpr bool system_pages_mapped = false;
#endif

// The size of the system's pages (4096 where it has none to tell).
std::size_t system_page_size() noexcept;

// A block of `size` bytes of fresh zeroed pages mapped for it alone; fails
// only with std::bad_alloc. Only where system_pages_mapped holds.
void* map_system_pages(std::size_t size);

// Unmaps a block of map_system_pages of that `size`: its pages go back to
// the system at once.
void unmap_system_pages(void* block, std::size_t size) noexcept;

// Hands the whole pages that lie inside [data, data + size) back to the
// system at once, where the system allows it (Linux: MADV_DONTNEED); the
// partial pages at either end, which may hold the allocator's records or
// other blocks, stay. The block stays allocated: a later write finds fresh
// zeroed pages, and a read finds zeros, so only a block whose bytes are
// never read again is handed back. Elsewhere this changes nothing. A
// refusal of the system's only leaves the pages where they were.
//
// Returns the end of the last whole page handed back, or `data` when there
// was none: a block handed back piece by piece, from its start on, passes
// that as the `data` of the next piece, so that a page cut by the end of
// one piece goes with the next.
char* hand_back_pages(void* data, std::size_t size) noexcept;

}  // namespace larkspur
