// build_nested_tree, make_leaf and single_leaf_text.
#include "nested/build_nested_tree.h"

#include "nested/depth_limit.h"
#include "nested/key_path.h"
#include "nested/path_resume.h"
#include "nested/place_leaf.h"
#include "nested/white_space.h"
#include "shared/capacity_ahead.h"
#include "shared/shortcuts.h"

namespace larkspur {

std::string_view single_leaf_text(const GroupedMap& map, const GroupedEntry& entry) noexcept {
  return trim_white_space(value_text(map.values[entry.first_value]));
}

FormValue make_leaf(const GroupedMap& map, const GroupedEntry& entry,
                    std::pmr::memory_resource* memory) {
  if (entry.value_count == 1) return make_string(single_leaf_text(map, entry));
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
  // One path for every name; capacity for the steps of most at once.
  KeyPath path;
  path.reserve(path_steps_reserved);
  [[maybe_unused]] PathResume resume;
  const std::size_t names = entries(map).size();
  std::size_t placed = 0;
  for (const GroupedEntry& entry : entries(map)) {
    // Capacity in the root for the keys that the rest of the names will bring.
    if (keys.entries.size() == keys.entries.capacity()) {
      const std::size_t capacity = capacity_ahead(keys.entries.size(), placed, names);
      if (capacity != 0) reserve_entries(keys, capacity);
    }
    const std::string_view name = entry_name(entry);
    std::size_t shared = 0;
    if constexpr (shortcuts_enabled) shared = steps_to_resume(root, name, path, resume);
    // A path past the depth limit fails before anything of its name is
    // made; reading stops one step past the limit.
    parse_key_path_after(name, shared, path, key_path_depth_limit + 1);
    if (path.size() > key_path_depth_limit) throw DepthLimitExceeded();
    FormValue leaf = make_leaf(map, entry, memory);
    if constexpr (shortcuts_enabled) {
      place_resuming(root, name, path, shared, std::move(leaf), budget, resume);
    } else {
      place_leaf(root, path, std::move(leaf), budget);
    }
    ++placed;
  }
  return root;
}

}  // namespace larkspur
