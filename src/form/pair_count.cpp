// count_pairs: sixty-four bytes at a time where SSE2 is at hand, with the
// processor's own bit count where it has one and its 32-byte compares where
// it has AVX2, chosen when the program runs.
#include "form/pair_count.h"

#include <algorithm>
#include <cstdint>

#include "shared/byte_scan.h"
#include "shared/isa_variants.h"
#include "shared/processor_features.h"

#if defined(LARKSPUR_SSE2)
#include <emmintrin.h>
#endif
#if defined(LARKSPUR_X86_64)
#include <immintrin.h>
#endif

namespace larkspur {
namespace {

#if !defined(LARKSPUR_SSE2)
// The bytes of a word that have their top bit set, where no other bit is:
// one multiplication adds them up in the top byte.
inline unsigned count_top_bits(std::uint64_t bits) noexcept {
  return static_cast<unsigned>(((bits >> 7) * 0x0101010101010101u) >> 56);
}
#endif

#if defined(LARKSPUR_SSE2)
// The set bits of a word, without the instruction that counts them.
inline unsigned count_set_bits(std::uint64_t word) noexcept {
  word -= (word >> 1) & 0x5555555555555555u;
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((word * 0x0101010101010101u) >> 56);
}

// One bit per byte of the sixteen at `p` that is an '&'.
inline std::uint64_t separator_bits(const char* p) noexcept {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('&'))));
}

// The set bits of a word: with the processor's instruction where the
// caller is compiled for it, otherwise as above.
template <bool Instruction>
[[gnu::always_inline]] inline unsigned count_bits(std::uint64_t word) noexcept {
  if constexpr (Instruction) {
    return static_cast<unsigned>(__builtin_popcountll(word));
  } else {
    return count_set_bits(word);
  }
}
#endif

// The separator bits of each stretch of the body make one word: a piece
// starts at each clear bit whose lower neighbour (or the carry from the
// stretch before) is set. `after_separator` is 1 where the byte before `p`
// is an '&' or `p` is the start of the body.
template <bool Instruction>
[[gnu::always_inline]] inline std::size_t count_starts(const char* p, const char* end,
                                                       std::uint64_t after_separator = 1) noexcept {
  std::size_t pairs = 0;
#if defined(LARKSPUR_SSE2)
  for (; end - p >= 64; p += 64) {
    const std::uint64_t separators = separator_bits(p) | separator_bits(p + 16) << 16 |
                                     separator_bits(p + 32) << 32 | separator_bits(p + 48) << 48;
    pairs += count_bits<Instruction>(~separators & (separators << 1 | after_separator));
    after_separator = separators >> 63;
  }
  for (; end - p >= 16; p += 16) {
    const std::uint64_t separators = separator_bits(p);
    pairs += count_bits<Instruction>(~separators & (separators << 1 | after_separator) & 0xFFFF);
    after_separator = separators >> 15;
  }
#else
  // Eight bytes at a time in a word, with a top bit for each '&'.
  for (; end - p >= 8; p += 8) {
    const std::uint64_t separators = bytes_equal(word_at(p), '&');
    pairs += count_top_bits(~separators & (separators << 8 | after_separator << 7) &
                            0x8080808080808080u);
    after_separator = separators >> 63;
  }
#endif
  for (; p != end; ++p) {
    const bool separator = *p == '&';
    if (!separator && after_separator != 0) ++pairs;
    after_separator = separator ? 1 : 0;
  }
  return pairs;
}

#if defined(LARKSPUR_X86_64)
__attribute__((target("popcnt"))) std::size_t count_pairs_with_popcnt(const char* p,
                                                                      const char* end) noexcept {
  return count_starts<true>(p, end);
}

// 0xFF in each lane of the 32 at `at` that starts a piece: a byte other
// than '&' after an '&'.
__attribute__((target("avx2"), always_inline)) inline __m256i piece_starts(
    const char* at, __m256i separator) noexcept {
  const __m256i here =
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), separator);
  const __m256i before =
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1)), separator);
  return _mm256_andnot_si256(here, before);
}

// With AVX2 the starts are counted in the byte lanes themselves: a lane
// compares its byte and the one before it (a second load, one byte back),
// and a lane's count is taken into the total before it can pass 255. A
// short body goes as above, and so do the first byte and the last few.
__attribute__((target("avx2,popcnt"))) std::size_t count_pairs_with_avx2(const char* p,
                                                                         const char* end) noexcept {
  if (end - p < 256) return count_starts<true>(p, end);
  const __m256i separator = _mm256_set1_epi8('&');
  std::size_t pairs = *p != '&' ? 1 : 0;
  const char* q = p + 1;
  __m256i totals = _mm256_setzero_si256();
  while (end - q >= 64) {
    const char* const stop =
        q + 64 * std::min<std::size_t>(static_cast<std::size_t>(end - q) / 64, 127);
    __m256i counts = _mm256_setzero_si256();
    for (; q != stop; q += 64) {
      counts = _mm256_sub_epi8(
          counts, _mm256_add_epi8(piece_starts(q, separator), piece_starts(q + 32, separator)));
    }
    totals = _mm256_add_epi64(totals, _mm256_sad_epu8(counts, _mm256_setzero_si256()));
  }
  const __m128i halves =
      _mm_add_epi64(_mm256_castsi256_si128(totals), _mm256_extracti128_si256(totals, 1));
  pairs += static_cast<std::size_t>(_mm_cvtsi128_si64(halves)) +
           static_cast<std::size_t>(_mm_extract_epi64(halves, 1));
  return pairs + count_starts<true>(q, end, q[-1] == '&' ? 1 : 0);
}

// The AVX2 variant counts the bits with the processor's instruction too.
bool processor_has(PairCounter counter) noexcept {
  const bool popcnt = processor_features().popcnt;
  const bool avx2 = popcnt && processor_features().avx2;
  switch (counter) {
    case PairCounter::avx2:
      return avx2;
    case PairCounter::popcnt:
      return popcnt;
    case PairCounter::portable:
      break;
  }
  return true;
}
#endif

}  // namespace

bool pair_counter_available(PairCounter counter) noexcept {
#if defined(LARKSPUR_X86_64)
  return processor_has(counter);
#else
  return counter == PairCounter::portable;
#endif
}

std::size_t count_pairs_with(PairCounter counter, std::string_view body) noexcept {
  const char* const p = body.data();
  const char* const end = p + body.size();
#if defined(LARKSPUR_X86_64)
  switch (counter) {
    case PairCounter::avx2:
      return count_pairs_with_avx2(p, end);
    case PairCounter::popcnt:
      return count_pairs_with_popcnt(p, end);
    case PairCounter::portable:
      break;
  }
#else
  (void)counter;
#endif
  return count_starts<false>(p, end);
}

std::size_t count_pairs(std::string_view body) noexcept {
  static const PairCounter best = pair_counter_available(PairCounter::avx2) ? PairCounter::avx2
                                  : pair_counter_available(PairCounter::popcnt)
                                      ? PairCounter::popcnt
                                      : PairCounter::portable;
  return count_pairs_with(best, body);
}

}  // namespace larkspur
