// Building `grouped`: one dict item and one new list per distinct name.
#include "python/build_grouped_dict.h"

#include <cstddef>

#include "python/failures.h"

namespace larkspur {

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
