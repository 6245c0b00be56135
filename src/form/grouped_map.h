// GroupedMap: every distinct decoded name with its values, in order of the
// name's first appearance in the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "form/form_pair_reader.h"
#include "form/text_store.h"
#include "shared/scratch_memory.h"
#include "shared/siphash.h"
#include "shared/text_index.h"

namespace larkspur {

// Positions of values, and the lengths of texts, are held in 32 bits; a map
// refuses more values or a longer text with std::bad_alloc, long before
// which memory has run out in practice.
inline constexpr std::uint32_t no_value = 0xFFFFFFFFu;
inline constexpr std::size_t grouped_value_capacity = 0xFFFFFFFEu;
inline constexpr std::size_t grouped_text_size_limit = 0xFFFFFFFFu;
inline constexpr std::size_t no_entry = static_cast<std::size_t>(-1);

// One value of an entry, and the position of the entry's next value:
// sixteen bytes.
struct GroupedValue {
  const char* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t next = no_value;
};

// `first_value` .. `last_value` chain the entry's values through
// GroupedValue::next in arrival order; there is always at least one.
// Twenty-four bytes.
struct GroupedEntry {
  const char* name_data = nullptr;
  std::uint32_t name_size = 0;
  std::uint32_t first_value = no_value;
  std::uint32_t last_value = no_value;
  std::uint32_t value_count = 0;
};

inline std::string_view value_text(const GroupedValue& value) noexcept {
  return std::string_view(value.data, value.size);
}

inline std::string_view entry_name(const GroupedEntry& entry) noexcept {
  return std::string_view(entry.name_data, entry.name_size);
}

// Entries are never removed or reordered; the index finds an entry by the
// bytes of its name (no folding or normalisation of any kind). Every text
// is a view, of the body when decoding changed nothing and of `store`
// otherwise: the body must outlive the map. All values of all entries lie
// in one vector, so a pair costs no allocation of its own.
struct GroupedMap {
  ScratchVector<GroupedEntry> entries;
  ScratchVector<GroupedValue> values;  // in arrival order
  TextIndex index;
  // The SipHash start of the map's key: names are hashed from it.
  SipStart hash_start;
  TextStore store;
  // The entry that the last pair went to: a run of pairs under one name
  // (checkboxes, multiple selects) is filed without hashing the name again.
  std::size_t last_entry = no_entry;
  // The pairs of the whole body, when known: capacity for the names is then
  // made for as many as the body will have at the rate seen so far.
  std::size_t pairs_expected = 0;
};

GroupedMap make_grouped_map();

inline std::uint64_t hash_name(const GroupedMap& map, std::string_view name) noexcept {
  return siphash13(map.hash_start, name);
}

// Files one pair, whose texts must outlive the map: a new name is appended
// as an entry, a known one only gets the value. Fails only with
// std::bad_alloc, and then the map is as it was.
void add_pair(GroupedMap& map, const FormPair& pair);

// Reads the whole body into a new map. Fails only with std::bad_alloc.
GroupedMap group_pairs(std::string_view body);

// Destroys the map's index once the body is read, when it is larger than
// any block scratch memory keeps: nothing looks a name up after that, and
// the index would only hold memory while the objects are made from the
// map. No pair may be added to the map afterwards.
void reset_index(GroupedMap& map) noexcept;

inline const ScratchVector<GroupedEntry>& entries(const GroupedMap& map) noexcept {
  return map.entries;
}

// A walk over the entries of a large map that makes objects from their
// texts asks for the texts of the entry this many places ahead: they lie in
// the body and the store, which reading the body left long ago, and among
// the writes of the new objects the processor does not fetch them ahead by
// itself. A map of fewer entries than entry_texts_fetched_from is small
// enough for its texts to be at hand, and asking would only cost.
inline constexpr std::size_t entry_texts_fetched_ahead = 16;
inline constexpr std::size_t entry_texts_fetched_from = 4096;

// Asks the processor to fetch the name and first value of entry `i`, when
// the map has one; changes nothing.
inline void fetch_entry_texts(const GroupedMap& map, std::size_t i) noexcept {
  if (i >= map.entries.size()) return;
  const GroupedEntry& entry = map.entries[i];
  __builtin_prefetch(entry.name_data);
  __builtin_prefetch(map.values[entry.first_value].data);
}

// A walk over the entries in order that reads each entry, with its values,
// for the last time: it hands back the pages of the records it has left
// behind as it goes, so that they are not held beside the objects it makes,
// and when it ends, whether or not it succeeded, it frees each vector that
// it handed pages of back; the others stay with the map, whole. An
// entry is appended when its name first arrives, with that pair's value as
// its first value; every value before entries[i].first_value arrived
// before name i did, and belongs to an entry before i. So once the walk is
// at entry i, the entries before it and the values before its first value
// are dead. Only a vector larger than any block that scratch memory keeps
// is handed back, a few MiB at a time: a small body makes no system call,
// and a kept block keeps its pages for the next call (freed with the map,
// in the order a call's blocks always went back). While the walk lives
// nothing else reads the records.
class ConsumingWalk {
 public:
  explicit ConsumingWalk(GroupedMap& map) noexcept;
  ~ConsumingWalk();
  ConsumingWalk(const ConsumingWalk&) = delete;
  ConsumingWalk& operator=(const ConsumingWalk&) = delete;

  // The walk is at entry `next`: the entries before it are never read again.
  void reach(std::size_t next) noexcept {
    if (next >= next_look_) [[unlikely]] {
      hand_back(next);
    }
  }

 private:
  void hand_back(std::size_t next) noexcept;
  GroupedMap& map_;
  // The entry at which the walk next looks whether enough has passed to be
  // handed back: past the end when neither vector is handed back.
  std::size_t next_look_;
  // Whether each vector is handed back, and its first byte not handed back yet.
  bool hands_back_entries_;
  bool hands_back_values_;
  char* entries_kept_;
  char* values_kept_;
};

// Calls `visit` with each value of `entry`, in arrival order; a `visit`
// that returns a bool stops the walk by returning false. Whether the walk
// reached the last value.
template <typename Visit>
bool for_each_value(const GroupedMap& map, const GroupedEntry& entry, Visit&& visit) {
  for (std::uint32_t at = entry.first_value; at != no_value; at = map.values[at].next) {
    if constexpr (std::is_void_v<decltype(visit(std::string_view()))>) {
      visit(value_text(map.values[at]));
    } else if (!visit(value_text(map.values[at]))) {
      return false;
    }
  }
  return true;
}

}  // namespace larkspur
