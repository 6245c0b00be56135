// The nested build: one leaf per distinct name, placed along its KeyPath.
#pragma once

#include "form/grouped_map.h"
#include "nested/fill_budget.h"
#include "nested/form_value.h"

namespace larkspur {

// One value: a String of the value trimmed of White_Space. Several values:
// an Array of untrimmed Strings, one per value in arrival order.
FormValue make_leaf(const GroupedMap& map, const GroupedEntry& entry);

// A new root Object holding every entry of `map`, placed in the map's order.
// Reads the map only. Fails with std::bad_alloc or FillLimitExceeded.
FormValue build_nested_tree(const GroupedMap& map, FillBudget& budget);

}  // namespace larkspur
