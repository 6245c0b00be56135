// The table-lookup UTF-8 check, built for SSSE3 and AVX2 whatever the baseline.
#include "shared/utf8_blocks.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "shared/isa_variants.h"
#include "shared/processor_features.h"

#if defined(LARKSPUR_X86)
#include <immintrin.h>
// Left undefined on other processors, where the pair of functions at the end that return false is
// built instead.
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
// A kind is reported only if all three tables set its bit. ED A0 keeps this one (entries E, D and
// A have it), while ED 9F loses it because entry 9 of the second-byte table lacks it.
constexpr unsigned char surrogate = 1 << 4;       // ED A0..BF
constexpr unsigned char overlong_2 = 1 << 5;      // C0, C1
constexpr unsigned char too_large_1000 = 1 << 6;  // F5..FF 80..8F
// F0 80 is caught through low-half entry 0 and F5 80 through entry 5. F4 80 passes, since entry 4
// has only too_large.
constexpr unsigned char overlong_4 = 1 << 6;  // F0 80..8F; the bit is shared, as the leads differ
// Not an error by itself: in E2 82 AC the pair 82 AC sets it rightly. It has to be weighed against
// where a third or fourth byte is due.
constexpr unsigned char two_continuations = 1 << 7;
// These kinds do not depend on the low half of the first byte, so each entry of that table carries
// them and the two high halves decide.
constexpr unsigned char carry = too_short | too_long | two_continuations;

// The three tables, sixteen bytes each, by the high or low half of a byte.
using NibbleTable = std::array<unsigned char, 16>;

template <typename... Bytes>
constexpr NibbleTable nibble_table(Bytes... bytes) noexcept {
  // A forgotten entry would otherwise become a trailing zero, which clears every error bit for the
  // pairs that look it up.
  static_assert(sizeof...(bytes) == 16);
  return NibbleTable{static_cast<unsigned char>(bytes)...};
}

constexpr unsigned char tl = too_long, tc = two_continuations, ts = too_short;
constexpr unsigned char c_ = carry, lg = too_large | too_large_1000;
// The high half of the first byte of the pair.
constexpr NibbleTable byte_1_high_table =
    nibble_table(tl, tl, tl, tl, tl, tl, tl, tl, tc, tc, tc, tc, ts | overlong_2, ts,
                 ts | overlong_3 | surrogate, ts | too_large | too_large_1000 | overlong_4);
// Its low half.
constexpr NibbleTable byte_1_low_table =
    nibble_table(c_ | overlong_3 | overlong_2 | overlong_4, c_ | overlong_2, c_, c_, c_ | too_large,
                 c_ | lg, c_ | lg, c_ | lg, c_ | lg, c_ | lg, c_ | lg, c_ | lg, c_ | lg,
                 c_ | lg | surrogate, c_ | lg, c_ | lg);
// The high half of the second byte.
constexpr NibbleTable byte_2_high_table = nibble_table(
    ts, ts, ts, ts, ts, ts, ts, ts, tl | overlong_2 | tc | overlong_3 | too_large_1000 | overlong_4,
    tl | overlong_2 | tc | overlong_3 | too_large, tl | overlong_2 | tc | surrogate | too_large,
    tl | overlong_2 | tc | surrogate | too_large, ts, ts, ts, ts);

namespace thirty_two {

// Lets these functions use AVX2 while the rest of the file keeps the baseline. It is undefined
// after the include so that the next namespace can set its own target.
#define LARKSPUR_UTF8_TARGET __attribute__((target("avx2")))

// The same operations under the same names as in the sixteen-byte namespace, so that one included
// text serves both widths. It must be declared before the include.
struct Lanes {
  using Block = __m256i;
  static constexpr unsigned width = 32;

