// decode_escapes: the loops over sixteen- and thirty-two-byte blocks, the
// byte-at-a-time loop that finishes every text, and the table of escapes.
#include "form/escape_decoding.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "form/escape_compress.h"
#include "shared/byte_scan.h"
#include "shared/isa_variants.h"
#include "shared/processor_features.h"

#if defined(LARKSPUR_SSE2)
#include <emmintrin.h>
#endif
#if defined(LARKSPUR_X86_64)
#include <immintrin.h>
#define LARKSPUR_WIDE_BLOCKS 1
#endif

namespace larkspur {
namespace {

// Every pair is -1 but those of two digits, which are filled one by one:
// few enough steps for any compiler's limit on constant evaluation.
constexpr std::array<std::int16_t, 65536> make_escape_pair_values() {
  std::array<std::int16_t, 65536> values{};
  values.fill(-1);
  constexpr std::string_view digits = "0123456789abcdefABCDEF";
  for (const char high : digits) {
    for (const char low : digits) {
      const std::array<char, 2> pair{high, low};
      values[std::bit_cast<std::uint16_t>(pair)] =
          static_cast<std::int16_t>(hex_digit_values[static_cast<unsigned char>(high)] * 16 +
                                    hex_digit_values[static_cast<unsigned char>(low)]);
    }
  }
  return values;
}

}  // namespace

constexpr std::array<std::int16_t, 65536> escape_pair_values = make_escape_pair_values();

namespace {

// Byte by byte, up to a byte of `Ends` or `end`; `seen` holds every byte
// written so far or'd together.
template <unsigned Ends>
inline EscapeDecoding decode_bytewise(const char* read, const char* end, char* out,
                                      unsigned seen) noexcept {
  while (read < end) {
    const char c = *read;
    if (is_target_byte<Ends>(static_cast<unsigned char>(c))) break;
    if (c == '%') {
      const int byte = escape_at(read, end);
      if (byte >= 0) {
        *out++ = static_cast<char>(byte);
        seen |= static_cast<unsigned>(byte);
        read += 3;
        continue;
      }
    }
    const char written = c == '+' ? ' ' : c;
    *out++ = written;
    seen |= static_cast<unsigned char>(written);
    ++read;
  }
  return EscapeDecoding{read, out, (seen & 0x80) != 0};
}

// Eight bytes at a time in a word, for processors without vector
// instructions: a word stored with its plus signs turned into spaces
// holds the text up to its first '%' or byte of `Ends`, and decoding goes
// on from there; the last bytes go one at a time.
template <unsigned Ends>
inline EscapeDecoding decode_words(const char* read, const char* end, char* out,
                                   unsigned seen) noexcept {
  std::uint64_t high = 0;  // the words written, or'd together, for their top bits
  while (end - read >= 8) {
    const std::uint64_t word = word_at(read);
    const std::uint64_t changes = target_bytes<Ends | target_percent>(word);
    store_word_at(out, word ^ (bytes_equal(word, '+') >> 7) * ('+' ^ ' '));
    if (changes == 0) {
      high |= word;
      read += 8;
      out += 8;
      continue;
    }
    const unsigned before = first_byte(changes);
    high |= word & ((std::uint64_t{1} << (8 * before)) - 1);
    read += before;
    out += before;
    if (*read != '%') break;  // a byte of Ends
    int byte = escape_at(read, end);
    if (byte < 0) {
      *out++ = '%';
      ++read;
      continue;
    }
    // Escapes tend to come in runs (every non-ASCII character is two to
    // four of them): a run is decoded here, and words go on after it.
    do {
      *out++ = static_cast<char>(byte);
      seen |= static_cast<unsigned>(byte);
      read += 3;
    } while (read != end && *read == '%' && (byte = escape_at(read, end)) >= 0);
  }
  if ((high & 0x8080808080808080u) != 0) seen |= 0x80;
  return decode_bytewise<Ends>(read, end, out, seen);
}

#if defined(LARKSPUR_WIDE_BLOCKS)

bool processor_has_avx2() noexcept { return processor_features().avx2; }

// Thirty-two bytes at a time, for processors with AVX2, chosen as the
// program runs. The function that runs the loop calls nothing, so its
// constants stay in registers.
namespace thirty_two {

#define LARKSPUR_BLOCKS_TARGET __attribute__((target("avx2")))

struct Lanes {
  using Block = __m256i;
  using Mask = std::uint64_t;
  static constexpr unsigned width = 32;
  static unsigned first(Mask mask) noexcept { return static_cast<unsigned>(__builtin_ctzll(mask)); }
  LARKSPUR_BLOCKS_TARGET static Block load(const char* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  LARKSPUR_BLOCKS_TARGET static void store(char* p, Block block) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), block);
  }
  LARKSPUR_BLOCKS_TARGET static Block plus_to_space(Block block) noexcept {
    return _mm256_xor_si256(block, _mm256_and_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('+')),
                                                    _mm256_set1_epi8('+' ^ ' ')));
  }
  LARKSPUR_BLOCKS_TARGET static Mask bits_of(Block block, char c) noexcept {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_set1_epi8(c))));
  }
  LARKSPUR_BLOCKS_TARGET static Mask percent_bits(Block block) noexcept {
    return bits_of(block, '%');
  }
  template <unsigned Ends>
  LARKSPUR_BLOCKS_TARGET static Mask end_bits(Block block) noexcept {
    static_assert((Ends & ~(target_ampersand | target_equals)) == 0);
    Mask bits = 0;
    if constexpr ((Ends & target_ampersand) != 0) bits |= bits_of(block, '&');
    if constexpr ((Ends & target_equals) != 0) bits |= bits_of(block, '=');
    (void)block;
    return bits;
  }
  LARKSPUR_BLOCKS_TARGET static Mask high_bits(Block block) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(block));
  }
  LARKSPUR_BLOCKS_TARGET static Block zero() noexcept { return _mm256_setzero_si256(); }
  LARKSPUR_BLOCKS_TARGET static Block either(Block a, Block b) noexcept {
    return _mm256_or_si256(a, b);
  }
  template <unsigned Ends>
  static constexpr bool widens = false;
  static bool can_widen() noexcept { return false; }
  template <unsigned Ends>
  static EscapeDecoding widen(const char*, const char*, const char*, char*, unsigned) noexcept {
    return EscapeDecoding{};
  }
};

