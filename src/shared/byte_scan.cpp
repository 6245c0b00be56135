// The table of the bytes that the scans look for.
#include "shared/byte_scan.h"

#include "shared/vector_ways.h"

namespace larkspur {

#if defined(LARKSPUR_SSE2)
namespace {

ByteSplats make_byte_splats() noexcept {
  ByteSplats splats;
  for (int i = 0; i < 16; ++i) {
    splats.ampersand[i] = '&';
    splats.equals[i] = '=';
    splats.plus[i] = '+';
    splats.percent[i] = '%';
    splats.plus_to_space[i] = '+' ^ ' ';
  }
  return splats;
}

}  // namespace

// Filled as the library loads, by a function rather than from constants:
// the compiler then takes the table for memory that holds what it holds,
// and never folds it into constants of its own (see byte_scan.h).
ByteSplats byte_splats = make_byte_splats();
#endif

}  // namespace larkspur
