// build_grouped_dict: the `grouped` dict made from a GroupedMap.
#pragma once

#include "form/grouped_map.h"
#include "python/py_ref.h"

namespace larkspur {

// Stores {name: [value, ...]} for `entry` in `dict`; false with an
// exception set.
bool add_grouped_entry(PyObject* dict, const GroupedMap& map, const GroupedEntry& entry) noexcept;

// Returns a new reference to a new dict {name: [value, ...]} in the map's
// order, or null with an exception set. Takes the map's records as it goes
// (ConsumingWalk): the map has no entries when it returns, whether or not
// it succeeded, and only its store stays.
PyRef build_grouped_dict(GroupedMap& map) noexcept;

}  // namespace larkspur
