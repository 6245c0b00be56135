// build_nested_tree and make_leaf.
#include "nested/build_nested_tree.h"

#include "form/room_ahead.h"
#include "nested/depth_limit.h"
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

bool every_name_is_one_key(const GroupedMap& map) noexcept {
  for (const GroupedEntry& entry : entries(map)) {
    if (holds_open_bracket(entry_name(entry))) return false;
  }
  return true;
}

namespace {
constexpr std::size_t path_steps_reserved = 8;
}  // namespace

FormValue build_nested_tree(const GroupedMap& map, FillBudget& budget,
                            std::pmr::memory_resource* memory) {
  FormValue root = make_object(memory);
  // Every path starts with a Key, so the root stays this Object.
  FormObject& keys = root.object();
  // One path for every name; room for the steps of most at once. A name
  // that starts with the same steps as the one before it reaches the same
  // nodes: it reads and walks only the steps after them.
  KeyPath path;
  path.reserve(path_steps_reserved);
  PlacementTrail trail;
  const GroupedEntry* last_entry = nullptr;
  const std::size_t names = entries(map).size();
  std::size_t placed = 0;
  for (const GroupedEntry& entry : entries(map)) {
    // Room in the root for the keys that the rest of the names will bring;
    // it moves the nodes of the trail.
    if (keys.entries.size() == keys.entries.capacity()) {
      const std::size_t room = room_ahead(keys.entries.size(), placed, names);
      if (room != 0) {
        reserve_entries(keys, room);
        forget_trail(trail);
      }
    }
    const std::string_view name = entry_name(entry);
    std::size_t shared =
        trail.count == 0 ? 0 : steps_in_common(path, entry_name(*last_entry), name, trail.count);
    // A path past the depth limit fails before anything of its name is
    // made; reading stops one step past the limit.
    parse_key_path_after(name, shared, path, key_path_depth_limit + 1);
    if (path.size() > key_path_depth_limit) throw DepthLimitExceeded();
    FormValue leaf = make_leaf(map, entry, memory);
    if (shared != 0 && shared == path.size()) --shared;  // the last step stores the leaf
    place_leaf_after(root, path, shared, std::move(leaf), budget, trail);
    last_entry = &entry;
    ++placed;
  }
  return root;
}

}  // namespace larkspur
