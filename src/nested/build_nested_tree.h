// The nested build: one leaf per distinct name, placed along its KeyPath.
#pragma once

#include <string_view>

#include "form/grouped_map.h"
#include "nested/fill_budget.h"
#include "nested/form_value.h"

namespace larkspur {

// The text of the leaf of an entry of one value: the value trimmed of
// White_Space.
std::string_view single_leaf_text(const GroupedMap& map, const GroupedEntry& entry) noexcept;

// One value: a String of single_leaf_text. Several values: an Array of
// untrimmed Strings, one per value in arrival order, made from `memory`.
FormValue make_leaf(const GroupedMap& map, const GroupedEntry& entry,
                    std::pmr::memory_resource* memory = heap_tree_memory());

// A new root Object holding every entry of `map`, placed in the map's order;
// its containers come from `memory`, which must outlive the tree.
// Reads the map only. Fails with std::bad_alloc, FillLimitExceeded, or
// DepthLimitExceeded for a name of more than key_path_depth_limit steps.
FormValue build_nested_tree(const GroupedMap& map, FillBudget& budget,
                            std::pmr::memory_resource* memory = heap_tree_memory());

// Whether every name of `map` holds no '[', so that each reads as one Key
// (see python/flat_form.h).
bool every_name_is_one_key(const GroupedMap& map) noexcept;

}  // namespace larkspur
