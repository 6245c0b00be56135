// How many pairs a body holds: its non-empty '&'-separated pieces. The
// count is exact, so the map can make room for every value at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace larkspur {

// The set bits of a word. The compiler's builtin calls the runtime library
// where the processor's own instruction may not be assumed.
inline unsigned count_set_bits(std::uint64_t word) noexcept {
#if defined(__POPCNT__)
  return static_cast<unsigned>(__builtin_popcountll(word));
#else
  word -= (word >> 1) & 0x5555555555555555u;
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((word * 0x0101010101010101u) >> 56);
#endif
}

#if defined(__SSE2__)
// One bit per byte of the sixteen at `p` that is an '&'.
inline std::uint64_t separator_bits(const char* p) noexcept {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('&'))));
}
#endif

// A piece starts at every byte other than '&' that follows an '&' or the
// start of the body; each piece is one pair. Sixty-four bytes at a time
// where SSE2 is at hand, as one word of separator bits: a piece starts at
// each clear bit whose lower neighbour (or the carry from the block
// before) is set.
inline std::size_t count_pairs(std::string_view body) noexcept {
  const char* p = body.data();
  const char* const end = p + body.size();
  std::size_t pairs = 0;
  std::uint64_t after_separator = 1;  // the start of the body counts as one
#if defined(__SSE2__)
  for (; end - p >= 64; p += 64) {
    const std::uint64_t separators = separator_bits(p) | separator_bits(p + 16) << 16 |
                                     separator_bits(p + 32) << 32 | separator_bits(p + 48) << 48;
    pairs += count_set_bits(~separators & (separators << 1 | after_separator));
    after_separator = separators >> 63;
  }
  for (; end - p >= 16; p += 16) {
    const std::uint64_t separators = separator_bits(p);
    pairs += count_set_bits(~separators & (separators << 1 | after_separator) & 0xFFFF);
    after_separator = separators >> 15;
  }
#endif
  for (; p != end; ++p) {
    const bool separator = *p == '&';
    if (!separator && after_separator != 0) ++pairs;
    after_separator = separator ? 1 : 0;
  }
  return pairs;
}

}  // namespace larkspur
