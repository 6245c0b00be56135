// The arena of a tree: small blocks stay in it until it ends, large ones go
// back as soon as they are freed, so that a growing container does not
// leave its outgrown blocks behind.
#include "nested/tree_memory.h"

#include <gtest/gtest.h>

#include "allocation_hook.h"
#include "shared/scratch_memory.h"

namespace larkspur {
namespace {

TEST(TreeArena, SmallBlocksStayAndLargeOnesGoBackWhenFreed) {
  clear_scratch_cache();
  TreeArena arena(256);
  std::pmr::memory_resource& memory = arena;
  void* const small = memory.allocate(64, 8);
  memory.deallocate(small, 64, 8);
  EXPECT_NE(memory.allocate(64, 8), small) << "a small block is not reused before the arena ends";

  void* const large = memory.allocate(tree_arena_largest_block, 8);
  memory.deallocate(large, tree_arena_largest_block, 8);
  EXPECT_EQ(scratch_cache_bytes(), tree_arena_largest_block) << "the large block went back";
  void* const again = memory.allocate(tree_arena_largest_block, 8);
  EXPECT_EQ(again, large);
  memory.deallocate(again, tree_arena_largest_block, 8);
  clear_scratch_cache();
}

// A small tree fits in the arena's inline buffer and allocates nothing;
// once it outgrows the buffer, its blocks come from the heap.
TEST(TreeArena, ASmallTreeTakesNoBlockUntilItOutgrowsTheInlineBuffer) {
  clear_scratch_cache();
  TreeArena arena(tree_arena_inline_bytes);
  std::pmr::memory_resource& memory = arena;
  {
    testing::AllocationCounter counter;
    for (std::size_t used = 0; used + 64 <= tree_arena_inline_bytes; used += 64) {
      EXPECT_NE(memory.allocate(64, 8), nullptr);
    }
    EXPECT_EQ(counter.count(), 0u);
  }
  testing::AllocationCounter counter;
  EXPECT_NE(memory.allocate(64, 8), nullptr);
  EXPECT_EQ(counter.count(), 1u);
}

}  // namespace
}  // namespace larkspur
