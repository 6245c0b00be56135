// Decoding plus signs and percent escapes eight, sixteen, thirty-two or
// sixty-four bytes at a time, up to the end of a text that is known or that
// is found on the way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace larkspur {

// 0..15 for an ASCII hexadecimal digit, -1 for any other byte.
inline constexpr std::array<signed char, 256> hex_digit_values = [] {
  std::array<signed char, 256> values{};
  for (int c = 0; c < 256; ++c) {
    values[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1);
  }
  return values;
}();

// The byte that each pair of bytes stands for as the two digits of an
// escape, in either case, or -1 when they are not both hexadecimal digits.
// Indexed by the pair read as one native 16-bit word, so that an escape
// costs one load of its digits and one of the table; only the rows of
// digit pairs are ever read often, a few kilobytes of it.
extern const std::array<std::int16_t, 65536> escape_pair_values;

// The byte that the two digits at `p` stand for, or a negative number when
// they are not both hexadecimal digits.
inline int escaped_byte(const char* p) noexcept {
  std::uint16_t pair;
  std::memcpy(&pair, p, 2);
  return escape_pair_values[pair];
}

// The byte that the escape at `p` (a '%') stands for, or -1 when the two
// bytes after it, within `end`, are not both hexadecimal digits.
inline int escape_at(const char* p, const char* end) noexcept {
  if (end - p < 3) return -1;
  const int high = hex_digit_values[static_cast<unsigned char>(p[1])];
  const int low = hex_digit_values[static_cast<unsigned char>(p[2])];
  return (high | low) < 0 ? -1 : high * 16 + low;
}

// Where decoding stopped: the byte that ends the text (or the text's end),
// the end of the output, and whether a byte from 0x80 up was written.
// For a name (`Ends` holds target_equals), also the ends of the last two
// runs of escapes that more of the name follows, the later second, and the
// output there: the bytes before each decode as they did whatever comes
// after them. Null where fewer were noted.
struct EscapeDecoding {
  const char* read;
  char* out;
  bool non_ascii;
  const char* earlier_resume_read = nullptr;
  char* earlier_resume_out = nullptr;
  const char* resume_read = nullptr;
  char* resume_out = nullptr;
};

// Space that decoding asks for beyond a text's own length: whole blocks of
// up to sixty-four bytes are stored, the last of which may reach past the
// text.
inline constexpr std::size_t decode_output_slack = 64;

// Plus signs become spaces and valid escapes their bytes, from `read` up to
// the first byte of `Ends` (a set of ByteTarget bits; none for a text whose
// end is known) or `end`, whichever comes first. Blocks may be read up to
// `readable_end` (>= end), never beyond. An escape is valid only when both
// digits lie before `end`; the bytes of `Ends` are no hexadecimal digits, so
// an escape never spans the end of a text either. Output never overtakes
// input: `out` needs space for end - read bytes and decode_output_slack more,
// of which only those up to the result's `out` hold the text.
template <unsigned Ends>
EscapeDecoding decode_escapes(const char* read, const char* end, const char* readable_end,
                              char* out) noexcept;

// The ISA variants of decoding: blocks of sixty-four bytes squeezed at once
// (AVX-512, for every text but names), of thirty-two bytes (AVX2, for long
// texts), of sixteen (SSE2), words of eight bytes (where there are no
// vector instructions), and byte by byte. All give the same result but for
// the resume points, which only the blocks of sixteen and thirty-two bytes
// note.
enum class EscapeBlocks { sixty_four, thirty_two, sixteen, eight, none };

// Whether this processor (and build) can decode with that variant.
bool escape_blocks_available(EscapeBlocks blocks) noexcept;

// decode_escapes made by one given variant, which must be available, whatever the
// length of the text. The sixteen-byte variant never goes on in wider blocks:
// it decodes as on a processor that has none.
template <unsigned Ends>
EscapeDecoding decode_escapes_with(EscapeBlocks blocks, const char* read, const char* end,
                                   const char* readable_end, char* out) noexcept;

}  // namespace larkspur
