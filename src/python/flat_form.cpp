// convert_flat_form: the `nested` dict of a flat form, made from its map.
#include "python/flat_form.h"

#include <cstddef>

#include "nested/build_nested_tree.h"
#include "python/build_grouped_dict.h"
#include "python/failures.h"
#include "python/make_str.h"
#include "shared/shortcuts.h"

namespace larkspur {
namespace {

// A leaf's String once normalised: None when it is empty.
inline PyRef make_normalised_str(std::string_view text) noexcept {
  return text.empty() ? PyRef::borrow(Py_None) : make_str(text);
}

}  // namespace

// Must hold before convert_flat_form is called, which stores each entry name directly as a key and
// never splits it into steps.
bool is_flat_form(const GroupedMap& map) noexcept {
  return shortcuts_enabled && every_name_is_one_key(map);
}

// One walk fills both dicts, because it consumes the map's records and a second walk could not
// read them again. After a failure, too, the map must not be read.
bool convert_flat_form(GroupedMap& map, PyRef& grouped, PyRef& nested) noexcept {
  ConsumingWalk walk(map);
  PyRef grouped_dict(PyDict_New());
  if (!grouped_dict) {
    fail_object_creation();
    return false;
  }
  PyRef nested_dict(PyDict_New());
  if (!nested_dict) {
    fail_object_creation();
    return false;
  }
  const bool fetch_ahead = entries(map).size() >= entry_texts_fetched_from;
  for (std::size_t i = 0; i < entries(map).size(); ++i) {
    walk.reach(i);
    const GroupedEntry& entry = entries(map)[i];
    if (fetch_ahead) fetch_entry_texts(map, i + entry_texts_fetched_ahead);
    if (!add_grouped_entry(grouped_dict.get(), map, entry)) return false;
    PyRef item;
    // A single value stands alone and several become a list. For example, a= gives None, while
    // a=1&a= gives ['1', None]; `grouped` keeps the empty text as a str in both.
    if (entry.value_count == 1) {
      item = make_normalised_str(single_leaf_text(map, entry));
      if (!item) return false;
    } else {
      item = make_value_list(
          map, entry, [](std::string_view value) noexcept { return make_normalised_str(value); });
      if (!item) return false;
    }
    if (!set_in_dict(nested_dict.get(), entry_name(entry), std::move(item))) return false;
  }
  // The outputs are assigned only once both dicts are complete, so a failure leaves them
  // untouched.
  grouped = std::move(grouped_dict);
  nested = std::move(nested_dict);
  return true;
}

}  // namespace larkspur
