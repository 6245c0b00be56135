// place_leaf: storing one leaf into the tree along a KeyPath.
#pragma once

#include <array>
#include <cstddef>

#include "nested/fill_budget.h"
#include "nested/form_value.h"
#include "nested/key_path.h"

namespace larkspur {

// Walks `path` from `node`, making each node it reaches into the container
// its step needs (an Array for an Index, an Object for a Key) and discarding
// whatever stood there if it was of the other kind; the last step stores
// `leaf`, replacing what stood at its place. Arrays are filled with Null up
// to an Index, drawing on `budget`; FillLimitExceeded when it runs out.
// The containers it makes come from the memory of `node`.
void place_leaf(FormValue& node, const KeyPath& path, FormValue leaf, FillBudget& budget);

// The nodes that the path placed last from a node reached: nodes[i] is
// where its first i + 1 steps led, for the first `count` steps but its
// last (the first trail_nodes of them at most). They stay where they are
// while the tree changes only by placements from the same node along the
// trail; whatever else moves them (capacity reserved in the node's own Object, say)
// leaves the trail of no use, which path_resume.h watches for.
inline constexpr std::size_t trail_nodes = 8;

struct PlacementTrail {
  std::array<FormValue*, trail_nodes> nodes{};
  std::size_t count = 0;
};

// place_leaf for the path of `name`, whose first `shared` steps, fewer than
// all and no more than the trail's count, are those of the path placed
// last: they lead to the nodes they led to then and are not walked again.
// Where the path reaches a fresh node with steps left, it stores a Tail of
// them (form_value.h), whose Nulls are drawn from `budget` at once; `name`
// must outlive the tree. The tree is the same but for its Tails. The trail
// then holds the nodes of this path up to there; after a failed placement
// it is of no use.
void place_leaf_after(FormValue& node, std::string_view name, const KeyPath& path,
                      std::size_t shared, FormValue leaf, FillBudget& budget,
                      PlacementTrail& trail);

}  // namespace larkspur
