// make_str and set_in_dict: the Python edge's str objects made from core
// texts, for values and for dict keys.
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

// Stores `item` in a dict under `key`, made only now, after its value. Our
// references go whether or not the store worked: the item's, then the key's.
inline bool set_in_dict(PyObject* dict, std::string_view key, PyRef item) noexcept {
  PyRef key_str = make_str(key);
  if (!key_str) return false;
  const int stored = PyDict_SetItem(dict, key_str.get(), item.get());
  item.reset();
  return stored == 0;
}

}  // namespace larkspur
