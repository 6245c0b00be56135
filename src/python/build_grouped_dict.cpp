// Building `grouped`: one dict item and one new list per distinct name.
#include "python/build_grouped_dict.h"

#include <cstddef>

#include "python/failures.h"

namespace larkspur {
namespace {

// A new str from well-formed UTF-8 (never fails on content), or null after
// fail_object_creation.
inline PyRef make_text(std::string_view text) noexcept {
  PyRef str(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!str) fail_object_creation();
  return str;
}

}  // namespace

PyRef build_grouped_dict(const GroupedMap& map) noexcept {
  PyRef dict(PyDict_New());
  if (!dict) return PyRef(fail_object_creation());
  const bool fetch_ahead = map.entries.size() >= entry_texts_fetched_from;
  for (std::size_t i = 0; i < map.entries.size(); ++i) {
    const GroupedEntry& entry = map.entries[i];
    if (fetch_ahead) fetch_entry_texts(map, i + entry_texts_fetched_ahead);
    PyRef list(PyList_New(0));
    if (!list) return PyRef(fail_object_creation());
    for (std::uint32_t at = entry.first_value; at != no_value; at = map.values[at].next) {
      PyRef item = make_text(value_text(map.values[at]));
      if (!item) return PyRef();
      // The list keeps its own reference; ours goes with `item`.
      if (PyList_Append(list.get(), item.get()) < 0) return PyRef();
    }
    // The key is made only once the entry's list is complete.
    PyRef key = make_text(entry_name(entry));
    if (!key) return PyRef();
    if (PyDict_SetItem(dict.get(), key.get(), list.get()) < 0) return PyRef();
  }
  return dict;
}

}  // namespace larkspur
