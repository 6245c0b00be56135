// UTF-8 validation and U+FFFD replacement by maximal subparts.
#include "shared/utf8.h"

#include <cstdint>
#include <cstring>

#include "shared/bit_scan.h"
#include "shared/isa_variants.h"
#include "shared/utf8_blocks.h"

#if defined(LARKSPUR_SSE2)
#include <emmintrin.h>
#endif

namespace larkspur {
namespace {

// Length of the well-formed sequence at `i`, or 0 when none starts there.
// When none starts, `*subpart` receives the length of the maximal subpart:
// the bytes that begin some well-formed sequence, at least one.
inline std::size_t sequence_at(const unsigned char* p, std::size_t n, std::size_t i,
                               std::size_t* subpart) noexcept {
  const unsigned char lead = p[i];
  std::size_t need;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead < 0x80) return 1;
  if (lead < 0xC2) {
    *subpart = 1;
    return 0;
  }
  if (lead < 0xE0) {
    need = 2;
  } else if (lead < 0xF0) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead < 0xF5) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *subpart = 1;
    return 0;
  }
  std::size_t got = 1;
  if (i + got < n && p[i + got] >= low && p[i + got] <= high) {
    ++got;
    while (got < need && i + got < n && p[i + got] >= 0x80 && p[i + got] <= 0xBF) ++got;
  }
  if (got == need) return need;
  *subpart = got;
  return 0;
}

inline bool ascii_word(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::size_t find_ill_formed_utf8(std::string_view bytes) noexcept {
  // Most texts that reach the check are well-formed: a long one is checked
  // a block at a time where the processor allows, and only a text with a
  // fault is then searched for it byte by byte.
  if (bytes.size() >= 32 && utf8_blocks_available(Utf8Blocks::thirty_two)) {
    if (is_well_formed_utf8_by_blocks(Utf8Blocks::thirty_two, bytes)) return bytes.size();
  } else if (bytes.size() >= 16 && utf8_blocks_available(Utf8Blocks::sixteen)) {
    if (is_well_formed_utf8_by_blocks(Utf8Blocks::sixteen, bytes)) return bytes.size();
  }
  return find_ill_formed_utf8_bytewise(bytes);
}

std::size_t find_ill_formed_utf8_bytewise(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
#if defined(LARKSPUR_SSE2)
    // ASCII is skipped sixteen bytes at a time, up to the next byte from 0x80.
    if (n - i >= 16) {
      const unsigned high = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
      if (high == 0) {
        i += 16;
        continue;
      }
      i += lowest_set_bit(high);
    }
#endif
    if (i + 8 <= n && ascii_word(p + i)) {
      i += 8;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // Runs of non-ASCII characters are taken here while they are two- and
    // three-byte sequences, the bulk of most scripts; anything else goes
    // through sequence_at.
    while (i < n && p[i] >= 0x80) {
      const unsigned char lead = p[i];
      if (lead >= 0xC2 && lead <= 0xDF && n - i >= 2 && (p[i + 1] & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      if (lead >= 0xE0 && lead <= 0xEF && n - i >= 3 && (p[i + 2] & 0xC0) == 0x80) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        if (p[i + 1] >= low && p[i + 1] <= high) {
          i += 3;
          continue;
        }
      }
      std::size_t subpart = 0;
      const std::size_t length = sequence_at(p, n, i, &subpart);
      if (length == 0) return i;
      i += length;
    }
    if (i < n) ++i;  // an ASCII byte
  }
  return n;
}

std::size_t write_utf8_with_replacement(char* out, std::string_view bytes,
                                        std::size_t start) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (start >= n) return 0;
  char* const out_begin = out;
  std::size_t i = start;
  std::size_t run = start;  // start of the current run of well-formed bytes
  while (i < n) {
    std::size_t subpart = 0;
    const std::size_t length = sequence_at(p, n, i, &subpart);
    if (length != 0) {
      i += length;
      continue;
    }
    std::memcpy(out, bytes.data() + run, i - run);
    out += i - run;
    std::memcpy(out, "\xEF\xBF\xBD", 3);
    out += 3;
    i += subpart;
    run = i;
  }
  std::memcpy(out, bytes.data() + run, n - run);
  out += n - run;
  return static_cast<std::size_t>(out - out_begin);
}

void append_utf8_with_replacement(std::string& out, std::string_view bytes, std::size_t start) {
  const std::size_t old_size = out.size();
  out.resize(old_size + 3 * (bytes.size() - start));
  out.resize(old_size + write_utf8_with_replacement(out.data() + old_size, bytes, start));
}

}  // namespace larkspur
