// Grouping of the body's pairs by name.
#include "form/grouped_map.h"

#include <algorithm>

#include "form/hash_key_source.h"

namespace larkspur {

GroupedMap make_grouped_map() {
  GroupedMap map;
  map.index.key = next_hash_key();
  return map;
}

namespace {

// Appends a value to a known entry; the vector's room is the only thing
// that can fail, before anything changes.
void append_value(GroupedMap& map, std::size_t position, std::string_view value) {
  const std::size_t value_at = map.values.size();
  map.values.push_back(GroupedValue{value, no_value});
  GroupedEntry& entry = map.entries[position];
  map.values[entry.last_value].next = value_at;
  entry.last_value = value_at;
  ++entry.value_count;
  map.last_entry = position;
}

}  // namespace

void add_pair(GroupedMap& map, const FormPair& pair) {
  const std::string_view name = text_bytes(pair.name);
  if (map.last_entry != no_value && texts_equal(map.entries[map.last_entry].name, name)) {
    append_value(map, map.last_entry, text_bytes(pair.value));
    return;
  }
  const std::uint64_t hash = hash_text(map.index, name);
  const IndexProbe probe = probe_text_index(
      map.index, hash, name,
      [&map](std::size_t at) -> std::string_view { return map.entries[at].name; });
  const std::size_t position = probe.position;
  // Everything that can fail runs before the map changes for good, so that
  // a failed call leaves no entry without values and none that the index
  // misses.
  if (position != not_found) {
    append_value(map, position, text_bytes(pair.value));
    return;
  }
  const std::size_t value_at = map.values.size();
  map.values.push_back(GroupedValue{text_bytes(pair.value), no_value});
  try {
    map.entries.push_back(GroupedEntry{name, value_at, value_at, 1});
    try {
      add_at_probe(map.index, probe, hash, map.entries.size() - 1);
    } catch (...) {
      map.entries.pop_back();
      throw;
    }
  } catch (...) {
    map.values.pop_back();
    throw;
  }
  map.last_entry = map.entries.size() - 1;
}

namespace {

// Room made before reading: an estimate of a body's fields from its
// length, at about 32 bytes a field, so that a typical form is read without
// growing anything, and capped so that a long body with few fields does
// not pay for room it never uses.
constexpr std::size_t bytes_per_field_estimate = 32;
constexpr std::size_t most_fields_reserved = 512;

void reserve_for_body(GroupedMap& map, std::size_t body_size) {
  const std::size_t fields =
      std::min(body_size / bytes_per_field_estimate + 1, most_fields_reserved);
  map.entries.reserve(fields);
  map.values.reserve(fields);
  reserve_text_index(map.index, fields);
}

}  // namespace

GroupedMap group_pairs(std::string_view body) {
  GroupedMap map = make_grouped_map();
  reserve_for_body(map, body.size());
  FormPairReader reader = make_form_pair_reader(body, map.store);
  while (std::optional<FormPair> pair = next_pair(reader)) add_pair(map, *pair);
  return map;
}

}  // namespace larkspur
