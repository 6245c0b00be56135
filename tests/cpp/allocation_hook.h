// A hook on the global operator new of the test binary: counts allocations
// and can make the n-th one throw std::bad_alloc.
#pragma once

#include <cstddef>

namespace larkspur::testing {

// Allocations made since the last reset.
std::size_t allocation_count() noexcept;
void reset_allocation_count() noexcept;

// Blocks allocated and not yet freed, over the whole run.
std::size_t live_allocations() noexcept;

// Makes the n-th allocation from now (1-based) throw std::bad_alloc;
// 0 turns failing off.
void fail_allocation_after(std::size_t n) noexcept;

// Counts the allocations of one scope.
class AllocationCounter {
 public:
  AllocationCounter() noexcept { reset_allocation_count(); }
  std::size_t count() const noexcept { return allocation_count(); }
};

}  // namespace larkspur::testing
