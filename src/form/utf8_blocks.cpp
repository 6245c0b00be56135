// The table-lookup UTF-8 check, built for SSSE3 whatever the baseline.
#include "form/utf8_blocks.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set only on builds with the x86 vector ways. Everywhere else the two public functions shrink to
// stubs that return false, so callers link against the same names on every processor.
#define LARKSPUR_UTF8_BLOCKS 1
#endif

namespace larkspur {

#if defined(LARKSPUR_UTF8_BLOCKS)

namespace {

// What may be wrong with a pair of adjacent bytes, one bit per kind.
constexpr unsigned char too_short = 1 << 0;       // a lead not followed by a continuation
constexpr unsigned char too_long = 1 << 1;        // ASCII followed by a continuation
constexpr unsigned char overlong_3 = 1 << 2;      // E0 80..9F
constexpr unsigned char too_large = 1 << 3;       // F4 90..BF, and F5..FF 90..BF
constexpr unsigned char surrogate = 1 << 4;       // ED A0..BF
constexpr unsigned char overlong_2 = 1 << 5;      // C0, C1
constexpr unsigned char too_large_1000 = 1 << 6;  // F5..FF 80..8F
constexpr unsigned char overlong_4 = 1 << 6;  // F0 80..8F; the bit is shared, as the leads differ
constexpr unsigned char two_continuations = 1 << 7;
constexpr unsigned char carry = too_short | too_long | two_continuations;

#define LARKSPUR_SSSE3 __attribute__((target("ssse3")))

LARKSPUR_SSSE3 inline __m128i lookup(__m128i table, __m128i nibbles) noexcept {
  return _mm_shuffle_epi8(table, nibbles);
}

LARKSPUR_SSSE3 inline __m128i table(unsigned char a0, unsigned char a1, unsigned char a2,
                                    unsigned char a3, unsigned char a4, unsigned char a5,
                                    unsigned char a6, unsigned char a7, unsigned char a8,
                                    unsigned char a9, unsigned char a10, unsigned char a11,
                                    unsigned char a12, unsigned char a13, unsigned char a14,
                                    unsigned char a15) noexcept {
  return _mm_setr_epi8(static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2),
                       static_cast<char>(a3), static_cast<char>(a4), static_cast<char>(a5),
                       static_cast<char>(a6), static_cast<char>(a7), static_cast<char>(a8),
                       static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
                       static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14),
                       static_cast<char>(a15));
}

struct Tables {
  __m128i byte_1_high, byte_1_low, byte_2_high;
};

LARKSPUR_SSSE3 inline Tables make_tables() noexcept {
  constexpr unsigned char tl = too_long, tc = two_continuations, ts = too_short;
  constexpr unsigned char c_ = carry, lg = too_large | too_large_1000;
  // The high half of the first byte of the pair.
  const __m128i byte_1_high =
      table(tl, tl, tl, tl, tl, tl, tl, tl, tc, tc, tc, tc, ts | overlong_2, ts,
            ts | overlong_3 | surrogate, ts | too_large | too_large_1000 | overlong_4);
  // Its low half.
  const __m128i byte_1_low =
      table(c_ | overlong_3 | overlong_2 | overlong_4, c_ | overlong_2, c_, c_, c_ | too_large,
            c_ | lg, c_ | lg, c_ | lg, c_ | lg, c_ | lg, c_ | lg, c_ | lg, c_ | lg,
            c_ | lg | surrogate, c_ | lg, c_ | lg);
  // The high half of the second byte.
  const __m128i byte_2_high = table(ts, ts, ts, ts, ts, ts, ts, ts,
                                    tl | overlong_2 | tc | overlong_3 | too_large_1000 | overlong_4,
                                    tl | overlong_2 | tc | overlong_3 | too_large,
                                    tl | overlong_2 | tc | surrogate | too_large,
                                    tl | overlong_2 | tc | surrogate | too_large, ts, ts, ts, ts);
  return Tables{byte_1_high, byte_1_low, byte_2_high};
}

// The errors of `input` given the block before it: nonzero lanes are faults.
LARKSPUR_SSSE3 inline __m128i block_errors(const Tables& tables, __m128i input,
                                           __m128i previous) noexcept {
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
  const __m128i prev1_high = _mm_and_si128(_mm_srli_epi16(prev1, 4), low_nibble);
  const __m128i prev1_low = _mm_and_si128(prev1, low_nibble);
  const __m128i input_high = _mm_and_si128(_mm_srli_epi16(input, 4), low_nibble);
  const __m128i special = _mm_and_si128(
      _mm_and_si128(lookup(tables.byte_1_high, prev1_high), lookup(tables.byte_1_low, prev1_low)),
      lookup(tables.byte_2_high, input_high));
  // A continuation that must be the third or fourth byte of a sequence.
  const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
  const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
  const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i must_continue =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_continue, special);
}

}  // namespace

bool utf8_blocks_available() noexcept {
  static const bool available = __builtin_cpu_supports("ssse3");
  return available;
}

LARKSPUR_SSSE3 bool is_well_formed_utf8_by_blocks(std::string_view bytes) noexcept {
  const Tables tables = make_tables();
  // Lanes that hold a lead byte too close to the block's end for its
  // sequence to fit: nonzero after saturating subtraction.
  const __m128i fits_below =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                    static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  __m128i previous = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  __m128i unfinished = _mm_setzero_si128();  // of the block before
  // The last block is copied into one padded with zeros (ASCII), which also
  // shows a sequence cut short by the end of the text.
  char last[16] = {};
  while (p < end) {
    __m128i input;
    if (end - p >= 16) {
      input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      p += 16;
    } else {
      std::memcpy(last, p, static_cast<std::size_t>(end - p));
      input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
      p = end;
    }
    if (_mm_movemask_epi8(input) == 0) {
      // ASCII: only a sequence left unfinished by the block before is wrong,
      // and the run of ASCII blocks after this one is skipped, four blocks
      // at a time while it lasts; to the next block, the one before it is
      // ASCII as good as zeros.
      errors = _mm_or_si128(errors, unfinished);
      unfinished = _mm_setzero_si128();
      while (end - p >= 64) {
        const __m128i four =
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))),
                         _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48))));
        if (_mm_movemask_epi8(four) != 0) break;
        p += 64;
      }
      while (end - p >= 16 &&
             _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0) {
        p += 16;
      }
      previous = _mm_setzero_si128();
      continue;
    }
    errors = _mm_or_si128(errors, block_errors(tables, input, previous));
    unfinished = _mm_subs_epu8(input, fits_below);
    previous = input;
  }
  // A sequence cut short at the end of a text of whole blocks.
  errors = _mm_or_si128(errors, unfinished);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) == 0xFFFF;
}

#else

bool utf8_blocks_available() noexcept { return false; }

bool is_well_formed_utf8_by_blocks(std::string_view) noexcept { return false; }

#endif

}  // namespace larkspur
