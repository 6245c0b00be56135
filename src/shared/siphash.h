// SipHash-1-3: the keyed hash behind every text index of a call.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace larkspur {

// A 128-bit SipHash key, as two 64-bit halves.
struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

namespace siphash_detail {

inline std::uint64_t rotate_left(std::uint64_t x, int b) noexcept {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
};

inline void sip_round(SipState& s) noexcept {
  s.v0 += s.v1;
  s.v1 = rotate_left(s.v1, 13);
  s.v1 ^= s.v0;
  s.v0 = rotate_left(s.v0, 32);
  s.v2 += s.v3;
  s.v3 = rotate_left(s.v3, 16);
  s.v3 ^= s.v2;
  s.v0 += s.v3;
  s.v3 = rotate_left(s.v3, 21);
  s.v3 ^= s.v0;
  s.v2 += s.v1;
  s.v1 = rotate_left(s.v1, 17);
  s.v1 ^= s.v2;
  s.v2 = rotate_left(s.v2, 32);
}

// A little-endian word of 4 or 8 bytes at `p`.
template <typename Word>
inline std::uint64_t load_le(const unsigned char* p) noexcept {
  Word word;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof word == 8) {
    word = __builtin_bswap64(word);
  } else {
    word = __builtin_bswap32(word);
  }
#endif
  return word;
}

}  // namespace siphash_detail

// The state that SipHash starts from under a key: its halves xor'd with
// the algorithm's constants. A map that hashes many texts under one key
// keeps it, and every hash starts from a copy.
struct SipStart {
  std::uint64_t v0 = 0;
  std::uint64_t v1 = 0;
  std::uint64_t v2 = 0;
  std::uint64_t v3 = 0;
};

inline constexpr std::uint64_t sip_constant_0 = 0x736f6d6570736575ULL;
inline constexpr std::uint64_t sip_constant_1 = 0x646f72616e646f6dULL;
inline constexpr std::uint64_t sip_constant_2 = 0x6c7967656e657261ULL;
inline constexpr std::uint64_t sip_constant_3 = 0x7465646279746573ULL;

inline SipStart sip_start(HashKey key) noexcept {
  return SipStart{key.k0 ^ sip_constant_0, key.k1 ^ sip_constant_1, key.k0 ^ sip_constant_2,
                  key.k1 ^ sip_constant_3};
}

// SipHash with one compression round per message block and three
// finalisation rounds, as defined by Aumasson and Bernstein, from the
// start of a key. Defined here, so that it is inlined: every pair hashes a
// short name, and a call would add about a tenth to each hash.
[[gnu::always_inline]] inline std::uint64_t siphash13(const SipStart& start,
                                                      std::string_view bytes) noexcept {
  using namespace siphash_detail;
  SipState s{start.v0, start.v1, start.v2, start.v3};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t length = bytes.size();
  const std::size_t whole = length & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le<std::uint64_t>(p + i);
    s.v3 ^= m;
    sip_round(s);
    s.v0 ^= m;
  }
  // The last block carries the remaining bytes and the length's low byte.
  // The 0 to 7 bytes left are read with at most three loads that may
  // overlap; an overlapping byte lands on the same place twice.
  std::uint64_t last = static_cast<std::uint64_t>(length) << 56;
  const unsigned char* tail = p + whole;
  const std::size_t left = length - whole;
  if (left >= 4) {
    last |= load_le<std::uint32_t>(tail) |
            (load_le<std::uint32_t>(tail + left - 4) << (8 * (left - 4)));
  } else if (left > 0) {
    last |= static_cast<std::uint64_t>(tail[0]) |
            (static_cast<std::uint64_t>(tail[left / 2]) << (8 * (left / 2))) |
            (static_cast<std::uint64_t>(tail[left - 1]) << (8 * (left - 1)));
  }
  s.v3 ^= last;
  sip_round(s);
  s.v0 ^= last;
  s.v2 ^= 0xff;
  sip_round(s);
  sip_round(s);
  sip_round(s);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

inline std::uint64_t siphash13(HashKey key, std::string_view bytes) noexcept {
  return siphash13(sip_start(key), bytes);
}

}  // namespace larkspur