  LARKSPUR_UTF8_TARGET static Block load(const char* p) noexcept {
    // No alignment is needed, but all 32 bytes must be readable.
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  LARKSPUR_UTF8_TARGET static Block table(const NibbleTable& bytes) noexcept {
    // The shuffle looks up within each 128-bit lane separately, so both lanes need a copy of the
    // table.
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
  }
  LARKSPUR_UTF8_TARGET static Block lookup(Block table, Block nibbles) noexcept {
    return _mm256_shuffle_epi8(table, nibbles);
  }
  // The bytes before `input`'s: its lower lane takes the upper lane of
  // `previous`.
  template <int N>
  LARKSPUR_UTF8_TARGET static Block earlier(Block input, Block previous) noexcept {
    // The byte shift works per lane, so the permute first builds previous's upper lane followed by
    // input's lower one. With N = 1, byte 0 becomes previous[31] and byte 16 becomes input[15].
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
  }
  LARKSPUR_UTF8_TARGET static Block high_nibbles(Block b) noexcept {
    // The shift is on 16-bit units and drags in bits of the neighbouring byte, which the mask
    // removes: bytes 34 12 shift to 23 01 and give 3 and 1.
    return _mm256_and_si256(_mm256_srli_epi16(b, 4), _mm256_set1_epi8(0x0F));
  }
  LARKSPUR_UTF8_TARGET static Block low_nibbles(Block b) noexcept {
    return _mm256_and_si256(b, _mm256_set1_epi8(0x0F));
  }
  LARKSPUR_UTF8_TARGET static Block broadcast(unsigned char byte) noexcept {
    return _mm256_set1_epi8(static_cast<char>(byte));
  }
  LARKSPUR_UTF8_TARGET static Block both(Block a, Block b) noexcept {
    return _mm256_and_si256(a, b);
  }
  LARKSPUR_UTF8_TARGET static Block either(Block a, Block b) noexcept {
    return _mm256_or_si256(a, b);
  }
  LARKSPUR_UTF8_TARGET static Block differ(Block a, Block b) noexcept {
    return _mm256_xor_si256(a, b);
  }
  LARKSPUR_UTF8_TARGET static Block subtract(Block a, Block b) noexcept {
    // Saturates at zero, so a byte of the result is nonzero only where a is greater than b.
    return _mm256_subs_epu8(a, b);
  }
  LARKSPUR_UTF8_TARGET static Block zero() noexcept { return _mm256_setzero_si256(); }
  LARKSPUR_UTF8_TARGET static bool is_ascii(Block b) noexcept {
    return _mm256_movemask_epi8(b) == 0;
  }
  LARKSPUR_UTF8_TARGET static bool is_zero(Block b) noexcept {
    return _mm256_testz_si256(b, b) != 0;
  }
  // The largest byte allowed at each position if no sequence is to run past the block. E2 in the
  // last but one place exceeds DF, as its third byte would be in the next block; C3 there does
  // not.
  LARKSPUR_UTF8_TARGET static Block fits_below() noexcept {
    return _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                            static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  }
};

#include "shared/utf8_blocks.inc"
#undef LARKSPUR_UTF8_TARGET

}  // namespace thirty_two

namespace sixteen {

#define LARKSPUR_UTF8_TARGET __attribute__((target("ssse3")))

// With a single 128-bit lane, neither the table nor the byte shift needs the lane handling of the
// wider version.
struct Lanes {
  using Block = __m128i;
  static constexpr unsigned width = 16;

  LARKSPUR_UTF8_TARGET static Block load(const char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  LARKSPUR_UTF8_TARGET static Block table(const NibbleTable& bytes) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
  }
  LARKSPUR_UTF8_TARGET static Block lookup(Block table, Block nibbles) noexcept {
    return _mm_shuffle_epi8(table, nibbles);
  }
  template <int N>
  LARKSPUR_UTF8_TARGET static Block earlier(Block input, Block previous) noexcept {
    // Shifts the pair previous, input as one 32-byte value: with N = 1 the result is previous[15],
    // then input[0] to input[14].
    return _mm_alignr_epi8(input, previous, 16 - N);
  }
  LARKSPUR_UTF8_TARGET static Block high_nibbles(Block b) noexcept {
    return _mm_and_si128(_mm_srli_epi16(b, 4), _mm_set1_epi8(0x0F));
  }
  LARKSPUR_UTF8_TARGET static Block low_nibbles(Block b) noexcept {
    return _mm_and_si128(b, _mm_set1_epi8(0x0F));
  }
  LARKSPUR_UTF8_TARGET static Block broadcast(unsigned char byte) noexcept {
    return _mm_set1_epi8(static_cast<char>(byte));
  }
  LARKSPUR_UTF8_TARGET static Block both(Block a, Block b) noexcept { return _mm_and_si128(a, b); }
  LARKSPUR_UTF8_TARGET static Block either(Block a, Block b) noexcept { return _mm_or_si128(a, b); }
  LARKSPUR_UTF8_TARGET static Block differ(Block a, Block b) noexcept {
    return _mm_xor_si128(a, b);
  }
  LARKSPUR_UTF8_TARGET static Block subtract(Block a, Block b) noexcept {
    return _mm_subs_epu8(a, b);
  }
  LARKSPUR_UTF8_TARGET static Block zero() noexcept { return _mm_setzero_si128(); }
  LARKSPUR_UTF8_TARGET static bool is_ascii(Block b) noexcept { return _mm_movemask_epi8(b) == 0; }
  LARKSPUR_UTF8_TARGET static bool is_zero(Block b) noexcept {
    // The direct test for zero needs SSE4.1, so each byte is compared with zero and all sixteen
    // mask bits must be set.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128())) == 0xFFFF;
  }
  LARKSPUR_UTF8_TARGET static Block fits_below() noexcept {
    return _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                         static_cast<char>(0xC0 - 1));
  }
};

#include "shared/utf8_blocks.inc"
#undef LARKSPUR_UTF8_TARGET

}  // namespace sixteen

}  // namespace

// The answer must match the target of the namespace that the function below picks for the same
// value.
bool utf8_blocks_available(Utf8Blocks blocks) noexcept {
  return blocks == Utf8Blocks::thirty_two ? processor_features().avx2 : processor_features().ssse3;
}

// Does not check the processor itself: running instructions it lacks would stop the program with
// an illegal-instruction fault.
bool is_well_formed_utf8_by_blocks(Utf8Blocks blocks, std::string_view bytes) noexcept {
  return blocks == Utf8Blocks::thirty_two ? thirty_two::well_formed(bytes)
                                          : sixteen::well_formed(bytes);
}

#else

bool utf8_blocks_available(Utf8Blocks) noexcept { return false; }

// False here says nothing about the bytes, so callers must ask for availability first.
bool is_well_formed_utf8_by_blocks(Utf8Blocks, std::string_view) noexcept { return false; }

#endif

}  // namespace larkspur
