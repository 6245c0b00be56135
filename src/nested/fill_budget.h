// The bound on filler Nulls: how far one call may stretch Arrays by Index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

namespace larkspur {

// A call may append at most 65,536 + len(body) Nulls to Arrays in all, so
// that no body can make a call allocate far more than the body is long: a
// small form may still index up to 65,535, and a body may fill about one
// slot per byte it sends. Every appended Null counts, the one at the Index
// itself included (the leaf then takes its place): a[i] on an empty Array
// draws i + 1.
struct FillBudget {
  std::uint64_t remaining = 0;
};

inline FillBudget make_fill_budget(std::size_t body_length) noexcept {
  const std::uint64_t base = std::uint64_t{1} << 16;
  const std::uint64_t length = body_length;
  return FillBudget{length > UINT64_MAX - base ? UINT64_MAX : base + length};
}

// Thrown when a placement would go past the budget; the call fails with
// MemoryError after destroying what it built. It is no std::bad_alloc: the
// catch site tells the two apart by type, not by the order of its clauses.
struct FillLimitExceeded : std::exception {
  const char* what() const noexcept override { return "array index exceeds the limit"; }
};

}  // namespace larkspur
