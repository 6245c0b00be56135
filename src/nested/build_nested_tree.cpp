// build_nested_tree and make_leaf.
#include "nested/build_nested_tree.h"

#include "nested/key_path.h"
#include "nested/place_leaf.h"
#include "nested/white_space.h"

namespace larkspur {

FormValue make_leaf(const GroupedEntry& entry) {
  if (entry.values.size() == 1) return make_string(trim_white_space(entry.values.front()));
  std::vector<FormValue> elements;
  elements.reserve(entry.values.size());
  for (const std::string& value : entry.values) elements.push_back(make_string(value));
  return make_array(std::move(elements));
}

FormValue build_nested_tree(const GroupedMap& map, FillBudget& budget) {
  FormValue root = make_object();
  KeyPath path;
  for (const GroupedEntry& entry : entries(map)) {
    FormValue leaf = make_leaf(entry);
    parse_key_path_into(entry.name, path);
    place_leaf(root, path, std::move(leaf), budget);
  }
  return root;
}

}  // namespace larkspur
