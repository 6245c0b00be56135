// build_grouped_dict: the `grouped` dict made from a GroupedMap.
#pragma once

#include "form/grouped_map.h"
#include "python/failures.h"
#include "python/make_str.h"
#include "python/py_ref.h"

namespace larkspur {

// A new list of `make(value)` for each value of `entry`, in arrival order;
// null with an exception set.
template <typename Make>
inline PyRef make_value_list(const GroupedMap& map, const GroupedEntry& entry,
                             const Make& make) noexcept {
  PyRef list(PyList_New(0));
  if (!list) return PyRef(fail_object_creation());
  const bool listed = for_each_value(map, entry, [&list, &make](std::string_view value) noexcept {
    PyRef item = make(value);
    // The list keeps its own reference; ours goes with `item`.
    return item && PyList_Append(list.get(), item.get()) == 0;
  });
  return listed ? std::move(list) : PyRef();
}

// Stores {name: [value, ...]} for `entry` in `dict`; false with an
// exception set. Inline: it is the body of each walk that makes `grouped`.
inline bool add_grouped_entry(PyObject* dict, const GroupedMap& map,
                              const GroupedEntry& entry) noexcept {
  PyRef list =
      make_value_list(map, entry, [](std::string_view value) noexcept { return make_str(value); });
  if (!list) return false;
  // The key is made only once the entry's list is complete.
  PyRef key = make_str(entry_name(entry));
  if (!key) return false;
  return PyDict_SetItem(dict, key.get(), list.get()) == 0;
}

// Returns a new reference to a new dict {name: [value, ...]} in the map's
// order, or null with an exception set. Takes the map's records as it goes
// (ConsumingWalk): they must not be read after it, whether or not it
// succeeded.
PyRef build_grouped_dict(GroupedMap& map) noexcept;

}  // namespace larkspur
