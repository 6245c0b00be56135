// Building `grouped`: one dict item and one new list per distinct name.
#include "python/build_grouped_dict.h"

#include <cstddef>

#include "python/failures.h"
#include "python/make_str.h"

namespace larkspur {

bool add_grouped_entry(PyObject* dict, const GroupedMap& map, const GroupedEntry& entry) noexcept {
  PyRef list(PyList_New(0));
  if (!list) {
    fail_object_creation();
    return false;
  }
  const bool listed = for_each_value(map, entry, [&list](std::string_view value) noexcept {
    PyRef item = make_str(value);
    // The list keeps its own reference; ours goes with `item`.
    return item && PyList_Append(list.get(), item.get()) == 0;
  });
  if (!listed) return false;
  // The key is made only once the entry's list is complete.
  PyRef key = make_str(entry_name(entry));
  if (!key) return false;
  return PyDict_SetItem(dict, key.get(), list.get()) == 0;
}

PyRef build_grouped_dict(GroupedMap& map) noexcept {
  ConsumingWalk walk(map);
  PyRef dict(PyDict_New());
  if (!dict) return PyRef(fail_object_creation());
  const bool fetch_ahead = map.entries.size() >= entry_texts_fetched_from;
  for (std::size_t i = 0; i < map.entries.size(); ++i) {
    walk.reach(i);
    if (fetch_ahead) fetch_entry_texts(map, i + entry_texts_fetched_ahead);
    if (!add_grouped_entry(dict.get(), map, map.entries[i])) return PyRef();
  }
  return dict;
}

}  // namespace larkspur
