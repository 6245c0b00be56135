// SipHash-1-3: the keyed hash behind every text index of a call.
#pragma once

#include <cstdint>
#include <string_view>

namespace larkspur {

// A 128-bit SipHash key, as two 64-bit halves.
struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash with one compression round per message block and three
// finalisation rounds, as defined by Aumasson and Bernstein.
std::uint64_t siphash13(HashKey key, std::string_view bytes) noexcept;

}  // namespace larkspur
