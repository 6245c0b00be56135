// decode_escapes: the loop over sixteen-byte blocks, and the byte-at-a-time
// loop that finishes every text.
#include "form/escape_decoding.h"

#include <cstdint>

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

// What the blocks have written so far, for the non-ASCII flag: single
// bytes or'd together, lanes from 0x80 up of part blocks, whole blocks
// or'd together.
struct BlocksSeen {
  unsigned bytes = 0;
  unsigned high_lanes = 0;
  __m128i blocks = _mm_setzero_si128();
  const char* earlier_resume_read = nullptr;  // see EscapeDecoding
  char* earlier_resume_out = nullptr;
  const char* resume_read = nullptr;
  char* resume_out = nullptr;
};

// One block at `read`, sixteen bytes of which may be read: plus signs are
// turned into spaces in the register and the block is stored whole.
// Returns the bits of its '%' bytes and of its bytes of `Ends`.
template <unsigned Ends>
inline __m128i store_block(const char* read, char* out, unsigned& percents,
                           unsigned& limits) noexcept {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read));
  const __m128i written =
      _mm_xor_si128(block, _mm_and_si128(_mm_cmpeq_epi8(block, load_splat(byte_splats.plus)),
                                         load_splat(byte_splats.plus_to_space)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), written);
  percents = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(block, load_splat(byte_splats.percent))));
  limits = end_bits<Ends>(block);
  return block;
}

// A stored block that holds a '%' or a limit (a byte of `Ends` or the end
// of the text): it counts up to the first of them. From a '%' on, the run
// of escapes there is decoded, and the next block starts after it.
// Returns false where decoding stops.
template <unsigned Ends>
inline bool finish_block(__m128i block, unsigned percents, unsigned limits, const char*& read,
                         const char* end, char*& out, BlocksSeen& seen) noexcept {
  const unsigned cut = static_cast<unsigned>(__builtin_ctz(limits | 0x10000));
  const unsigned below = (1u << cut) - 1;
  if ((percents & below) == 0) {
    seen.high_lanes |= static_cast<unsigned>(_mm_movemask_epi8(block)) & below;
    read += cut;
    out += cut;
    return ((limits >> cut) & 1) == 0;
  }
  const unsigned before = static_cast<unsigned>(__builtin_ctz(percents));
  seen.high_lanes |= static_cast<unsigned>(_mm_movemask_epi8(block)) & ((1u << before) - 1);
  read += before;
  out += before;
  // Escapes tend to come in runs (every non-ASCII character is two to
  // four of them): a run is decoded here, and blocks go on after it.
  int byte = end - read >= 3 ? escaped_byte(read + 1) : -1;
  if (byte < 0) {
    *out++ = '%';
    ++read;
    return true;
  }
  do {
    *out++ = static_cast<char>(byte);
    seen.bytes |= static_cast<unsigned>(byte);
    read += 3;
    // Two table loads and an or per escape while the run lasts.
  } while (end - read >= 3 && *read == '%' && (byte = escaped_byte(read + 1)) >= 0);
  // A run often ends a name (its closing bracket): no block is stored
  // just to find that out.
  if constexpr ((Ends & stop_equals) != 0) {
    if (read == end || is_stop_byte<Ends>(static_cast<unsigned char>(*read))) return false;
    seen.earlier_resume_read = seen.resume_read;
    seen.earlier_resume_out = seen.resume_out;
    seen.resume_read = read;
    seen.resume_out = out;
  }
  return true;
}

// Blocks while sixteen bytes can be read: first those wholly inside the
// text, where a run of blocks with nothing to decode but plus signs goes
// by in a loop of its own; then any that reach past the text's end (whose
// bytes there are not used); then byte by byte. A store never passes the
// room of the output, since out - output start <= read - input start.
template <unsigned Ends>
inline EscapeDecoding decode_blocks(const char* read, const char* end, const char* readable_end,
                                    char* out) noexcept {
  BlocksSeen seen;
  unsigned percents;
  unsigned limits;
  bool going = true;
  if (end - read >= 16) {
    const std::uintptr_t last_inside = reinterpret_cast<std::uintptr_t>(end) - 16;
    do {
      __m128i block = store_block<Ends>(read, out, percents, limits);
      while ((percents | limits) == 0) {
        seen.blocks = _mm_or_si128(seen.blocks, block);
        read += 16;
        out += 16;
        if (reinterpret_cast<std::uintptr_t>(read) > last_inside) goto past_inside;
        block = store_block<Ends>(read, out, percents, limits);
      }
      going = finish_block<Ends>(block, percents, limits, read, end, out, seen);
    } while (going && reinterpret_cast<std::uintptr_t>(read) <= last_inside);
  }
past_inside:
  while (going && read < end && readable_end - read >= 16) {
    const __m128i block = store_block<Ends>(read, out, percents, limits);
    limits |= 1u << (end - read);  // the block reaches past the text's end
    going = finish_block<Ends>(block, percents, limits, read, end, out, seen);
  }
  seen.high_lanes |= static_cast<unsigned>(_mm_movemask_epi8(seen.blocks));
  if (seen.high_lanes != 0) seen.bytes |= 0x80;
  // A block that found the text's end leaves nothing to do byte by byte.
  EscapeDecoding decoded = going ? decode_bytewise<Ends>(read, end, out, seen.bytes)
                                 : EscapeDecoding{read, out, (seen.bytes & 0x80) != 0};
  if constexpr ((Ends & stop_equals) != 0) {
    decoded.earlier_resume_read = seen.earlier_resume_read;
    decoded.earlier_resume_out = seen.earlier_resume_out;
    decoded.resume_read = seen.resume_read;
    decoded.resume_out = seen.resume_out;
  }
  return decoded;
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
