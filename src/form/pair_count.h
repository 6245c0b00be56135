// How many pairs a body holds: its non-empty '&'-separated pieces. The
// count is exact, so the map can make room for every value at once.
#pragma once

#include <cstddef>
#include <string_view>

namespace larkspur {

// A piece starts at every byte other than '&' that follows an '&' or the
// start of the body; each piece is one pair.
std::size_t count_pairs(std::string_view body) noexcept;

// The same without the processor's bit-count instruction, which is what
// count_pairs runs where there is none.
std::size_t count_pairs_portable(std::string_view body) noexcept;

}  // namespace larkspur
