// GroupedMap: order of first appearance, texts moved or copied once, fresh
// hash keys per map and per thread, and clean failure when memory runs out.
#include "form/grouped_map.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "allocation_hook.h"
#include "form/hash_key_source.h"

namespace larkspur {
namespace {

using testing::AllocationCounter;
using testing::fail_allocation_after;
using namespace std::string_literals;
using namespace std::string_view_literals;

using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;

Entries as_entries(const GroupedMap& map) {
  Entries out;
  for (const GroupedEntry& entry : entries(map)) out.emplace_back(entry.name, entry.values);
  return out;
}

FormPair owned_pair(std::string name, std::string value) {
  FormPair pair;
  pair.name.owned = std::move(name);
  pair.name.is_owned = true;
  pair.value.owned = std::move(value);
  pair.value.is_owned = true;
  return pair;
}

FormPair view_pair(std::string_view name, std::string_view value) {
  FormPair pair;
  pair.name.view = name;
  pair.value.view = value;
  return pair;
}

// Every name of the map can be found again through the index.
void expect_index_finds_every_entry(const GroupedMap& map) {
  for (std::size_t at = 0; at < map.entries.size(); ++at) {
    const std::string& name = map.entries[at].name;
    const std::size_t found = find_in_text_index(
        map.index, hash_text(map.index, name), name,
        [&map](std::size_t i) -> std::string_view { return map.entries[i].name; });
    EXPECT_EQ(found, at) << "the index lost name " << name;
  }
}

TEST(GroupPairs, GroupsByDecodedNameInOrderOfFirstAppearance) {
  const GroupedMap map = group_pairs("c=1&b=2&a=3&b=4&%61=5&A=6&=7&a+b=8&a%20b=9&=&a");
  const Entries expected = {{"c", {"1"}},           {"b", {"2", "4"}}, {"a", {"3", "5", ""}},
                            {"A", {"6"}},           {"", {"7", ""}},   {"a b", {"8", "9"}}};
  EXPECT_EQ(as_entries(map), expected);
}

TEST(GroupPairs, NamesDifferingOnlyAfterANulByteAreDistinct) {
  const GroupedMap map = group_pairs("a=1&a%00=2&a%00%00=3&a%00=4"sv);
  const Entries expected = {{"a", {"1"}}, {"a\0"s, {"2", "4"}}, {"a\0\0"s, {"3"}}};
  EXPECT_EQ(as_entries(map), expected);
}

// Many names make the index grow many times and probe past collisions; the
// order must stay that of the body, and equal for maps with other keys.
TEST(GroupPairs, ManyNamesKeepBodyOrderWhateverTheHashKey) {
  std::string body;
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) {
    names.push_back("n" + std::to_string((i * 7919) % 5000));
    body += names.back() + "=" + std::to_string(i) + "&";
  }
  for (int i = 0; i < 5000; i += 3) body += names[i] + "=again&";
  const GroupedMap first = group_pairs(body);
  const GroupedMap second = group_pairs(body);
  ASSERT_NE(first.index.key.k0, second.index.key.k0);
  ASSERT_EQ(first.entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(first.entries[i].name, names[i]) << "order broken at entry " << i;
    const std::vector<std::string> expected_values =
        i % 3 == 0 ? std::vector<std::string>{std::to_string(i), "again"}
                   : std::vector<std::string>{std::to_string(i)};
    ASSERT_EQ(first.entries[i].values, expected_values) << names[i];
  }
  EXPECT_EQ(as_entries(first), as_entries(second));
  expect_index_finds_every_entry(first);
}

TEST(AddPair, TakesOwnedBuffersOverWithoutACopy) {
  GroupedMap map = make_grouped_map();
  FormPair pair = owned_pair(std::string(40, 'n'), std::string(40, 'v'));
  const char* name_data = pair.name.owned.data();
  const char* value_data = pair.value.owned.data();
  add_pair(map, std::move(pair));
  ASSERT_EQ(map.entries.size(), 1u);
  EXPECT_EQ(map.entries[0].name.data(), name_data) << "the owned name was copied";
  EXPECT_EQ(map.entries[0].values.at(0).data(), value_data) << "the owned value was copied";

  FormPair again = owned_pair(std::string(40, 'n'), std::string(40, 'w'));
  const char* second_value_data = again.value.owned.data();
  add_pair(map, std::move(again));
  ASSERT_EQ(map.entries.size(), 1u);
  EXPECT_EQ(map.entries[0].name.data(), name_data) << "a known name was stored again";
  EXPECT_EQ(map.entries[0].values.at(1).data(), second_value_data);
}

// The decoder's own buffers reach the map untouched.
TEST(AddPair, DecodedBuffersReachTheMapUncopied) {
  const std::string body = std::string(30, 'x') + "+name=" + std::string(30, 'y') + "%41";
  FormPairReader reader = make_form_pair_reader(body);
  std::optional<FormPair> pair = next_pair(reader);
  ASSERT_TRUE(pair);
  ASSERT_TRUE(pair->name.is_owned && pair->value.is_owned);
  const char* name_data = pair->name.owned.data();
  const char* value_data = pair->value.owned.data();
  GroupedMap map = make_grouped_map();
  add_pair(map, std::move(*pair));
  EXPECT_EQ(map.entries[0].name, std::string(30, 'x') + " name");
  EXPECT_EQ(map.entries[0].values[0], std::string(30, 'y') + "A");
  EXPECT_EQ(map.entries[0].name.data(), name_data);
  EXPECT_EQ(map.entries[0].values[0].data(), value_data);
}

// With room already made in the map, the allocations left are exactly the
// copies of viewed texts and the new entry's list of values.
TEST(AddPair, CopiesAViewOnceAndAnOwnedTextNever) {
  GroupedMap map = make_grouped_map();
  map.entries.reserve(8);
  reserve_text_index(map.index, 8);
  const std::string long_name(40, 'n');
  const std::string long_value(40, 'v');
  {
    AllocationCounter counter;
    add_pair(map, view_pair(long_name, long_value));
    EXPECT_EQ(counter.count(), 3u) << "new entry from views: name copy, value copy, value list";
  }
  map.entries[0].values.reserve(8);
  {
    AllocationCounter counter;
    add_pair(map, view_pair(long_name, long_value));
    EXPECT_EQ(counter.count(), 1u) << "known name from views: only the value is copied";
  }
  FormPair owned = owned_pair(std::string(40, 'm'), std::string(40, 'w'));
  {
    AllocationCounter counter;
    add_pair(map, std::move(owned));
    EXPECT_EQ(counter.count(), 1u) << "new entry from owned texts: only the value list";
  }
  const Entries expected = {{long_name, {long_value, long_value}},
                            {std::string(40, 'm'), {std::string(40, 'w')}}};
  EXPECT_EQ(as_entries(map), expected);
  EXPECT_NE(map.entries[0].name.data(), long_name.data());
}

// A failed add_pair leaves the map as it was: no entry without values, no
// entry the index cannot find, and the map still usable.
TEST(AddPair, FailureLeavesTheMapAsItWas) {
  for (std::size_t n = 1;; ++n) {
    GroupedMap map = make_grouped_map();
    for (int i = 0; i < 8; ++i) add_pair(map, view_pair("k" + std::to_string(i), "v"));
    const Entries before = as_entries(map);
    const std::string name(40, 'n');  // a new, ninth name: the index and the entries grow
    const std::string value(40, 'v');
    bool failed = false;
    fail_allocation_after(n);
    try {
      add_pair(map, view_pair(name, value));
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    fail_allocation_after(0);
    if (failed) {
      EXPECT_EQ(as_entries(map), before) << "failing allocation " << n << " changed the map";
      expect_index_finds_every_entry(map);
      add_pair(map, view_pair(name, value));
      EXPECT_EQ(map.entries.back().name, name);
      expect_index_finds_every_entry(map);
      continue;
    }
    EXPECT_GT(n, 1u) << "add_pair made no allocation to fail";
    EXPECT_EQ(map.entries.back().values, std::vector<std::string>{value});
    break;
  }
}

// Equal hashes must still be told apart by the texts themselves, including
// texts of which one is a prefix of the other.
TEST(TextIndex, EqualHashesAreSettledByComparingTexts) {
  const std::vector<std::string> texts = {"a", "", "a\0"s, "ab", "b", std::string(20, 'a')};
  TextIndex index;
  const auto text_at = [&texts](std::size_t at) -> std::string_view { return texts[at]; };
  for (std::size_t at = 0; at < texts.size(); ++at) {
    EXPECT_EQ(find_in_text_index(index, 42, texts[at], text_at), not_found) << at;
    add_to_text_index(index, 42, at);
  }
  for (std::size_t at = 0; at < texts.size(); ++at) {
    EXPECT_EQ(find_in_text_index(index, 42, texts[at], text_at), at) << "text " << at;
  }
  EXPECT_EQ(find_in_text_index(index, 42, "abc", text_at), not_found);
  EXPECT_EQ(find_in_text_index(index, 43, "a", text_at), not_found);
}

TEST(HashKeys, EveryMapOnAThreadGetsTheNextKey) {
  const GroupedMap first = make_grouped_map();
  const GroupedMap second = make_grouped_map();
  EXPECT_EQ(second.index.key.k0, first.index.key.k0 + 1);
  EXPECT_EQ(second.index.key.k1, first.index.key.k1);
}

TEST(HashKeys, ThreadsDrawTheirOwnKeys) {
  const HashKey here = next_hash_key();
  HashKey there_first;
  HashKey there_second;
  std::thread([&] {
    there_first = next_hash_key();
    there_second = next_hash_key();
  }).join();
  EXPECT_NE(here.k1, there_first.k1) << "two threads share random key material";
  EXPECT_NE(here.k0, there_first.k0);
  EXPECT_EQ(there_second.k0, there_first.k0 + 1);
}

// Failing the first, second, ... allocation of group_pairs in turn: each
// attempt either throws std::bad_alloc or gives the complete map, and
// LeakSanitizer (in the sanitizer build) sees nothing left behind.
TEST(GroupPairs, EveryFailedAllocationThrowsCleanly) {
  const std::string long_text(40, 'z');
  const std::string bodies[] = {
      "a=1&b=2&a=3",
      "c+d=%41%42&c%20d=" + long_text + "+&%FF=x&" + long_text + "=" + long_text,
      "k0=0&k1=1&k2=2&k3=3&k4=4&k5=5&k6=6&k7=7&k8=8&k9=9&k3=33&" + long_text,
  };
  for (const std::string& body : bodies) {
    const Entries expected = as_entries(group_pairs(body));
    std::size_t n = 1;
    for (;; ++n) {
      fail_allocation_after(n);
      try {
        const GroupedMap map = group_pairs(body);
        fail_allocation_after(0);
        EXPECT_EQ(as_entries(map), expected) << "wrong map after allocation " << n << " of "
                                             << body;
        break;
      } catch (const std::bad_alloc&) {
        fail_allocation_after(0);
      }
      ASSERT_LT(n, 10000u) << "group_pairs never succeeded for " << body;
    }
    EXPECT_GT(n, 3u) << "too few allocations to fail for " << body;
  }
}

}  // namespace
}  // namespace larkspur
