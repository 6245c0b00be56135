// The heap as a memory resource for trees.
#include "nested/tree_memory.h"

#include <new>

#include "shared/scratch_memory.h"

namespace larkspur {
namespace {

// Containers hold pointers and 64-bit words only, so the alignment of plain
// operator new serves them. Blocks come from scratch memory, where a
// call's arena finds the blocks of the call before it.
class HeapTreeMemory final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) throw std::bad_alloc();
    return allocate_scratch(bytes);
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t) noexcept override {
    release_scratch(block, bytes);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

std::pmr::memory_resource* heap_tree_memory() noexcept {
  static HeapTreeMemory memory;
  return &memory;
}

}  // namespace larkspur
