// The sixty-four-byte decoding, built for AVX-512 whatever the baseline.
#include "form/escape_compress.h"

#include <cstddef>
#include <cstdint>

#include "form/byte_scan.h"
#include "form/processor_features.h"
#include "form/vector_ways.h"

#if defined(LARKSPUR_X86_64)
#include <immintrin.h>
#define LARKSPUR_COMPRESS 1
#endif

namespace larkspur {

#if defined(LARKSPUR_COMPRESS)

namespace {

#define LARKSPUR_COMPRESS_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// The lowest `n` bits, for n up to 64.
LARKSPUR_COMPRESS_TARGET inline std::uint64_t low_bits(std::uint64_t n) noexcept {
  return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(n));
}

// For each lane, the lane `by` bytes on (the last lane where that is past
// the block): where the digits of an escape that starts there lie. No
// escape is taken from the last two lanes, so their digits do not matter.
struct LanesOn {
  alignas(64) unsigned char lanes[64];
};

constexpr LanesOn lanes_on(int by) noexcept {
  LanesOn on{};
  for (int i = 0; i < 64; ++i) on.lanes[i] = static_cast<unsigned char>(i + by < 64 ? i + by : 63);
  return on;
}

constexpr LanesOn first_digit_lanes = lanes_on(1);
constexpr LanesOn second_digit_lanes = lanes_on(2);

template <unsigned Ends>
LARKSPUR_COMPRESS_TARGET EscapeDecoding decode_compressed(const char* read, const char* end,
                                                          char* out) noexcept {
  static_assert((Ends & ~(stop_ampersand | stop_equals)) == 0);
  const __m512i first_digit = _mm512_load_si512(first_digit_lanes.lanes);
  const __m512i second_digit = _mm512_load_si512(second_digit_lanes.lanes);
  const __m512i zero_digit = _mm512_set1_epi8('0');
  const __m512i lower_case = _mm512_set1_epi8(0x20);
  const __m512i letter_base = _mm512_set1_epi8('a' - 10);
  const __m512i ten = _mm512_set1_epi8(10);
  const __m512i six = _mm512_set1_epi8(6);
  const __m512i low_nibble = _mm512_set1_epi8(0x0F);
  std::uint64_t high = 0;     // lanes of written bytes from 0x80 up
  std::uint64_t carried = 0;  // lanes that are digits of an escape of the block before
  for (;;) {
    const auto left = static_cast<std::uint64_t>(end - read);
    const std::uint64_t readable = left >= 64 ? ~std::uint64_t{0} : low_bits(left);
    const __m512i block = _mm512_maskz_loadu_epi8(readable, read);
    // The text's bytes in the block: up to its first byte of Ends, or the
    // end of the text.
    std::uint64_t stops = ~readable;
    if constexpr ((Ends & stop_ampersand) != 0) {
      stops |= _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('&'));
    }
    if constexpr ((Ends & stop_equals) != 0) {
      stops |= _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('='));
    }
    const std::uint64_t size = _tzcnt_u64(stops);
    // Hexadecimal digits and their values, escapes, and the bytes they
    // stand for. No byte of Ends is a digit, and the lanes past the end
    // of the text are loaded as zeros, so no escape reaches past the text.
    const __m512i digit = _mm512_sub_epi8(block, zero_digit);
    const std::uint64_t decimal = _mm512_cmplt_epu8_mask(digit, ten);
    const __m512i letter = _mm512_sub_epi8(_mm512_or_si512(block, lower_case), letter_base);
    const std::uint64_t hex = decimal | _mm512_cmplt_epu8_mask(_mm512_sub_epi8(letter, ten), six);
    const std::uint64_t escapes =
        _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('%')) & (hex >> 1) & (hex >> 2);
    const __m512i value =
        _mm512_and_si512(_mm512_mask_blend_epi8(decimal, letter, digit), low_nibble);
    const __m512i escaped =
        _mm512_or_si512(_mm512_slli_epi16(_mm512_permutexvar_epi8(first_digit, value), 4),
                        _mm512_permutexvar_epi8(second_digit, value));
    // Plus signs become spaces, escapes their bytes.
    __m512i decoded = _mm512_mask_mov_epi8(
        block, _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('+')), _mm512_set1_epi8(' '));
    decoded = _mm512_mask_mov_epi8(decoded, escapes, escaped);
    // A text that goes on past the block: a '%' in its last two lanes may
    // start an escape whose digits are not loaded, so the next block starts
    // at lane 62 whatever the bytes are, and takes over which of its first
    // two lanes are digits of an escape from this one. The next load does
    // not wait for this block's bytes.
    const std::uint64_t digits = (escapes << 1) | (escapes << 2);
    const std::uint64_t kept = low_bits(size < 64 ? size : 62) & ~(digits | carried);
    carried = digits >> 62;
    const std::uint64_t written = _mm_popcnt_u64(kept);
    _mm512_mask_storeu_epi8(out, low_bits(written), _mm512_maskz_compress_epi8(kept, decoded));
    high |= _mm512_movepi8_mask(decoded) & kept;
    out += written;
    if (size < 64) return EscapeDecoding{read + size, out, high != 0};
    read += 62;
  }
}

#undef LARKSPUR_COMPRESS_TARGET

}  // namespace

bool escape_compress_available() noexcept { return processor_features().avx512_bytes; }

template <unsigned Ends>
EscapeDecoding decode_escapes_compressed(const char* read, const char* end, char* out) noexcept {
  return decode_compressed<Ends>(read, end, out);
}

#else

bool escape_compress_available() noexcept { return false; }

// Never called where the way is not available; byte by byte, should it be.
template <unsigned Ends>
EscapeDecoding decode_escapes_compressed(const char* read, const char* end, char* out) noexcept {
  return decode_escapes_with<Ends>(EscapeBlocks::none, read, end, end, out);
}

#endif

template EscapeDecoding decode_escapes_compressed<0>(const char*, const char*, char*) noexcept;
template EscapeDecoding decode_escapes_compressed<stop_ampersand>(const char*, const char*,
                                                                  char*) noexcept;
template EscapeDecoding decode_escapes_compressed<stop_ampersand | stop_equals>(const char*,
                                                                                const char*,
                                                                                char*) noexcept;

}  // namespace larkspur
