// The replaced global operator new and delete behind allocation_hook.h.
#include "allocation_hook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace larkspur::testing {
namespace {

// Funnels the replaced operator new and delete forms through allocate and release, which keep the
// shared counters. Each request takes a running number that is checked against an armed threshold,
// while made and freed are untouched by a reset, so their difference spans the whole run.
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> fail_at{0};
std::atomic<std::size_t> made{0};
std::atomic<std::size_t> freed{0};

void* allocate(std::size_t size) {
  const std::size_t n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::size_t failing = fail_at.load(std::memory_order_relaxed);
  if (failing != 0 && n >= failing) {
    // Disarming before the throw lets the next allocation succeed; the failed request still keeps
    // its number in the count.
    fail_at.store(0, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhausted memory, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    made.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  // Deleting null is legal and matches no block in made; counting it would make the live count too
  // low.
  if (p == nullptr) return;
  freed.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

std::size_t live_allocations() noexcept {
  return made.load(std::memory_order_relaxed) - freed.load(std::memory_order_relaxed);
}
std::size_t allocation_count() noexcept { return allocations.load(std::memory_order_relaxed); }
void reset_allocation_count() noexcept { allocations.store(0, std::memory_order_relaxed); }
void fail_allocation_after(std::size_t n) noexcept {
  // The threshold is an absolute number: with 1 request counted, n = 2 stores 3, so request 2
  // succeeds and request 3 throws. Reset the count before arming, not after.
  fail_at.store(n == 0 ? 0 : allocation_count() + n, std::memory_order_relaxed);
}

}  // namespace larkspur::testing

void* operator new(std::size_t size) { return larkspur::testing::allocate(size); }
void* operator new[](std::size_t size) { return larkspur::testing::allocate(size); }
// The nothrow forms share the counter; an injected failure gives null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // An exception leaving this noexcept function would end the program.
  try {
    return larkspur::testing::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return larkspur::testing::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { larkspur::testing::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { larkspur::testing::release(p); }
void operator delete(void* p) noexcept { larkspur::testing::release(p); }
void operator delete[](void* p) noexcept { larkspur::testing::release(p); }
void operator delete(void* p, std::size_t) noexcept { larkspur::testing::release(p); }
void operator delete[](void* p, std::size_t) noexcept { larkspur::testing::release(p); }
