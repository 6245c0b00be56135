// build_grouped_dict: the `grouped` dict made from a GroupedMap.
#pragma once

#include "form/grouped_map.h"
#include "python/py_ref.h"

namespace larkspur {

// Returns a new reference to a new dict {name: [value, ...]} in the map's
// order, or null with an exception set. The map is left unchanged.
PyRef build_grouped_dict(const GroupedMap& map) noexcept;

}  // namespace larkspur
