// Scratch memory: which blocks the thread keeps, which request takes one
// again, and that a stream of like bodies stops allocating their blocks.
#include "shared/scratch_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "allocation_hook.h"
#include "form/grouped_map.h"
#include "shared/system_pages.h"

namespace larkspur {
namespace {

using testing::AllocationCounter;

class ScratchMemory : public ::testing::Test {
 protected:
  void SetUp() override { clear_scratch_cache(); }
  void TearDown() override { clear_scratch_cache(); }
};

TEST_F(ScratchMemory, AMiddlingBlockIsTakenAgainByARequestOfAboutItsSize) {
  void* const block = allocate_scratch(10000);
  release_scratch(block, 10000);
  EXPECT_EQ(scratch_cache_bytes(), 10000u);
  void* const smaller = allocate_scratch(4999);  // less than half: a block of its own
  EXPECT_NE(smaller, block);
  void* const again = allocate_scratch(5000);
  EXPECT_EQ(again, block);
  EXPECT_EQ(scratch_cache_bytes(), 0u);
  // Given back under the size asked for, the block keeps its own size.
  release_scratch(again, 5000);
  EXPECT_EQ(scratch_cache_bytes(), 10000u);
  EXPECT_EQ(allocate_scratch(10000), block);
  release_scratch(block, 10000);
  release_scratch(smaller, 4999);
}

// Of the kept blocks that hold between the size asked for and twice as
// many bytes and one more (their half is at most the size), the smallest
// is taken.
TEST_F(ScratchMemory, TakesTheSmallestKeptBlockThatFits) {
  const std::size_t sizes[] = {8000, 4000, 2202, 2201, 1099};
  void* blocks[5];
  for (int i = 0; i < 5; ++i) blocks[i] = allocate_scratch(sizes[i]);
  for (int i = 0; i < 5; ++i) release_scratch(blocks[i], sizes[i]);
  EXPECT_EQ(allocate_scratch(1100), blocks[3]);
  void* const fresh = allocate_scratch(1100);  // 1099 bytes are too few, 2202 too many
  for (void* block : blocks) EXPECT_NE(fresh, block);
  EXPECT_EQ(allocate_scratch(2000), blocks[2]);
  EXPECT_EQ(allocate_scratch(2500), blocks[1]);
  EXPECT_EQ(allocate_scratch(4000), blocks[0]);
  EXPECT_EQ(scratch_cache_bytes(), 1099u);
  release_scratch(fresh, 1100);
  for (int i = 0; i < 4; ++i) release_scratch(blocks[i], sizes[i]);
}

TEST_F(ScratchMemory, KeepsNeitherSmallNorHugeBlocksAndStaysWithinItsBounds) {
  for (const std::size_t size :
       {std::size_t{16}, scratch_cache_least - 1, scratch_large_most + 1}) {
    release_scratch(allocate_scratch(size), size);
    EXPECT_EQ(scratch_cache_bytes(), 0u) << size;
    EXPECT_EQ(scratch_large_bytes(), 0u) << size;
  }
  void* blocks[2 * scratch_cache_slots];
  for (void*& block : blocks) block = allocate_scratch(scratch_cache_least);
  for (void* block : blocks) release_scratch(block, scratch_cache_least);
  EXPECT_EQ(scratch_cache_bytes(), scratch_cache_slots * scratch_cache_least) << "slots";
  clear_scratch_cache();
  void* large[4];
  for (void*& block : large) block = allocate_scratch(scratch_cache_most);
  for (void* block : large) release_scratch(block, scratch_cache_most);
  EXPECT_LE(scratch_cache_bytes(), scratch_cache_total);
  EXPECT_EQ(scratch_cache_bytes(), 2 * scratch_cache_most);
}

// A large block is kept apart from the middling ones, within its own
// bounds, and a block taken again is whole and writable, whether or not
// the system has taken its pages meanwhile.
TEST_F(ScratchMemory, ALargeBlockIsKeptApartAndTakenAgainWhole) {
  const std::size_t size = scratch_cache_most + 1;
  char* const block = static_cast<char*>(allocate_scratch(size));
  release_scratch(block, size);
  EXPECT_EQ(scratch_cache_bytes(), 0u);
  EXPECT_EQ(scratch_large_bytes(), size);
  char* const again = static_cast<char*>(allocate_scratch(size));
  EXPECT_EQ(again, block);
  EXPECT_EQ(scratch_large_bytes(), 0u);
  for (std::size_t at = 0; at < size; at += 1000) again[at] = static_cast<char>(at);
  for (std::size_t at = 0; at < size; at += 1000) {
    ASSERT_EQ(again[at], static_cast<char>(at)) << at;
  }
  release_scratch(again, size);

  void* large[4];
  for (void*& each : large) each = allocate_scratch(scratch_large_most);
  for (void* each : large) release_scratch(each, scratch_large_most);
  EXPECT_LE(scratch_large_bytes(), scratch_large_total);
  EXPECT_GE(scratch_large_bytes(), scratch_large_total - scratch_large_most);
  clear_scratch_cache();
  EXPECT_EQ(scratch_large_bytes(), 0u);
}

// A full tier makes way for the block freed last: after a thread has kept
// the blocks of one size, a call of another size still finds its own blocks
// again, and the blocks kept longest are the ones let go.
TEST_F(ScratchMemory, TheBlockFreedLastTakesThePlaceOfTheOldest) {
  constexpr std::size_t old_size = scratch_cache_most;
  void* old_blocks[2];
  for (void*& block : old_blocks) block = allocate_scratch(old_size);
  for (void* block : old_blocks) release_scratch(block, old_size);
  ASSERT_EQ(scratch_cache_bytes(), scratch_cache_total) << "the tier is full";
  void* const fresh = allocate_scratch(3000);
  release_scratch(fresh, 3000);
  EXPECT_EQ(scratch_cache_bytes(), old_size + 3000);
  void* const fresh_again = allocate_scratch(3000);
  void* const old_again = allocate_scratch(old_size);
  EXPECT_EQ(fresh_again, fresh);
  EXPECT_EQ(old_again, old_blocks[1]) << "the newer of the two stays";
  release_scratch(fresh_again, 3000);
  release_scratch(old_again, old_size);

  clear_scratch_cache();
  void* held[scratch_cache_slots];
  for (void*& block : held) block = allocate_scratch(scratch_cache_least);
  for (void* block : held) release_scratch(block, scratch_cache_least);
  ASSERT_EQ(scratch_cache_bytes(), scratch_cache_slots * scratch_cache_least);
  void* const one_more = allocate_scratch(2 * scratch_cache_least + 1);
  release_scratch(one_more, 2 * scratch_cache_least + 1);
  EXPECT_EQ(scratch_cache_bytes(), (scratch_cache_slots + 1) * scratch_cache_least + 1)
      << "every slot was taken: the oldest block makes way";
  void* const one_more_again = allocate_scratch(2 * scratch_cache_least + 1);
  EXPECT_EQ(one_more_again, one_more);
  release_scratch(one_more_again, 2 * scratch_cache_least + 1);
}

// Large blocks keep their pages up to scratch_large_resident bytes, the
// newest first; the pages of older ones are handed back, and a block whose
// pages went back is whole and writable when it is taken again.
TEST_F(ScratchMemory, OnlyTheNewestLargeBlocksKeepTheirPages) {
  constexpr std::size_t size = scratch_large_resident / 2 - 4096;
  char* blocks[3];
  for (char*& block : blocks) block = static_cast<char*>(allocate_scratch(size));
  for (std::size_t i = 0; i < 3; ++i) {
    std::memset(blocks[i], static_cast<int>('a' + i), size);
    release_scratch(blocks[i], size);
  }
  EXPECT_EQ(scratch_large_bytes(), 3 * size);
  EXPECT_EQ(scratch_resident_large_bytes(), 2 * size);
  // Taking the oldest, whose pages went back, leaves the two that kept theirs.
  char* const first = static_cast<char*>(allocate_scratch(size));
  const char* const kept[] = {blocks[1], blocks[2]};
  ASSERT_TRUE(first == blocks[0] || first == kept[0] || first == kept[1]);
  EXPECT_EQ(scratch_resident_large_bytes(), first == blocks[0] ? 2 * size : size);
  for (std::size_t at = 0; at < size; at += 4096) first[at] = 'z';
  EXPECT_EQ(first[size - 4096], 'z');
  release_scratch(first, size);
  EXPECT_EQ(scratch_resident_large_bytes(), 2 * size) << "the block freed last keeps its pages";
  EXPECT_LE(scratch_resident_large_bytes(), scratch_large_resident);
  clear_scratch_cache();
  EXPECT_EQ(scratch_resident_large_bytes(), 0u);
}

// All threads together keep the pages of no more large blocks than one
// thread may: while this one keeps as many as the process may, another
// keeps its block without them, and once this one lets go it keeps them.
TEST_F(ScratchMemory, ThreadsTogetherKeepThePagesOfOneThread) {
  static constexpr std::size_t size = scratch_process_resident / 2 - 4096;
  void* const blocks[] = {allocate_scratch(size), allocate_scratch(size)};
  for (void* block : blocks) release_scratch(block, size);
  ASSERT_EQ(scratch_resident_large_bytes(), 2 * size);
  const auto keep_one = [] {
    char* const block = static_cast<char*>(allocate_scratch(size));
    std::memset(block, 'x', size);
    release_scratch(block, size);
    EXPECT_EQ(scratch_large_bytes(), size);
    return scratch_resident_large_bytes();
  };
  std::size_t other_resident = 1;
  std::thread([&] { other_resident = keep_one(); }).join();
  EXPECT_EQ(other_resident, 0u) << "the process keeps as many pages as it may";
  clear_scratch_cache();
  std::thread([&] { other_resident = keep_one(); }).join();
  EXPECT_EQ(other_resident, size);
}

TEST_F(ScratchMemory, EachThreadKeepsItsOwnBlocks) {
  void* const block = allocate_scratch(8192);
  release_scratch(block, 8192);
  std::thread other([block] {
    void* const taken = allocate_scratch(8192);
    EXPECT_NE(taken, block);
    release_scratch(taken, 8192);
    EXPECT_EQ(scratch_cache_bytes(), 8192u);
  });
  other.join();
  EXPECT_EQ(allocate_scratch(8192), block);
  release_scratch(block, 8192);
}

// The second of two like bodies finds the first one's records, index and
// text block, and allocates none of its own.
TEST_F(ScratchMemory, ALikeBodyReusesTheBlocksOfTheLastOne) {
  std::string body;
  for (int i = 0; i < 600; ++i) body += "row%5B" + std::to_string(i) + "%5D=a+b&";
  std::size_t first = 0;
  {
    AllocationCounter counter;
    const GroupedMap map = group_pairs(body);
    first = counter.count();
  }
  AllocationCounter counter;
  const GroupedMap map = group_pairs(body);
  EXPECT_GE(first, 4u);
  EXPECT_LE(counter.count(), first - 4) << "records, index and text block from the cache";
  EXPECT_EQ(map.entries.size(), 600u);
}

// Only the whole pages inside the range go (on Linux, where they read as
// zeros afterwards); the bytes of the partial pages at its ends stay, and a
// block handed back in pieces, each from where the last one stopped, loses
// the page that an end of a piece cut as well.
TEST(HandBackPages, WholePagesInsideTheRangeGoAndItsEdgesStay) {
  const std::size_t page = system_page_size();
  const std::size_t size = 8 * page;
  char* const block = static_cast<char*>(::operator new(size, std::align_val_t{page}));
  std::memset(block, 'x', size);
  char* const start = block + 100;
  char* const middle = block + 3 * page + 100;
  char* const end = block + size - 100;
  char* const first_stop = hand_back_pages(start, static_cast<std::size_t>(middle - start));
  char* const second_stop = hand_back_pages(first_stop, static_cast<std::size_t>(end - first_stop));
#if defined(__linux__)
  EXPECT_EQ(first_stop, block + 3 * page) << "the first piece ends at its last whole page";
  EXPECT_EQ(second_stop, block + 7 * page);
  EXPECT_EQ(std::string(block, page), std::string(page, 'x')) << "the first page is cut";
  EXPECT_EQ(std::string(block + page, 6 * page), std::string(6 * page, '\0'))
      << "every whole page inside, the one cut by the middle too";
#else
  EXPECT_EQ(first_stop, start);
  EXPECT_EQ(second_stop, start);
#endif
  EXPECT_EQ(std::string(block + 7 * page, page), std::string(page, 'x')) << "the last page is cut";
  EXPECT_EQ(hand_back_pages(block + 10, page - 20), block + 10) << "a range of no whole page";
  EXPECT_EQ(block[10], 'x');
  ::operator delete(block, std::align_val_t{page});
}

}  // namespace
}  // namespace larkspur
