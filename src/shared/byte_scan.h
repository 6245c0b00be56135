// Finding the bytes that matter to the decoder: the separators '&' and '=',
// the bytes that decoding changes ('+' and '%'), and non-ASCII bytes, which
// call for a UTF-8 check. Sixteen bytes are tested at once where SSE2 is at
// hand; otherwise eight, in a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shared/bit_scan.h"
#include "shared/isa_variants.h"

#if defined(LARKSPUR_SSE2)
#include <emmintrin.h>
#endif

namespace larkspur {

enum ByteTarget : unsigned {
  target_ampersand = 1u << 0,
  target_equals = 1u << 1,
  target_plus = 1u << 2,
  target_percent = 1u << 3,
  target_non_ascii = 1u << 4,  // any byte from 0x80 up
};

template <unsigned Targets>
constexpr bool is_target_byte(unsigned char c) noexcept {
  return ((Targets & target_ampersand) && c == '&') || ((Targets & target_equals) && c == '=') ||
         ((Targets & target_plus) && c == '+') || ((Targets & target_percent) && c == '%') ||
         ((Targets & target_non_ascii) && c >= 0x80);
}

// The eight bytes at `p` as a word, the first byte in the lowest bits.
inline std::uint64_t word_at(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The same word stored at `p`.
inline void store_word_at(char* p, std::uint64_t word) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  std::memcpy(p, &word, sizeof word);
}

// The top bit of each byte of `word` that is `c`, and no other bit: exact
// in every byte, as no carry crosses from one byte to the next.
inline std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) noexcept {
  constexpr std::uint64_t low = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t x = word ^ (0x0101010101010101u * c);
  return ~(((x & low) + low) | x | low);
}

// Eight bytes at a time in a word, where no vector instructions are at
// hand: the top bit of each byte that is `c`, in fewer steps. The lowest
// bit set is exact; above it a borrow may set bits of bytes that are not
// `c`.
inline std::uint64_t first_bytes_equal(std::uint64_t word, unsigned char c) noexcept {
  const std::uint64_t x = word ^ (0x0101010101010101u * c);
  return (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
}

// The top bits of a word's target bytes, of which the lowest set is the first.
template <unsigned Targets>
inline std::uint64_t target_bytes(std::uint64_t word) noexcept {
  std::uint64_t bits = 0;
  if constexpr ((Targets & target_ampersand) != 0) bits |= first_bytes_equal(word, '&');
  if constexpr ((Targets & target_equals) != 0) bits |= first_bytes_equal(word, '=');
  if constexpr ((Targets & target_plus) != 0) bits |= first_bytes_equal(word, '+');
  if constexpr ((Targets & target_percent) != 0) bits |= first_bytes_equal(word, '%');
  if constexpr ((Targets & target_non_ascii) != 0) bits |= word & 0x8080808080808080u;
  return bits;
}

// The byte of the lowest top bit set.
inline unsigned first_byte(std::uint64_t bits) noexcept { return lowest_set_bit(bits) / 8; }

#if defined(LARKSPUR_SSE2)
// Sixteen copies of each byte that the scans compare blocks with. The
// table is in memory, and not a constant that the compiler can see, on
// purpose: no vector register survives a call, so a constant would be
// built again in a register after every call that a loop over the pairs
// makes, while a table in memory is an operand of the comparison itself.
// Nothing writes it once the library has loaded.
struct alignas(16) ByteBroadcasts {
  unsigned char ampersand[16];
  unsigned char equals[16];
  unsigned char plus[16];
  unsigned char percent[16];
  unsigned char plus_to_space[16];  // '+' ^ ' ', which turns one into the other
};

extern ByteBroadcasts byte_broadcasts;

inline __m128i load_broadcast(const unsigned char (&row)[16]) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(row));
}

// One bit per byte of `block` that is a target byte.
template <unsigned Targets>
inline unsigned target_bits(__m128i block) noexcept {
  __m128i hits = _mm_setzero_si128();
  if constexpr ((Targets & target_ampersand) != 0) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, load_broadcast(byte_broadcasts.ampersand)));
  }
  if constexpr ((Targets & target_equals) != 0) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, load_broadcast(byte_broadcasts.equals)));
  }
  if constexpr ((Targets & target_plus) != 0) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, load_broadcast(byte_broadcasts.plus)));
  }
  if constexpr ((Targets & target_percent) != 0) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, load_broadcast(byte_broadcasts.percent)));
  }
  if constexpr ((Targets & target_non_ascii) != 0) hits = _mm_or_si128(hits, block);
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// The first target byte in [p, end), or `end`. Reads nothing outside the range.
template <unsigned Targets>
inline const char* find_target(const char* p, const char* end) noexcept {
#if defined(LARKSPUR_SSE2)
  while (end - p >= 16) {
    const unsigned bits =
        target_bits<Targets>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (bits != 0) return p + lowest_set_bit(bits);
    p += 16;
  }
#else
  while (end - p >= 8) {
    const std::uint64_t bits = target_bytes<Targets>(word_at(p));
    if (bits != 0) return p + first_byte(bits);
    p += 8;
  }
#endif
  while (p != end && !is_target_byte<Targets>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The first target byte in [p, end), or `end`, for a range that lies inside a
// larger readable one ending at `readable_end`: blocks may be read past
// `end` (never past `readable_end`), and the bytes beyond `end` are ignored.
// A short text inside a body is thereby still scanned a block at a time.
template <unsigned Targets>
inline const char* find_target_within(const char* p, const char* end,
                                      const char* readable_end) noexcept {
#if defined(LARKSPUR_SSE2)
  while (p < end && readable_end - p >= 16) {
    unsigned bits = target_bits<Targets>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (end - p < 16) bits &= (1u << (end - p)) - 1;
    if (bits != 0) return p + lowest_set_bit(bits);
    p += 16;
  }
  if (p >= end) return end;
#else
  while (p < end && readable_end - p >= 8) {
    std::uint64_t bits = target_bytes<Targets>(word_at(p));
    if (end - p < 8) bits &= (std::uint64_t{1} << (8 * (end - p))) - 1;
    if (bits != 0) return p + first_byte(bits);
    p += 8;
  }
  if (p >= end) return end;
#endif
  while (p != end && !is_target_byte<Targets>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace larkspur
