// build_nested_tree and make_leaf.
#include "nested/build_nested_tree.h"

#include <algorithm>

#include "nested/key_path.h"
#include "nested/place_leaf.h"
#include "nested/white_space.h"

namespace larkspur {

FormValue make_leaf(const GroupedMap& map, const GroupedEntry& entry,
                    std::pmr::memory_resource* memory) {
  if (entry.value_count == 1) {
    return make_string(trim_white_space(value_text(map.values[entry.first_value])));
  }
  FormElements elements(memory);
  elements.reserve(entry.value_count);
  for_each_value(map, entry,
                 [&elements](std::string_view value) { elements.push_back(make_string(value)); });
  return make_array(std::move(elements));
}

namespace {

// Room in the root for the keys that the rest of the names will bring at
// the rate of new keys so far: at least twice the keys there are, at most
// one per name and sixteen times the keys there are (or 4,096 keys, for a
// root still small). A body of flat names then grows the root once or
// twice instead of doubling it again and again.
constexpr std::size_t most_room_ahead = 16;
constexpr std::size_t room_ahead_of_a_small_root = 4096;

void make_room_in_root(FormObject& root, std::size_t names_placed, std::size_t names) {
  const std::size_t keys = root.entries.size();
  if (keys == 0 || names_placed >= names) return;
  const double rate = static_cast<double>(keys) / static_cast<double>(names_placed);
  const auto projected = static_cast<std::size_t>(rate * static_cast<double>(names));
  reserve_entries(root,
                  std::min({names, std::max(most_room_ahead * keys, room_ahead_of_a_small_root),
                            std::max(2 * keys, projected + projected / 8)}));
}

}  // namespace

FormValue build_nested_tree(const GroupedMap& map, FillBudget& budget,
                            std::pmr::memory_resource* memory) {
  FormValue root = make_object(memory);
  // Every path starts with a Key, so the root stays this Object.
  FormObject& keys = root.object();
  KeyPath path;
  const std::size_t names = entries(map).size();
  std::size_t placed = 0;
  for (const GroupedEntry& entry : entries(map)) {
    if (keys.entries.size() == keys.entries.capacity()) make_room_in_root(keys, placed, names);
    FormValue leaf = make_leaf(map, entry, memory);
    parse_key_path_into(entry_name(entry), path);
    place_leaf(root, path, std::move(leaf), budget);
    ++placed;
  }
  return root;
}

}  // namespace larkspur
