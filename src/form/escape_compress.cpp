// The sixty-four-byte decoding, built for AVX-512 whatever the baseline.
#include "form/escape_compress.h"

#include <cstddef>
#include <cstdint>

#include "shared/byte_scan.h"
#include "shared/isa_variants.h"
#include "shared/processor_features.h"

#if defined(LARKSPUR_X86_64)
#include <immintrin.h>
#define LARKSPUR_COMPRESS 1
#endif

namespace larkspur {

#if defined(LARKSPUR_COMPRESS)

namespace {

#define LARKSPUR_COMPRESS_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

static_assert(decode_output_slack >= 64, "a whole block may be stored at the end of a text");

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

// What each byte from 0 to 127 stands for as a digit, looked up by its low
// seven bits in two blocks: as the second digit, its value, or 0x80 when it
// is no hexadecimal digit; as the first, its value times sixteen.
struct DigitTable {
  alignas(64) unsigned char values[128];
};

constexpr DigitTable digit_table(bool first) noexcept {
  DigitTable table{};
  for (int c = 0; c < 128; ++c) {
    const int value = hex_digit_values[static_cast<unsigned char>(c)];
    table.values[c] =
        static_cast<unsigned char>(value < 0 ? (first ? 0 : 0x80) : (first ? value * 16 : value));
  }
  return table;
}

constexpr DigitTable second_digit_values = digit_table(false);
constexpr DigitTable first_digit_values = digit_table(true);

template <unsigned Ends>
LARKSPUR_COMPRESS_TARGET EscapeDecoding decode_compressed(const char* read, const char* end,
                                                          char* out) noexcept {
  static_assert((Ends & ~(target_ampersand | target_equals)) == 0);
  const __m512i first_digit = _mm512_load_si512(first_digit_lanes.lanes);
  const __m512i second_digit = _mm512_load_si512(second_digit_lanes.lanes);
  const __m512i low_values = _mm512_load_si512(second_digit_values.values);
  const __m512i high_values = _mm512_load_si512(second_digit_values.values + 64);
  const __m512i low_sixteens = _mm512_load_si512(first_digit_values.values);
  const __m512i high_sixteens = _mm512_load_si512(first_digit_values.values + 64);
  const __m512i top_bit = _mm512_set1_epi8(static_cast<char>(0x80));
  __m512i written_bytes = _mm512_setzero_si512();  // every block written, or'd together
  std::uint64_t carried = 0;  // lanes that are digits of an escape of the block before
  for (;;) {
    const auto left = static_cast<std::uint64_t>(end - read);
    const std::uint64_t readable = left >= 64 ? ~std::uint64_t{0} : low_bits(left);
    const __m512i block = _mm512_maskz_loadu_epi8(readable, read);
    // The text's bytes in the block: up to its first byte of Ends, or the
    // end of the text.
    std::uint64_t targets = ~readable;
    if constexpr ((Ends & target_ampersand) != 0) {
      targets |= _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('&'));
    }
    if constexpr ((Ends & target_equals) != 0) {
      targets |= _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('='));
    }
    const std::uint64_t size = _tzcnt_u64(targets);
    // Hexadecimal digits and their values, escapes, and the bytes they
    // stand for. The tables see a byte's low seven bits, so a digit is a
    // byte below 0x80 whose value has no top bit. No byte of Ends is a
    // digit, and the lanes past the end of the text are loaded as zeros,
    // so no escape reaches past the text.
    const __m512i value = _mm512_permutex2var_epi8(low_values, block, high_values);
    const std::uint64_t hex = _mm512_testn_epi8_mask(_mm512_or_si512(block, value), top_bit);
    const std::uint64_t escapes =
        _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('%')) & (hex >> 1) & (hex >> 2);
    const __m512i sixteens = _mm512_permutex2var_epi8(low_sixteens, block, high_sixteens);
    const __m512i escaped = _mm512_or_si512(_mm512_permutexvar_epi8(first_digit, sixteens),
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
    // The whole block is stored: the free space has decode_output_slack bytes to
    // spare, and the squeezed lanes past what is kept are zeros.
    const __m512i squeezed = _mm512_maskz_compress_epi8(kept, decoded);
    _mm512_storeu_si512(out, squeezed);
    written_bytes = _mm512_or_si512(written_bytes, squeezed);
    out += _mm_popcnt_u64(kept);
    if (size < 64) return EscapeDecoding{read + size, out, _mm512_movepi8_mask(written_bytes) != 0};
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

// Never called where the variant is not available; byte by byte, should it be.
template <unsigned Ends>
EscapeDecoding decode_escapes_compressed(const char* read, const char* end, char* out) noexcept {
  return decode_escapes_with<Ends>(EscapeBlocks::none, read, end, end, out);
}

#endif

template EscapeDecoding decode_escapes_compressed<0>(const char*, const char*, char*) noexcept;
template EscapeDecoding decode_escapes_compressed<target_ampersand>(const char*, const char*,
                                                                    char*) noexcept;
template EscapeDecoding decode_escapes_compressed<target_ampersand | target_equals>(const char*,
                                                                                    const char*,
                                                                                    char*) noexcept;

}  // namespace larkspur
