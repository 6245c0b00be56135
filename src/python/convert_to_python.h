// convert_to_python: the `nested` object made from a normalised tree.
#pragma once

#include "nested/form_value.h"
#include "python/py_ref.h"

namespace larkspur {

// A new reference to None, a str, a new list or a new dict for `value`, or
// null with an exception set. The tree is only read. Fails with
// std::bad_alloc only when its own stack cannot grow.
PyRef convert_to_python(const FormValue& value);

}  // namespace larkspur
