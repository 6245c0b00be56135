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

// A piece starts at every byte other than '&' that follows an '&' or the
// start of the body; each piece is one pair.
inline std::size_t count_pairs(std::string_view body) noexcept {
  const char* p = body.data();
  const char* const end = p + body.size();
  std::size_t pairs = 0;
  bool after_separator = true;  // the start of the body counts as one
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i ampersand = _mm_set1_epi8('&');
    // Byte 0 of `carry` is 0xFF when the byte before the block is a separator.
    __m128i carry = _mm_cvtsi32_si128(0xFF);
    __m128i counts = _mm_setzero_si128();  // piece starts per byte lane
    int blocks = 0;
    for (; end - p >= 16; p += 16) {
      const __m128i is_separator =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ampersand);
      const __m128i follows = _mm_or_si128(_mm_slli_si128(is_separator, 1), carry);
      carry = _mm_srli_si128(is_separator, 15);
      // Each start lane holds 0xFF, that is -1: subtracting adds one.
      counts = _mm_sub_epi8(counts, _mm_andnot_si128(is_separator, follows));
      if (++blocks == 255) {  // before a lane can overflow
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        pairs += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
        counts = _mm_setzero_si128();
        blocks = 0;
      }
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    pairs += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    after_separator = p[-1] == '&';
  }
#endif
  for (; p != end; ++p) {
    const bool separator = *p == '&';
    if (!separator && after_separator) ++pairs;
    after_separator = separator;
  }
  return pairs;
}

}  // namespace larkspur
