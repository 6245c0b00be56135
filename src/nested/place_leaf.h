// place_leaf: storing one leaf into the tree along a KeyPath.
#pragma once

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

}  // namespace larkspur
