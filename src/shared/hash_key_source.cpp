// Per-thread random hash keys, drawn once per thread from the OS.
#include "shared/hash_key_source.h"

#include <chrono>
#include <cstddef>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#elif defined(__APPLE__)
#include <sys/types.h>
// sys/types.h first: sys/random.h needs its types.
#include <sys/random.h>
#else
#include <unistd.h>
#endif

namespace larkspur {
namespace {

// Fills `bytes` from the operating system's random source: the
// system-preferred generator on Windows, getentropy everywhere else (Linux
// with glibc or musl, macOS, the BSDs). Returns whether it could.
bool fill_from_system(unsigned char* bytes, std::size_t size) noexcept {
#if defined(_WIN32)
  return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
#else
  return getentropy(bytes, size) == 0;
#endif
}

// The key from the system's random source. That only fails on kernels that
// lack it or in an odd sandbox; the key then falls back to bits that still
// differ between threads and runs, which keeps order intact (no visible
// order depends on the hash) and only weakens the protection against
// chosen colliding names.
HashKey draw_random_key() noexcept {
  HashKey key;
  unsigned char bytes[16];
  if (fill_from_system(bytes, sizeof bytes)) {
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
    return key;
  }
  const auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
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
