// extract_body and extract_build_json: the native values of parse's arguments.
#pragma once

#include <string_view>

#include "python/py_ref.h"

namespace larkspur {

// A borrowed view of the bytes of `object`, a bytes object or an instance of
// a subclass; valid while the caller keeps the object. False with TypeError
// set for anything else.
bool extract_body(PyObject* object, std::string_view& body);

// The truth value of `object`, exactly a bool or a NumPy boolean (asked
// through its type's nb_bool slot). False with an exception set otherwise.
bool extract_build_json(PyObject* object, bool& value);

}  // namespace larkspur
