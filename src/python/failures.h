// The failure helpers of the Python edge: InternalFailure, and the rule for
// an object constructor that returned no object.
#pragma once

#include "python/py_ref.h"

namespace larkspur {

// Applies where one of the interpreter's object constructors returned no
// object: hands the pending exception, if any, to the unraisable hook and
// raises InternalFailure("PyObject pointer is null"). The caller then
// releases what it built and returns its failure. Always returns null.
PyObject* fail_object_creation() noexcept;

// Raises InternalFailure with a message; creates the class on first need.
void raise_internal_failure(const char* message) noexcept;

}  // namespace larkspur
