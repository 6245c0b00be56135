// bind_arguments: a vectorcall's positional and keyword arguments placed into
// the parameter slots of a ParameterSpec.
#pragma once

#include "python/parameters.h"
#include "python/py_ref.h"

namespace larkspur {

// Fills `slots` (one per parameter, all null on entry) with borrowed
// references to the arguments. False with TypeError set when the call does
// not fit the spec: too many positional arguments, a keyword that names no
// parameter or a filled one, or a missing required argument.
bool bind_arguments(const ParameterSpec& spec, PyObject* const* args, Py_ssize_t positional_count,
                    PyObject* keyword_names, PyObject** slots);

}  // namespace larkspur
