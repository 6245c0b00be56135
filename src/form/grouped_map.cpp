// Grouping of the body's pairs by name.
#include "form/grouped_map.h"

#include <new>

#include "form/pair_count.h"
#include "shared/capacity_ahead.h"
#include "shared/hash_key_source.h"
#include "shared/shortcuts.h"
#include "shared/system_pages.h"

namespace larkspur {

GroupedMap make_grouped_map() {
  GroupedMap map;
  map.hash_start = sip_start(next_hash_key());
  return map;
}

namespace {

// A value record for `text`, or std::bad_alloc when the map cannot hold
// another value or a text that long.
inline GroupedValue make_value(const GroupedMap& map, std::string_view text) {
  if (map.values.size() >= grouped_value_capacity || text.size() > grouped_text_size_limit)
      [[unlikely]] {
    throw std::bad_alloc();
  }
  return GroupedValue{text.data(), static_cast<std::uint32_t>(text.size()), no_value};
}

// Appends a value to a known entry; the vector's capacity is the only thing
// that can fail, before anything changes.
inline void append_value(GroupedMap& map, std::size_t position, std::string_view text) {
  const auto value_at = static_cast<std::uint32_t>(map.values.size());
  map.values.push_back(make_value(map, text));
  GroupedEntry& entry = map.entries[position];
  map.values[entry.last_value].next = value_at;
  entry.last_value = value_at;
  ++entry.value_count;
  map.last_entry = position;
}

// Capacity for the names that the rest of the body will bring, in the entries
// and in the index at once. Returns whether capacity was reserved.
bool reserve_names_ahead(GroupedMap& map) {
  const std::size_t capacity =
      capacity_ahead(map.entries.size(), map.values.size(), map.pairs_expected);
  if (capacity == 0) return false;
  map.entries.reserve(capacity);
  reserve_text_index(map.index, capacity);
  return true;
}

}  // namespace

void add_pair(GroupedMap& map, const FormPair& pair) {
  const std::string_view name = text_bytes(pair.name);
  // Shortcut: a pair under the name of the pair before it goes to that
  // entry without hashing the name.
  if (shortcuts_enabled && map.last_entry != no_entry &&
      texts_equal(entry_name(map.entries[map.last_entry]), name)) {
    append_value(map, map.last_entry, text_bytes(pair.value));
    return;
  }
  const std::uint64_t hash = hash_name(map, name);
  const IndexProbe probe = probe_text_index(
      map.index, hash, name,
      [&map](std::size_t at) -> std::string_view { return entry_name(map.entries[at]); });
  const std::size_t position = probe.position;
  // Everything that can fail runs before the map changes for good, so that
  // a failed call leaves no entry without values and none that the index
  // misses.
  if (position != not_found) {
    append_value(map, position, text_bytes(pair.value));
    return;
  }
  if (name.size() > grouped_text_size_limit) throw std::bad_alloc();
  // Reserving capacity may rehash the index, and the probe's free slot with it.
  const bool capacity_made =
      map.entries.size() == map.entries.capacity() && reserve_names_ahead(map);
  const auto value_at = static_cast<std::uint32_t>(map.values.size());
  map.values.push_back(make_value(map, text_bytes(pair.value)));
  try {
    map.entries.push_back(
        GroupedEntry{name.data(), static_cast<std::uint32_t>(name.size()), value_at, value_at, 1});
    try {
      add_at_probe(map.index, capacity_made ? IndexProbe{} : probe, hash, map.entries.size() - 1);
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

// Capacity reserved before reading. The body's pairs are counted first, so every
// value has capacity at once. Names are fewer when they repeat. A body of up to
// names_reserved_whole pairs gets capacity in the entries and the index for as
// many names as it has pairs: a typical form is read without growing
// anything. A longer body gets capacity for names_reserved_first names,
// and then capacity at the rate at which new names arrive (see reserve_names_ahead):
// a long body under a few names (a long multiple select) does not pay for
// names it never has, and one of many names grows its capacity a few times.
constexpr std::size_t names_reserved_whole = 4096;
constexpr std::size_t names_reserved_first = 256;

void reserve_for_body(GroupedMap& map, std::string_view body) {
  const std::size_t pairs = count_pairs(body);
  if (pairs > grouped_value_capacity) throw std::bad_alloc();
  map.pairs_expected = pairs;
  map.values.reserve(pairs);
  const std::size_t names = pairs <= names_reserved_whole ? pairs : names_reserved_first;
  map.entries.reserve(names);
  reserve_text_index(map.index, names);
}

}  // namespace

GroupedMap group_pairs(std::string_view body) {
  GroupedMap map = make_grouped_map();
  reserve_for_body(map, body);
  FormPairReader reader = make_form_pair_reader(body, map.store);
  while (std::optional<FormPair> pair = next_pair(reader)) add_pair(map, *pair);
  return map;
}

void reset_index(GroupedMap& map) noexcept {
  // An index that scratch memory keeps would stay resident in the
  // thread's cache all the same, and given back early it would change
  // which of the call's blocks keep their pages for the next call: only a
  // huge one, which is unmapped, is destroyed.
  if (map.index.slots.capacity() <= scratch_large_most / sizeof(IndexSlot)) return;
  reset_text_index(map.index);
  map.last_entry = no_entry;
}

namespace {

// A consuming walk looks every walk_look_every entries whether it has passed
// handed_back_every bytes or more of a vector since it last handed pages
// of it back, and then hands them back.
constexpr std::size_t walk_look_every = 4096;
constexpr std::size_t handed_back_every = 2 * 1024 * 1024;

// Whether a walk hands back a vector's pages: when scratch memory would not
// keep its block.
template <typename T>
bool handed_back(const ScratchVector<T>& records) noexcept {
  return records.capacity() > scratch_large_most / sizeof(T);
}

// Hands back the pages of a vector up to `dead_end` once the bytes since
// `kept` are enough; the first byte not handed back.
char* hand_back_dead(char* kept, char* dead_end) noexcept {
  const auto passed = static_cast<std::size_t>(dead_end - kept);
  return passed >= handed_back_every ? hand_back_pages(kept, passed) : kept;
}

}  // namespace

ConsumingWalk::ConsumingWalk(GroupedMap& map) noexcept
    : map_(map),
      hands_back_entries_(handed_back(map.entries)),
      hands_back_values_(handed_back(map.values)),
      entries_kept_(reinterpret_cast<char*>(map.entries.data())),
      values_kept_(reinterpret_cast<char*>(map.values.data())) {
  next_look_ =
      hands_back_entries_ || hands_back_values_ ? walk_look_every : static_cast<std::size_t>(-1);
}

ConsumingWalk::~ConsumingWalk() {
  if (hands_back_entries_) ScratchVector<GroupedEntry>().swap(map_.entries);
  if (hands_back_values_) ScratchVector<GroupedValue>().swap(map_.values);
  map_.last_entry = no_entry;
}

void ConsumingWalk::hand_back(std::size_t next) noexcept {
  next_look_ = next + walk_look_every;
  if (hands_back_entries_) {
    entries_kept_ =
        hand_back_dead(entries_kept_, reinterpret_cast<char*>(map_.entries.data() + next));
  }
  if (hands_back_values_) {
    values_kept_ = hand_back_dead(
        values_kept_, reinterpret_cast<char*>(map_.values.data() + map_.entries[next].first_value));
  }
}

}  // namespace larkspur
