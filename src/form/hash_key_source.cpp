// Per-thread random hash keys, drawn once per thread from the OS.
#include "form/hash_key_source.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>

namespace larkspur {
namespace {

// Fills the key from the kernel's random source. getrandom only fails on
// kernels that lack it or in an odd sandbox; the key then falls back to
// bits that still differ between threads and runs, which keeps order
// intact (no visible order depends on the hash) and only weakens the
// protection against chosen colliding names.
HashKey draw_random_key() noexcept {
  HashKey key;
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled == sizeof bytes) {
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
    return key;
  }
  const auto now = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  static thread_local int anchor;
  key.k0 = now ^ 0x9e3779b97f4a7c15ULL;
  key.k1 = reinterpret_cast<std::uintptr_t>(&anchor) * 0xbf58476d1ce4e5b9ULL;
  return key;
}

struct ThreadKeySource {
  bool drawn = false;
  HashKey current;
};

thread_local ThreadKeySource thread_keys;

}  // namespace

HashKey next_hash_key() noexcept {
  ThreadKeySource& source = thread_keys;
  if (!source.drawn) {
    source.current = draw_random_key();
    source.drawn = true;
  }
  const HashKey key = source.current;
  source.current.k0 += 1;
  return key;
}

}  // namespace larkspur
