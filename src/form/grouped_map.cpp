// Grouping of the body's pairs by name.
#include "form/grouped_map.h"

#include <utility>

#include "form/hash_key_source.h"

namespace larkspur {

GroupedMap make_grouped_map() {
  GroupedMap map;
  map.index.key = next_hash_key();
  return map;
}

void add_pair(GroupedMap& map, FormPair&& pair) {
  const std::string_view name = text_bytes(pair.name);
  const std::uint64_t hash = hash_text(map.index, name);
  const std::size_t position = find_in_text_index(
      map.index, hash, name,
      [&map](std::size_t at) -> std::string_view { return map.entries[at].name; });
  // Everything that can fail runs before the map changes, so that a failed
  // call leaves no entry without values and none that the index misses.
  if (position != not_found) {
    map.entries[position].values.push_back(take_text(std::move(pair.value)));
    return;
  }
  GroupedEntry entry;
  entry.name = take_text(std::move(pair.name));
  entry.values.push_back(take_text(std::move(pair.value)));
  map.entries.push_back(std::move(entry));
  try {
    add_to_text_index(map.index, hash, map.entries.size() - 1);
  } catch (...) {
    map.entries.pop_back();
    throw;
  }
}

GroupedMap group_pairs(std::string_view body) {
  GroupedMap map = make_grouped_map();
  FormPairReader reader = make_form_pair_reader(body);
  while (std::optional<FormPair> pair = next_pair(reader)) {
    add_pair(map, std::move(*pair));
  }
  return map;
}

}  // namespace larkspur
