// Unicode White_Space and trimming over well-formed UTF-8.
#include "nested/white_space.h"

#include <cstddef>

namespace larkspur {
namespace {

// The code point of the well-formed sequence of `length` bytes at `p`.
char32_t decode_at(const unsigned char* p, std::size_t length) noexcept {
  switch (length) {
    case 1:
      return p[0];
    case 2:
      return (char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    case 3:
      return (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
    default:
      return (char32_t{p[0] & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
             (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
  }
}

inline std::size_t sequence_length(unsigned char lead) noexcept {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  std::size_t end = text.size();
  // Most values start and end with a visible ASCII character, which is no
  // White_Space and no part of a longer sequence.
  const auto visible_ascii = [](unsigned char c) noexcept { return c > 0x20 && c < 0x80; };
  if (end == 0 || (visible_ascii(p[0]) && visible_ascii(p[end - 1]))) return text;
  while (begin < end) {
    const std::size_t length = sequence_length(p[begin]);
    if (!is_white_space(decode_at(p + begin, length))) break;
    begin += length;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (p[start] & 0xC0) == 0x80) --start;  // back to the lead byte
    if (!is_white_space(decode_at(p + start, end - start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace larkspur