#include "form/escape_blocks.inc"
#undef LARKSPUR_BLOCKS_TARGET

}  // namespace thirty_two

#endif  // LARKSPUR_WIDE_BLOCKS

#if defined(LARKSPUR_SSE2)

// Sixteen bytes at a time: the baseline of x86-64, and the compares read
// their bytes from the table in memory (see byte_scan.h).
namespace sixteen {

struct Lanes {
  using Block = __m128i;
  using Mask = unsigned;
  static constexpr unsigned width = 16;
  static unsigned first(Mask mask) noexcept { return static_cast<unsigned>(__builtin_ctz(mask)); }
  static Block load(const char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(char* p, Block block) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
  }
  static Block plus_to_space(Block block) noexcept {
    return _mm_xor_si128(block,
                         _mm_and_si128(_mm_cmpeq_epi8(block, load_broadcast(byte_broadcasts.plus)),
                                       load_broadcast(byte_broadcasts.plus_to_space)));
  }
  static Mask percent_bits(Block block) noexcept {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(block, load_broadcast(byte_broadcasts.percent))));
  }
  template <unsigned Ends>
  static Mask end_bits(Block block) noexcept {
    if constexpr (Ends == 0) {
      (void)block;
      return 0;
    } else {
      return target_bits<Ends>(block);
    }
  }
  static Mask high_bits(Block block) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(block));
  }
  static Block zero() noexcept { return _mm_setzero_si128(); }
  static Block either(Block a, Block b) noexcept { return _mm_or_si128(a, b); }
  // A long value, or a text whose end is known, goes on in wider blocks
  // where the processor has them; a name never does, as its resume points
  // are noted only here.
  template <unsigned Ends>
  static constexpr bool widens = (Ends & target_equals) == 0;
  static bool can_widen() noexcept {
#if defined(LARKSPUR_WIDE_BLOCKS)
    return processor_has_avx2();
#else
    return false;
#endif
  }
  template <unsigned Ends>
  static EscapeDecoding widen(const char* read, const char* end, const char* readable_end,
                              char* out, unsigned bytes) noexcept {
#if defined(LARKSPUR_WIDE_BLOCKS)
    return thirty_two::decode_blocks<Ends>(read, end, readable_end, out, bytes, UINTPTR_MAX, false);
#else
    (void)read, (void)end, (void)readable_end, (void)out, (void)bytes;
    return EscapeDecoding{};
#endif
  }
};

