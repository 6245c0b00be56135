// The per-thread source of hash keys for text indexes.
#pragma once

#include "shared/siphash.h"

namespace larkspur {

// Gives a key for a new map: the calling thread's current key, after which
// the first half of the thread's key is increased by one, so that no two
// maps made on one thread share a key. The thread's key is drawn from the
// operating system's random source on the thread's first request.
HashKey next_hash_key() noexcept;

}  // namespace larkspur
