// The position of the lowest set bit of a word that has one, with the
// compiler's own instruction where it has one and the standard library's
// everywhere else.
#pragma once

#include <bit>
#include <cstdint>

namespace larkspur {

inline unsigned lowest_set_bit(std::uint32_t bits) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<unsigned>(__builtin_ctz(bits));
#else
  return static_cast<unsigned>(std::countr_zero(bits));
#endif
}

inline unsigned lowest_set_bit(std::uint64_t bits) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<unsigned>(__builtin_ctzll(bits));
#else
  return static_cast<unsigned>(std::countr_zero(bits));
#endif
}

}  // namespace larkspur
