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
  std::size_t position = find_in_text_index(
      map.index, hash, name,
      [&map](std::size_t at) -> std::string_view { return map.entries[at].name; });
  if (position == not_found) {
    position = map.entries.size();
    map.entries.emplace_back();
    GroupedEntry& entry = map.entries.back();
    entry.name = take_text(std::move(pair.name));
    try {
      add_to_text_index(map.index, hash, position);
    } catch (...) {
      map.entries.pop_back();
      throw;
    }
  }
  map.entries[position].values.push_back(take_text(std::move(pair.value)));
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
