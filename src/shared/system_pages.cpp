// Mapping blocks from the system, and handing pages back to it.
#include "shared/system_pages.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace larkspur {

std::size_t system_page_size() noexcept {
#if defined(__linux__)
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
#else
  return 4096;
#endif
}

#if defined(__linux__) && !defined(LARKSPUR_ADDRESS_SANITIZED)

void* map_system_pages(std::size_t size) {
  void* const block =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void unmap_system_pages(void* block, std::size_t size) noexcept { (void)munmap(block, size); }

#else

void* map_system_pages(std::size_t) { throw std::bad_alloc(); }

void unmap_system_pages(void*, std::size_t) noexcept {}

#endif

// MADV_DONTNEED drops the pages at once, and the next write maps fresh
// zeroed ones. (Pages given with MADV_FREE would stay resident, and be
// counted, until the system ran short.)
char* hand_back_pages(void* data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
  const std::uintptr_t page = system_page_size();
  const auto bytes = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (bytes + page - 1) & ~(page - 1);
  const std::uintptr_t last = (bytes + size) & ~(page - 1);
  if (last <= first) return static_cast<char*>(data);
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return static_cast<char*>(data) + (last - bytes);
#else
  (void)size;
  return static_cast<char*>(data);
#endif
}

}  // namespace larkspur
