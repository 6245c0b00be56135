// convert_to_python: the `nested` object made from a normalised tree.
#pragma once

#include "form/grouped_map.h"
#include "nested/form_value.h"
#include "python/py_ref.h"

namespace larkspur {

// A new reference to None, a str, a new list or a new dict for `value`, or
// null with an exception set. The tree is only read. Fails with
// std::bad_alloc only when its own stack cannot grow.
PyRef convert_to_python(const FormValue& value);

// The `nested` dict of a map whose names each read as one Key (see
// every_name_is_one_key): what convert_to_python makes of the normalised
// tree of `map`, by the same calls of the interpreter in the same order,
// without building the tree. A single value is trimmed of White_Space,
// and an empty String, alone or in the Array of a repeated name, gives
// None. Null with an exception set on failure.
PyRef convert_single_key_names(const GroupedMap& map) noexcept;

}  // namespace larkspur
