// The allocation hook itself, which the core's allocation tests rely on.
#include <gtest/gtest.h>

#include <new>

#include "allocation_hook.h"

namespace larkspur::testing {
namespace {

// Direct calls of operator new, which the compiler may not elide as it may
// a new-expression whose result does not escape.
TEST(AllocationHook, CountsAndFailsTheNthAllocation) {
  AllocationCounter counter;
  void* a = ::operator new(8);
  EXPECT_EQ(counter.count(), 1u);
  fail_allocation_after(2);
  void* b = ::operator new(8);
  EXPECT_THROW(::operator delete(::operator new(8)), std::bad_alloc);
  void* c = ::operator new(8);  // failing is off again
  EXPECT_EQ(counter.count(), 4u);
  ::operator delete(a);
  ::operator delete(b);
  ::operator delete(c);
}

}  // namespace
}  // namespace larkspur::testing
