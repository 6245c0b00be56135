// How many pairs a body holds: its non-empty '&'-separated pieces. The
// count is exact, so the map can make room for every value at once.
#pragma once

#include <cstddef>
#include <string_view>

namespace larkspur {

// A piece starts at every byte other than '&' that follows an '&' or the
// start of the body; each piece is one pair. Counted the fastest way the
// processor allows.
std::size_t count_pairs(std::string_view body) noexcept;

// The ways of counting: with AVX2's 32-byte compares, with the processor's
// bit-count instruction, and with neither. All give the same count.
enum class PairCounter { avx2, popcnt, portable };

// Whether this processor (and build) can count that way.
bool pair_counter_available(PairCounter counter) noexcept;

// The count made one given way, which must be available.
std::size_t count_pairs_with(PairCounter counter, std::string_view body) noexcept;

}  // namespace larkspur
