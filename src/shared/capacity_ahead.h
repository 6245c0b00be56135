// How much capacity a growing sequence of distinct things (names of a map, keys
// of the tree's root) should get when it fills up, from the rate at which
// new ones have come so far.
#pragma once

#include <algorithm>
#include <cstddef>

namespace larkspur {

// Capacity for as many as the rest of the input will bring at the rate seen so
// far: `have` distinct ones out of `read` items, of `total` items in all.
// At least twice `have`, at most `total` and sixteen times `have` (or
// 4,096, while `have` is small), so that an input whose new ones stop early
// wastes little; an input of distinct ones then grows once or twice instead
// of doubling again and again. 0 when nothing is left to read or nothing
// has come yet: the sequence then grows as it would.
inline std::size_t capacity_ahead(std::size_t have, std::size_t read, std::size_t total) noexcept {
  constexpr std::size_t most_times_have = 16;
  constexpr std::size_t most_while_small = 4096;
  if (have == 0 || read >= total) return 0;
  const double rate = static_cast<double>(have) / static_cast<double>(read);
  const auto projected = static_cast<std::size_t>(rate * static_cast<double>(total));
  return std::min({total, std::max(most_times_have * have, most_while_small),
                   std::max(2 * have, projected + projected / 8)});
}

}  // namespace larkspur
