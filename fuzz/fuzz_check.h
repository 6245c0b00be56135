// Helpers shared by the fuzz targets: a failing check that names the broken
// invariant, and a UTF-8 validator written apart from the core's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace larkspur::fuzzing {

[[noreturn]] inline void fail_check(const char* invariant, const char* file, int line) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n", file, line, invariant);
  std::fflush(stderr);
  __builtin_trap();
}

}  // namespace larkspur::fuzzing

#define FUZZ_CHECK(condition, invariant)                                              \
  do {                                                                                \
    if (!(condition)) ::larkspur::fuzzing::fail_check(invariant, __FILE__, __LINE__); \
  } while (0)

namespace larkspur::fuzzing {

// True when `bytes` is well-formed UTF-8. Decodes each sequence arithmetically
// and then rejects what the Unicode Standard excludes: overlong forms,
// surrogates and values above U+10FFFF. (The core checks against the byte
// ranges of the Standard's table instead, so the two cannot share a mistake.)
inline bool is_well_formed_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned lead = p[i];
    std::size_t length;
    std::uint32_t code_point;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code_point = lead & 0x07;
    } else {
      return false;  // a continuation byte or 0xF8..0xFF where a character starts
    }
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned continuation = p[i + k];
      if ((continuation & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (continuation & 0x3F);
    }
    const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code_point < smallest) return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    if (code_point > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace larkspur::fuzzing
