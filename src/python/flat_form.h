// The flat-form shortcut: the `nested` dict of a form whose names hold no
// '[', made from its grouped map without a tree.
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
// order, without building the tree.

// Whether `map` is such a form and the shortcut is built in.
bool is_flat_form(const GroupedMap& map) noexcept;

// A new reference to the `nested` dict of a flat form, or null with an
// exception set.
PyRef convert_flat_form(const GroupedMap& map) noexcept;

}  // namespace larkspur