#define LARKSPUR_BLOCKS_TARGET
#include "form/escape_blocks.inc"
#undef LARKSPUR_BLOCKS_TARGET

}  // namespace sixteen

#endif  // LARKSPUR_SSE2

}  // namespace

bool escape_blocks_available(EscapeBlocks blocks) noexcept {
  switch (blocks) {
    case EscapeBlocks::sixty_four:
      return escape_compress_available();
    case EscapeBlocks::thirty_two:
#if defined(LARKSPUR_WIDE_BLOCKS)
      return processor_has_avx2();
#else
      return false;
#endif
    case EscapeBlocks::sixteen:
#if defined(LARKSPUR_SSE2)
      return true;
#else
      return false;
#endif
    case EscapeBlocks::eight:
    case EscapeBlocks::none:
      break;
  }
  return true;
}

#if defined(LARKSPUR_SSE2)
// The first sixteen-byte blocks of a text are as cheap as any: a call of
// its own for the wider blocks pays off only once a text is long.
constexpr std::uintptr_t narrow_blocks_most = 256;
#endif

template <unsigned Ends>
EscapeDecoding decode_escapes_with(EscapeBlocks blocks, const char* read, const char* end,
                                   const char* readable_end, char* out) noexcept {
  if (blocks == EscapeBlocks::sixty_four) return decode_escapes_compressed<Ends>(read, end, out);
#if defined(LARKSPUR_WIDE_BLOCKS)
  if (blocks == EscapeBlocks::thirty_two) {
    return thirty_two::decode_blocks<Ends>(read, end, readable_end, out, 0, UINTPTR_MAX, false);
  }
#endif
#if defined(LARKSPUR_SSE2)
  if (blocks == EscapeBlocks::sixteen) {
    // As decode_escapes makes it, but never going on in wider blocks.
    return sixteen::decode_blocks<Ends>(read, end, readable_end, out, 0,
                                        reinterpret_cast<std::uintptr_t>(read) + narrow_blocks_most,
                                        false);
  }
#endif
  if (blocks == EscapeBlocks::eight) return decode_words<Ends>(read, end, out, 0);
  (void)readable_end;
  return decode_bytewise<Ends>(read, end, out, 0);
}

template <unsigned Ends>
EscapeDecoding decode_escapes(const char* read, const char* end, const char* readable_end,
                              char* out) noexcept {
  // A name notes its resume points on the way, which only the blocks of
  // sixteen bytes do.
  if constexpr ((Ends & target_equals) == 0) {
    if (escape_compress_available()) return decode_escapes_compressed<Ends>(read, end, out);
  }
#if defined(LARKSPUR_SSE2)
  return sixteen::decode_blocks<Ends>(read, end, readable_end, out, 0,
                                      reinterpret_cast<std::uintptr_t>(read) + narrow_blocks_most,
                                      true);
#else
  (void)readable_end;
  return decode_words<Ends>(read, end, out, 0);
#endif
}

template EscapeDecoding decode_escapes<0>(const char*, const char*, const char*, char*) noexcept;
template EscapeDecoding decode_escapes_with<0>(EscapeBlocks, const char*, const char*, const char*,
                                               char*) noexcept;
template EscapeDecoding decode_escapes_with<target_ampersand>(EscapeBlocks, const char*,
                                                              const char*, const char*,
                                                              char*) noexcept;
template EscapeDecoding decode_escapes_with<target_ampersand | target_equals>(
    EscapeBlocks, const char*, const char*, const char*, char*) noexcept;
template EscapeDecoding decode_escapes<target_ampersand>(const char*, const char*, const char*,
                                                         char*) noexcept;
template EscapeDecoding decode_escapes<target_ampersand | target_equals>(const char*, const char*,
                                                                         const char*,
                                                                         char*) noexcept;

}  // namespace larkspur
