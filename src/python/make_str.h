// make_str: the one way the Python edge makes a str from a core text.
#pragma once

#include <string_view>

#include "python/failures.h"
#include "python/py_ref.h"

namespace larkspur {

// A new str from well-formed UTF-8 (every core text is, so content never
// makes it fail), or null after fail_object_creation.
inline PyRef make_str(std::string_view text) noexcept {
  PyRef str(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!str) fail_object_creation();
  return str;
}

}  // namespace larkspur
