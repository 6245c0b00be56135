// Where the containers of a nested tree, and the storage of their elements and
// entries, come from. A call builds its tree in an arena that releases
// everything at once when the call ends, so a container costs no
// allocation and no release of its own; a tree made without one takes its
// memory from the heap.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <optional>

namespace larkspur {

// Scratch memory (shared/scratch_memory.h), for blocks of the fundamental
// alignment at most.
std::pmr::memory_resource* heap_tree_memory() noexcept;

// The first block of a call's arena, per name of the form: about what the
// containers of a table of rows take per field.
inline constexpr std::size_t tree_arena_bytes_per_name = 64;

// Blocks from this size up are not taken from a tree's arena but from
// scratch memory, and given back when freed: a container that keeps
// growing (the root of a form of many names, a long list) would otherwise
// leave each outgrown block unused in the arena until the call ends.
inline constexpr std::size_t tree_arena_largest_block = 16 * 1024;

// The blocks of an arena, whose allocation the arena calls directly, not
// through the virtual function of a resource held in optional storage.
class ArenaBlocks final : public std::pmr::monotonic_buffer_resource {
 public:
  using std::pmr::monotonic_buffer_resource::monotonic_buffer_resource;
  void* take(std::size_t bytes, std::size_t alignment) {
    return monotonic_buffer_resource::do_allocate(bytes, alignment);
  }
};

// A buffer inside the arena itself: a tree whose first block would fit in it
// (a form of up to thirty-two names or so) takes no block of scratch memory
// until it outgrows it.
inline constexpr std::size_t tree_arena_inline_bytes = 2048;

// An arena for one tree: its blocks come from scratch memory, the first of
// `first_block` bytes (or the arena's inline buffer, when that is as large and
// `use_inline_buffer` holds) and each later one larger, and all go back when the
// arena ends. Memory given back to it is only reused when the arena ends,
// so it is meant for one tree, built once and released at once; the tree
// must be released before the arena. Large blocks bypass it (see above).
class TreeArena final : public std::pmr::memory_resource {
 public:
  explicit TreeArena(std::size_t first_block, bool use_inline_buffer = true) {
    if (use_inline_buffer && first_block <= tree_arena_inline_bytes) {
      small_.emplace(inline_buffer_, sizeof inline_buffer_, heap_tree_memory());
    } else {
      small_.emplace(first_block == 0 ? 1 : first_block, heap_tree_memory());
    }
  }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    return bytes >= tree_arena_largest_block ? heap_tree_memory()->allocate(bytes, alignment)
                                             : small_->take(bytes, alignment);
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    if (bytes >= tree_arena_largest_block) heap_tree_memory()->deallocate(block, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  alignas(std::max_align_t) std::byte inline_buffer_[tree_arena_inline_bytes];
  std::optional<ArenaBlocks> small_;
};

}  // namespace larkspur
