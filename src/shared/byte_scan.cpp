// The table of the bytes that the scans look for, and the wide scans.
#include "shared/byte_scan.h"

#include <cstdint>

#include "shared/isa_variants.h"
#include "shared/processor_features.h"

#if defined(LARKSPUR_X86_64)
#include <immintrin.h>
#endif

namespace larkspur {

#if defined(LARKSPUR_SSE2)
namespace {

ByteBroadcasts make_byte_broadcasts() noexcept {
  ByteBroadcasts broadcasts;
  for (int i = 0; i < 16; ++i) {
    broadcasts.ampersand[i] = '&';
    broadcasts.equals[i] = '=';
    broadcasts.plus[i] = '+';
    broadcasts.percent[i] = '%';
    broadcasts.plus_to_space[i] = '+' ^ ' ';
  }
  return broadcasts;
}

}  // namespace

// Filled as the library loads, by a function rather than from constants:
// the compiler then takes the table for memory that holds what it holds,
// and never folds it into constants of its own (see byte_scan.h).
ByteBroadcasts byte_broadcasts = make_byte_broadcasts();
#endif

namespace {

#if defined(LARKSPUR_X86_64)

#define LARKSPUR_SCAN_512 __attribute__((target("avx512f,avx512bw,bmi,bmi2")))
#define LARKSPUR_SCAN_256 __attribute__((target("avx2,bmi")))

// A bit per byte of the block at `p` that is a target byte, the first in the lowest.
template <unsigned Targets>
LARKSPUR_SCAN_512 inline std::uint64_t target_mask_512(__m512i block) noexcept {
  std::uint64_t bits = 0;
  if constexpr ((Targets & target_ampersand) != 0) {
    bits |= _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('&'));
  }
  if constexpr ((Targets & target_equals) != 0) {
    bits |= _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('='));
  }
  if constexpr ((Targets & target_plus) != 0) {
    bits |= _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('+'));
  }
  if constexpr ((Targets & target_percent) != 0) {
    bits |= _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('%'));
  }
  if constexpr ((Targets & target_non_ascii) != 0) bits |= _mm512_movepi8_mask(block);
  return bits;
}

// Two blocks a trip while the text lasts, then one masked load for the
// rest, which reads no byte past `end`.
template <unsigned Targets>
LARKSPUR_SCAN_512 const char* find_target_512(const char* p, const char* end) noexcept {
  while (end - p >= 128) {
    const std::uint64_t first = target_mask_512<Targets>(_mm512_loadu_si512(p));
    const std::uint64_t second = target_mask_512<Targets>(_mm512_loadu_si512(p + 64));
    if ((first | second) != 0) {
      return first != 0 ? p + _tzcnt_u64(first) : p + 64 + _tzcnt_u64(second);
    }
    p += 128;
  }
  while (p != end) {
    const auto left = static_cast<std::uint64_t>(end - p);
    const std::uint64_t readable =
        left >= 64 ? ~std::uint64_t{0} : _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(left));
    const std::uint64_t bits =
        target_mask_512<Targets>(_mm512_maskz_loadu_epi8(readable, p)) & readable;
    if (bits != 0) return p + _tzcnt_u64(bits);
    p += left >= 64 ? 64 : left;
  }
  return end;
}

template <unsigned Targets>
LARKSPUR_SCAN_256 inline std::uint32_t target_mask_256(const char* p) noexcept {
  const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i hits = _mm256_setzero_si256();
  if constexpr ((Targets & target_ampersand) != 0) {
    hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, _mm256_set1_epi8('&')));
  }
  if constexpr ((Targets & target_equals) != 0) {
    hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, _mm256_set1_epi8('=')));
  }
  if constexpr ((Targets & target_plus) != 0) {
    hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, _mm256_set1_epi8('+')));
  }
  if constexpr ((Targets & target_percent) != 0) {
    hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, _mm256_set1_epi8('%')));
  }
  if constexpr ((Targets & target_non_ascii) != 0) hits = _mm256_or_si256(hits, block);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

// Two blocks a trip, then the last bytes as find_target takes them.
template <unsigned Targets>
LARKSPUR_SCAN_256 const char* find_target_256(const char* p, const char* end) noexcept {
  while (end - p >= 64) {
    const std::uint64_t bits =
        target_mask_256<Targets>(p) | std::uint64_t{target_mask_256<Targets>(p + 32)} << 32;
    if (bits != 0) return p + _tzcnt_u64(bits);
    p += 64;
  }
  return find_target<Targets>(p, end);
}

#undef LARKSPUR_SCAN_512
#undef LARKSPUR_SCAN_256

#endif  // LARKSPUR_X86_64

}  // namespace

bool wide_scan_available(WideScan scan) noexcept {
  switch (scan) {
    case WideScan::sixty_four:
#if defined(LARKSPUR_X86_64)
      return processor_features().avx512_bytes;
#else
      return false;
#endif
    case WideScan::thirty_two:
#if defined(LARKSPUR_X86_64)
      return processor_features().avx2;
#else
      return false;
#endif
    case WideScan::sixteen:
      break;
  }
  return true;
}

template <unsigned Targets>
const char* find_target_wide_with(WideScan scan, const char* p, const char* end) noexcept {
#if defined(LARKSPUR_X86_64)
  if (scan == WideScan::sixty_four) return find_target_512<Targets>(p, end);
  if (scan == WideScan::thirty_two) return find_target_256<Targets>(p, end);
#else
  (void)scan;
#endif
  return find_target<Targets>(p, end);
}

template <unsigned Targets>
const char* find_target_wide(const char* p, const char* end) noexcept {
#if defined(LARKSPUR_X86_64)
  if (processor_features().avx512_bytes) return find_target_512<Targets>(p, end);
  if (processor_features().avx2) return find_target_256<Targets>(p, end);
#endif
  return find_target<Targets>(p, end);
}

// The target bytes of a value: its end, and the bytes that decoding
// changes or checks.
constexpr unsigned value_targets =
    target_ampersand | target_plus | target_percent | target_non_ascii;
template const char* find_target_wide<value_targets>(const char*, const char*) noexcept;
template const char* find_target_wide_with<value_targets>(WideScan, const char*,
                                                          const char*) noexcept;

}  // namespace larkspur
