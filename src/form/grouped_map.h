// GroupedMap: every distinct decoded name with its values, in order of the
// name's first appearance in the body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "form/form_pair_reader.h"
#include "form/text_index.h"

namespace larkspur {

struct GroupedEntry {
  std::string name;
  std::vector<std::string> values;  // never empty, in arrival order
};

// Entries are never removed or reordered; the index finds an entry by the
// bytes of its name (no folding or normalisation of any kind).
struct GroupedMap {
  std::vector<GroupedEntry> entries;
  TextIndex index;
};

GroupedMap make_grouped_map();

// Files one pair: a new name is appended as an entry, a known one only gets
// the value. The pair's texts are taken over: owned buffers are moved,
// views of the body are copied once.
void add_pair(GroupedMap& map, FormPair&& pair);

// Reads the whole body into a new map. Fails only with std::bad_alloc.
GroupedMap group_pairs(std::string_view body);

inline const std::vector<GroupedEntry>& entries(const GroupedMap& map) noexcept {
  return map.entries;
}

}  // namespace larkspur
