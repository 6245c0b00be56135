// decode_form_text: plus signs and percent escapes in one pass, then UTF-8.
#include "form/decode_form_text.h"

#include <cstring>

#include "form/byte_scan.h"
#include "form/utf8.h"

namespace larkspur {
namespace {

// 0..15 for an ASCII hexadecimal digit, -1 for any other byte.
constexpr signed char hex_value_table[256] = {
#define H(c) ((c) >= '0' && (c) <= '9' ? (c) - '0' : (c) >= 'a' && (c) <= 'f' ? (c) - 'a' + 10 : (c) >= 'A' && (c) <= 'F' ? (c) - 'A' + 10 : -1)
#define R16(b) H(b), H(b + 1), H(b + 2), H(b + 3), H(b + 4), H(b + 5), H(b + 6), H(b + 7), \
               H(b + 8), H(b + 9), H(b + 10), H(b + 11), H(b + 12), H(b + 13), H(b + 14), H(b + 15)
    R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef R16
#undef H
};

inline int hex_value(char c) noexcept {
  return hex_value_table[static_cast<unsigned char>(c)];
}

// The byte that the escape at `p` (a '%') stands for, or -1 when the two
// bytes after it, within `end`, are not both hexadecimal digits.
inline int escape_at(const char* p, const char* end) noexcept {
  if (end - p < 3) return -1;
  const int high = hex_value(p[1]);
  const int low = hex_value(p[2]);
  return (high | low) < 0 ? -1 : high * 16 + low;
}

// Plus signs and percent escapes from `read` on, where the first change
// is, written to `out`; returns the end of the output. Output never
// overtakes input, so `out` needs room for the input's length and
// decode_room_slack only; a byte made by an escape is never read again.
// Sets `non_ascii` when a byte from 0x80 up may have been written.
char* decode_plus_and_escapes(const char* read, const char* end, const char* readable_end,
                              char* out, bool& non_ascii) noexcept {
  unsigned seen = 0;  // every byte written, or'd together (bit 7 is what counts)
  // One byte, plain or the start of an escape; `read` and `out` advance.
  const auto step = [&read, &out, &seen, end]() noexcept {
    const char c = *read;
    if (c == '%') {
      const int byte = escape_at(read, end);
      if (byte >= 0) {
        *out++ = static_cast<char>(byte);
        seen |= static_cast<unsigned>(byte);
        read += 3;
        return;
      }
    }
    const char written = c == '+' ? ' ' : c;
    *out++ = written;
    seen |= static_cast<unsigned char>(written);
    ++read;
  };
#if defined(__SSE2__)
  // Sixteen bytes at a time: plus signs are turned into spaces in the
  // register and the block is stored whole. A block with a '%' counts only
  // up to it; the escapes there are decoded, and the next block starts
  // after them. A store never passes the room of the output:
  // out - output start <= read - input start.
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i space = _mm_set1_epi8(' ');
  __m128i seen_blocks = _mm_setzero_si128();
  while (read < end && readable_end - read >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read));
    const __m128i is_plus = _mm_cmpeq_epi8(block, plus);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_andnot_si128(is_plus, block), _mm_and_si128(is_plus, space)));
    unsigned percents = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, percent)));
    const std::ptrdiff_t left = end - read;
    if (left >= 16) {
      // A whole block of the text: its non-ASCII bytes are the text's own,
      // written now or once the escapes below are decoded.
      seen_blocks = _mm_or_si128(seen_blocks, block);
      if (percents == 0) {
        read += 16;
        out += 16;
        continue;
      }
    } else {
      // The text ends inside the block: the bytes past its end are not ours.
      const unsigned in_text = (1u << left) - 1;
      percents &= in_text;
      if ((static_cast<unsigned>(_mm_movemask_epi8(block)) & in_text) != 0) seen |= 0x80;
      if (percents == 0) {
        read = end;
        out += left;
        break;
      }
    }
    const unsigned before = static_cast<unsigned>(__builtin_ctz(percents));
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
  if (_mm_movemask_epi8(seen_blocks) != 0) seen |= 0x80;
#else
  (void)readable_end;
#endif
  while (read < end) step();
  if ((seen & 0x80) != 0) non_ascii = true;
  return out;
}

// Step 3 for bytes that may hold non-ASCII: well-formed bytes stay where they
// are; otherwise the replaced text goes into a block of its own. Returns
// whether the text was replaced.
bool replace_ill_formed(DecodedText& text, TextStore& store) {
  const std::string_view bytes = text.view;
  const std::size_t bad = find_ill_formed_utf8(bytes);
  if (bad == bytes.size()) return false;
  char* const out = allocate_text_block(store, bad + 3 * (bytes.size() - bad));
  std::memcpy(out, bytes.data(), bad);
  const std::size_t written = bad + write_utf8_with_replacement(out + bad, bytes, bad);
  text.view = std::string_view(out, written);
  text.is_stored = true;
  return true;
}

}  // namespace

DecodedText decode_form_text_after(std::string_view raw, std::size_t clean,
                                   const char* readable_end, std::size_t block_size,
                                   TextStore& store) {
  const char* const begin = raw.data();
  const char* const end = begin + raw.size();
  // The first change: a plus sign or a valid escape. A lone '%' changes
  // nothing, and non-ASCII bytes only call for the UTF-8 check.
  bool non_ascii = false;
  const char* change = begin + clean;
  for (;;) {
    change = non_ascii
                 ? find_stop_within<stop_plus | stop_percent>(change, end, readable_end)
                 : find_stop_within<stop_plus | stop_percent | stop_non_ascii>(change, end,
                                                                               readable_end);
    if (change == end) break;
    if (static_cast<unsigned char>(*change) >= 0x80) {
      non_ascii = true;
      ++change;
      continue;
    }
    if (*change == '+' || escape_at(change, end) >= 0) break;
    ++change;
  }

  DecodedText text{raw, false};
  if (change == end) {
    if (non_ascii) replace_ill_formed(text, store);
    return text;
  }
  const std::size_t unchanged = static_cast<std::size_t>(change - begin);
  char* const out = reserve_text_room(store, raw.size() + decode_room_slack, block_size);
#if defined(__SSE2__)
  // A short run of unchanged bytes goes over in one block; the room has
  // decode_room_slack bytes to spare for what follows it.
  if (unchanged <= 16 && readable_end - begin >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin)));
  } else {
    std::memcpy(out, begin, unchanged);
  }
#else
  std::memcpy(out, begin, unchanged);
#endif
  char* const out_end =
      decode_plus_and_escapes(change, end, readable_end, out + unchanged, non_ascii);
  text.view = std::string_view(out, static_cast<std::size_t>(out_end - out));
  text.is_stored = true;
  // A replaced text lies in a block of its own, and the room stays free.
  if (!non_ascii || !replace_ill_formed(text, store)) take_text_room(store, text.view.size());
  return text;
}

DecodedText decode_form_text(std::string_view raw, TextStore& store) {
  return decode_form_text_after(raw, 0, raw.data() + raw.size(),
                                raw.size() + decode_room_slack, store);
}

}  // namespace larkspur
