// The table of the bytes that the scans look for.
#include "shared/byte_scan.h"

#include "shared/isa_variants.h"

namespace larkspur {

#if defined(LARKSPUR_SSE2)
namespace {

ByteBroadcasts make_byte_broadcasts() noexcept {
  ByteBroadcasts broadcasts;
  for (int i = 0; i < 16; ++i) {
    broadcasts.ampersand[i] = '&';
    broadcasts.equals[i] = '=';
    broadcasts.plus[i] = '+';
    broadcasts.percent[i] = '%';
    broadcasts.plus_to_space[i] = '+' ^ ' ';
  }
  return broadcasts;
}

}  // namespace

// Filled as the library loads, by a function rather than from constants:
// the compiler then takes the table for memory that holds what it holds,
// and never folds it into constants of its own (see byte_scan.h).
ByteBroadcasts byte_broadcasts = make_byte_broadcasts();
#endif

}  // namespace larkspur
