// The TypeErrors of argument conversion and the text under which a message
// shows an object.
#pragma once

#include <string>

#include "python/py_ref.h"

namespace larkspur {

// The UTF-8 text of str(object). When str() raises, the exception goes to the
// unraisable hook and the text is "<unprintable TYPE object>"; lone
// surrogates become three U+FFFD each. False with an exception set only when
// memory runs out.
bool display_text(PyObject* object, std::string& out);

// Raises TypeError "'T' object is not an instance of 'E'" (or "'None' is not
// an instance of 'E'"), with qualified type names. Returns false.
bool not_instance_error(PyObject* object, PyTypeObject* expected);

// Rewrites the pending conversion error for the parameter `name`: an
// exception of exactly TypeError becomes TypeError("argument 'NAME': ...")
// carrying the old one's cause with its context suppressed; any other
// exception passes unchanged.
void wrap_argument_error(const char* name);

// Raises TypeError with `message` by class and message, so the exception
// being handled becomes its context.
void raise_type_error(const std::string& message);

}  // namespace larkspur
