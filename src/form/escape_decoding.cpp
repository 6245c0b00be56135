// decode_escapes: the loop over sixteen-byte blocks, and the byte-at-a-time
// loop that finishes every text.
#include "form/escape_decoding.h"

#include "form/byte_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace larkspur {
namespace {

// Byte by byte, up to a byte of `Ends` or `end`; `seen` holds every byte
// written so far or'd together.
template <unsigned Ends>
inline EscapeDecoding decode_bytewise(const char* read, const char* end, char* out,
                                      unsigned seen) noexcept {
  while (read < end) {
    const char c = *read;
    if (is_stop_byte<Ends>(static_cast<unsigned char>(c))) break;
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

#if defined(__SSE2__)

template <unsigned Ends>
inline unsigned end_bits(__m128i block) noexcept {
  if constexpr (Ends == 0) {
    (void)block;
    return 0;
  } else {
    return stop_bits<Ends>(block);
  }
}

// Sixteen bytes at a time: plus signs are turned into spaces in the register
// and the block is stored whole. A block counts up to its first '%', or to
// its first byte of `Ends` or the end of the text, where decoding stops.
// From a '%' on, the run of escapes there is decoded, and the next block
// starts after it. A store never passes the room of the output, since
// out - output start <= read - input start.
template <unsigned Ends>
inline EscapeDecoding decode_blocks(const char* read, const char* end, const char* readable_end,
                                    char* out) noexcept {
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i plus_to_space = _mm_set1_epi8('+' ^ ' ');
  unsigned seen = 0;                          // bytes written one at a time, or'd together
  unsigned high_lanes = 0;                    // lanes of bytes from 0x80 up in part blocks
  __m128i seen_blocks = _mm_setzero_si128();  // whole blocks, or'd together
  while (readable_end - read >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read));
    const __m128i written =
        _mm_xor_si128(block, _mm_and_si128(_mm_cmpeq_epi8(block, plus), plus_to_space));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), written);
    const __m128i is_percent = _mm_cmpeq_epi8(block, percent);
    const unsigned percents = static_cast<unsigned>(_mm_movemask_epi8(is_percent));
    unsigned limits = end_bits<Ends>(block);
    const std::ptrdiff_t left = end - read;
    if (left < 16) limits |= 1u << left;
    if ((percents | limits) == 0) {
      // A whole block of the text with nothing to decode but plus signs.
      seen_blocks = _mm_or_si128(seen_blocks, block);
      read += 16;
      out += 16;
      continue;
    }
    const unsigned cut = static_cast<unsigned>(__builtin_ctz(limits | 0x10000));
    const unsigned below = (1u << cut) - 1;
    if ((percents & below) == 0) {
      high_lanes |= static_cast<unsigned>(_mm_movemask_epi8(block)) & below;
      read += cut;
      out += cut;
      if (((limits >> cut) & 1) != 0) break;
      continue;
    }
    const unsigned before = static_cast<unsigned>(__builtin_ctz(percents));
    high_lanes |= static_cast<unsigned>(_mm_movemask_epi8(block)) & ((1u << before) - 1);
    read += before;
    out += before;
    // Escapes tend to come in runs (every non-ASCII character is two to
    // four of them): a run is decoded here, and blocks go on after it.
    int byte = escape_at(read, end);
    if (byte < 0) {
      *out++ = '%';
      ++read;
      continue;
    }
    do {
      *out++ = static_cast<char>(byte);
      seen |= static_cast<unsigned>(byte);
      read += 3;
    } while (read < end && *read == '%' && (byte = escape_at(read, end)) >= 0);
  }
  high_lanes |= static_cast<unsigned>(_mm_movemask_epi8(seen_blocks));
  if (high_lanes != 0) seen |= 0x80;
  return decode_bytewise<Ends>(read, end, out, seen);
}

#endif  // __SSE2__

}  // namespace

template <unsigned Ends>
EscapeDecoding decode_escapes(const char* read, const char* end, const char* readable_end,
                              char* out) noexcept {
#if defined(__SSE2__)
  return decode_blocks<Ends>(read, end, readable_end, out);
#else
  (void)readable_end;
  return decode_bytewise<Ends>(read, end, out, 0);
#endif
}

template EscapeDecoding decode_escapes<0>(const char*, const char*, const char*, char*) noexcept;
template EscapeDecoding decode_escapes<stop_ampersand>(const char*, const char*, const char*,
                                                       char*) noexcept;
template EscapeDecoding decode_escapes<stop_ampersand | stop_equals>(const char*, const char*,
                                                                     const char*, char*) noexcept;

}  // namespace larkspur
