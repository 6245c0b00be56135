// The flat-form shortcut: the `grouped` and `nested` dicts of a form whose
// names hold no '[', made from its grouped map in one walk, without a tree.
#pragma once

#include "form/grouped_map.h"
#include "python/py_ref.h"

namespace larkspur {

// The rule: a name without '[' reads as the single step Key(name), so the
// tree of such a form is the root Object with one leaf per entry, in the
// map's order (make_leaf: single_leaf_text for a single value, several as
// an Array of untrimmed Strings), and normalising it turns each empty
// String into Null. convert_flat_form makes what convert_to_python makes of
// that normalised tree, by the same calls of the interpreter in the same
// order, without building the tree; and since `grouped` is made in the same
// order of entries, it makes each entry's item of `grouped` (as
// build_grouped_dict does) just before its item of `nested`, so that one
// walk takes the map's records as it goes.

// Whether `map` is such a form and the shortcut is built in.
bool is_flat_form(const GroupedMap& map) noexcept;

// New references to the `grouped` and the `nested` dict of a flat form, in
// `grouped` and `nested`; false with an exception set, and both null.
// Takes the map's records (ConsumingWalk): they must not be read after
// it, whether or not it succeeded.
bool convert_flat_form(GroupedMap& map, PyRef& grouped, PyRef& nested) noexcept;

}  // namespace larkspur
