// How many pairs a body holds: its non-empty '&'-separated pieces. The
// count is exact, so the map can reserve capacity for every value at once.
#pragma once

#include <cstddef>
#include <string_view>

namespace larkspur {

// A piece starts at every byte other than '&' that follows an '&' or the
// start of the body; each piece is one pair. Counted by the fastest variant the
// processor allows.
std::size_t count_pairs(std::string_view body) noexcept;

// The ISA variants of counting: with AVX2's 32-byte compares, with the processor's
// bit-count instruction, and with neither. All give the same count.
enum class PairCounter { avx2, popcnt, portable };

// Whether this processor (and build) can count with that variant.
bool pair_counter_available(PairCounter counter) noexcept;

// The count made by one given variant, which must be available.
std::size_t count_pairs_with(PairCounter counter, std::string_view body) noexcept;

}  // namespace larkspur
