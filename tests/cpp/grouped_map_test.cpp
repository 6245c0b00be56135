// GroupedMap: order of first appearance, texts moved or copied once, fresh
// hash keys per map and per thread, and clean failure when memory runs out.
#include "form/grouped_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "allocation_hook.h"
#include "seams.h"
#include "shared/hash_key_source.h"
#include "shared/scratch_memory.h"
#include "shared/system_pages.h"

namespace larkspur {
namespace {

using testing::AllocationCounter;
using testing::fail_allocation_after;
using namespace std::string_literals;
using namespace std::string_view_literals;

using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;

std::vector<std::string> values_of(const GroupedMap& map, const GroupedEntry& entry) {
  std::vector<std::string> values;
  for_each_value(map, entry, [&values](std::string_view value) { values.emplace_back(value); });
  return values;
}

Entries as_entries(const GroupedMap& map) {
  Entries out;
  for (const GroupedEntry& entry : entries(map)) {
    out.emplace_back(entry_name(entry), values_of(map, entry));
    EXPECT_EQ(entry.value_count, out.back().second.size()) << entry_name(entry);
  }
  return out;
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
    const std::string_view name = entry_name(map.entries[at]);
    const std::size_t found = find_in_text_index(
        map.index, hash_name(map, name), name,
        [&map](std::size_t i) -> std::string_view { return entry_name(map.entries[i]); });
    EXPECT_EQ(found, at) << "the index lost name " << name;
  }
}

TEST(GroupPairs, GroupsByDecodedNameInOrderOfFirstAppearance) {
  const GroupedMap map = group_pairs("c=1&b=2&a=3&b=4&%61=5&A=6&=7&a+b=8&a%20b=9&=&a");
  const Entries expected = {{"c", {"1"}}, {"b", {"2", "4"}}, {"a", {"3", "5", ""}},
                            {"A", {"6"}}, {"", {"7", ""}},   {"a b", {"8", "9"}}};
  EXPECT_EQ(as_entries(map), expected);
}

// Runs of one name take a shortcut past the index; runs broken by other
// names, and names of the same length, must still land where they belong.
TEST(GroupPairs, RunsOfOneNameAndTheirInterruptions) {
  const GroupedMap map =
      group_pairs("a=1&a=2&b=3&a=4&b=5&b=6&c=7&a=8&ab=9&ba=10&ab=11&ab=12&a%62=13");
  const Entries expected = {{"a", {"1", "2", "4", "8"}},
                            {"b", {"3", "5", "6"}},
                            {"c", {"7"}},
                            {"ab", {"9", "11", "12", "13"}},
                            {"ba", {"10"}}};
  EXPECT_EQ(as_entries(map), expected);
  expect_index_finds_every_entry(map);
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
  ASSERT_NE(hash_key(first).k0, hash_key(second).k0);
  ASSERT_EQ(first.entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(entry_name(first.entries[i]), names[i]) << "order broken at entry " << i;
    const std::vector<std::string> expected_values =
        i % 3 == 0 ? std::vector<std::string>{std::to_string(i), "again"}
                   : std::vector<std::string>{std::to_string(i)};
    ASSERT_EQ(values_of(first, first.entries[i]), expected_values) << names[i];
  }
  EXPECT_EQ(as_entries(first), as_entries(second));
  expect_index_finds_every_entry(first);
}

// Capacity for names is reserved ahead at the rate of new names read so far; the
// entries and the index stay in step whether that guess is right (every
// name new), too high (new names stop) or too low (they start late).
TEST(GroupPairs, CapacityReservedAheadForNamesKeepsEveryNameFound) {
  const auto body_of = [](int pairs, auto name_of) {
    std::string body;
    for (int i = 0; i < pairs; ++i) body += name_of(i) + "=" + std::to_string(i % 7) + "&";
    return body;
  };
  const std::string bodies[] = {
      body_of(20000, [](int i) { return "n" + std::to_string(i); }),
      body_of(20000, [](int i) { return "n" + std::to_string(i < 6000 ? i : i % 50); }),
      body_of(20000, [](int i) { return "n" + std::to_string(i < 8000 ? i % 4100 : i); }),
  };
  for (const std::string& body : bodies) {
    const GroupedMap map = group_pairs(body);
    std::size_t values = 0;
    for (const GroupedEntry& entry : map.entries) values += entry.value_count;
    EXPECT_EQ(values, 20000u);
    expect_index_finds_every_entry(map);
    EXPECT_EQ(map.index.count, map.entries.size());
  }
}

TEST(AddPair, KeepsTheViewsItIsGivenAndTheFirstNameText) {
  GroupedMap map = make_grouped_map();
  const std::string name(40, 'n');
  const std::string same_name(40, 'n');
  const std::string value(40, 'v');
  const std::string other_value(40, 'w');
  add_pair(map, view_pair(name, value));
  add_pair(map, view_pair(same_name, other_value));
  ASSERT_EQ(map.entries.size(), 1u);
  EXPECT_EQ(entry_name(map.entries[0]).data(), name.data()) << "the name was copied or replaced";
  ASSERT_EQ(map.entries[0].value_count, 2u);
  EXPECT_EQ(value_text(map.values[map.entries[0].first_value]).data(), value.data());
  EXPECT_EQ(value_text(map.values[map.entries[0].last_value]).data(), other_value.data());
}

bool lies_inside(std::string_view part, std::string_view whole) {
  const auto start = reinterpret_cast<std::uintptr_t>(whole.data());
  const auto at = reinterpret_cast<std::uintptr_t>(part.data());
  return at >= start && at + part.size() <= start + whole.size();
}

// A text that decoding leaves alone is a view of the body; one that it
// changes, or whose ill-formed UTF-8 it replaces, lies in the map's store,
// and the whole body needs one block.
TEST(GroupPairs, TextsAreViewsOfTheBodyOrOfOneStoreBlock) {
  const std::string body = "plain=text&a+b=%41%42&x=caf%C3%A9&y=%FF&" + std::string(40, 'p') + "=1";
  const GroupedMap map = group_pairs(body);
  ASSERT_EQ(text_block_count(map.store), 1u) << "the replaced %FF took a block of its own";
  const std::string_view block(text_block_at(map.store, 0), body.size());
  for (const GroupedEntry& entry : entries(map)) {
    const std::string_view value = value_text(map.values[entry.first_value]);
    const bool changed_name = entry_name(entry) == "a b";
    const bool changed_value = value != "text" && value != "1";
    EXPECT_TRUE(lies_inside(entry_name(entry), changed_name ? block : std::string_view(body)))
        << entry_name(entry);
    EXPECT_TRUE(lies_inside(value, changed_value ? block : std::string_view(body))) << value;
  }
  const Entries expected = {{"plain", {"text"}},
                            {"a b", {"AB"}},
                            {"x", {"caf\xC3\xA9"}},
                            {"y", {"\xEF\xBF\xBD"}},
                            {std::string(40, 'p'), {"1"}}};
  EXPECT_EQ(as_entries(map), expected);
}

// A name that decoding writes into the store as the same text as the last
// such name is kept once: the store holds its bytes once, values between
// the names included.
TEST(GroupPairs, ARepeatedDecodedNameIsStoredOnce) {
  const struct {
    std::string body;
    std::size_t stored;
  } cases[] = {
      {"%FF=1&%FF=2&%FF=3", 3},
      {"a%5Bb%5D=1&a%5Bb%5D=2&x=%41&a%5Bb%5D=3", 4 + 1},
      {"a%5Bb%5D=1&c%5Bd%5D=2&a%5Bb%5D=3", 4 + 4 + 4},  // not the last one: stored again
  };
  for (const auto& c : cases) {
    const GroupedMap map = group_pairs(c.body);
    ASSERT_TRUE(map.store.first && map.store.blocks.empty()) << c.body;
    EXPECT_EQ(map.store.first.get_deleter().size - map.store.free_size, c.stored) << c.body;
    for (const GroupedEntry& entry : entries(map)) {
      for (std::uint32_t at = entry.first_value; at != no_value; at = map.values[at].next) {
        EXPECT_FALSE(value_text(map.values[at]).empty()) << c.body;
      }
    }
  }
  const Entries expected = {{"a[b]", {"1", "2", "3"}}, {"x", {"A"}}};
  EXPECT_EQ(as_entries(group_pairs("a%5Bb%5D=1&a%5Bb%5D=2&x=%41&a%5Bb%5D=3")), expected);
}

// Fields cost no allocation of their own: the allocations of a whole body
// are those of the growing vectors and index, and one store block.
TEST(GroupPairs, AllocationsGrowWithTheLogarithmOfTheFields) {
  for (const bool decoded : {false, true}) {
    std::string body;
    for (int i = 0; i < 4096; ++i) {
      body += (decoded ? "n%5B" : "n[") + std::to_string(i) + "]=" + std::string(20, 'v') + "+&";
      body += "repeat=" + std::to_string(i) + "&";
    }
    AllocationCounter counter;
    const GroupedMap map = group_pairs(body);
    ASSERT_EQ(map.entries.size(), 4097u);
    EXPECT_LE(counter.count(), 50u) << (decoded ? "decoded" : "plain") << " names";
  }
}

// Capacity for names is reserved from the count of the pairs: a body of a few
// thousand pairs gets capacity for as many names at once and never grows it,
// while a longer body under one name gets capacity for a few names only.
TEST(GroupPairs, CapacityForNamesFollowsTheBody) {
  std::string form;
  for (int i = 0; i < 4096; ++i) form += "n" + std::to_string(i) + "=v&";
  const GroupedMap whole = group_pairs(form);
  ASSERT_EQ(whole.entries.size(), 4096u);
  EXPECT_EQ(whole.entries.capacity(), 4096u) << "a form of 4096 names grew its entries";

  std::string select;
  for (int i = 0; i < 50000; ++i) select += "tag=" + std::to_string(i) + "&";
  const GroupedMap one_name = group_pairs(select);
  ASSERT_EQ(one_name.entries.size(), 1u);
  EXPECT_LE(one_name.entries.capacity(), 256u) << "capacity reserved for names the body never has";
  EXPECT_LE(one_name.index.slots.size(), 512u) << "index slots made for names the body never has";
}

// A consuming walk hands back only what it has passed: every entry it
// reaches still holds its name and all its values, the second of which lie
// far ahead among those of the other names. A map larger than the blocks
// scratch memory keeps has lost the pages of its first records by the end
// (they read as zeros on Linux), and the walk frees them when it ends,
// early or not; a small one keeps its records whole.
TEST(ConsumingWalk, HandsBackOnlyWhatItPassedAndLeavesNoRecords) {
  for (const std::size_t names : {std::size_t{1000}, std::size_t{200'000}}) {
    for (const bool to_the_end : {true, false}) {
      std::string body;
      for (const char* value : {"a", "b"}) {
        for (std::size_t i = 0; i < names; ++i) body += "n" + std::to_string(i) + "=" + value + "&";
      }
      GroupedMap map = group_pairs(body);
      reset_index(map);
      const bool large = map.entries.capacity() * sizeof(GroupedEntry) > scratch_large_most;
      ASSERT_EQ(large, names > 1000);
      const std::size_t stop = to_the_end ? names : names / 2;
      {
        ConsumingWalk walk(map);
        for (std::size_t i = 0; i < stop; ++i) {
          walk.reach(i);
          const GroupedEntry& entry = map.entries[i];
          ASSERT_EQ(entry_name(entry), "n" + std::to_string(i));
          ASSERT_EQ(values_of(map, entry), (std::vector<std::string>{"a", "b"}))
              << entry_name(entry);
        }
#if defined(__linux__)
        // Records two pages in: the page that holds a block's start may
        // hold the allocator's too, and stays.
        const std::size_t entry_in =
            std::min(2 * system_page_size() / sizeof(GroupedEntry), map.entries.size() - 1);
        const std::size_t value_in =
            std::min(2 * system_page_size() / sizeof(GroupedValue), map.values.size() - 1);
        EXPECT_EQ(map.entries[entry_in].name_data == nullptr, large) << names << " names";
        // The values are passed more slowly: half way, none are yet.
        EXPECT_EQ(map.values[value_in].data == nullptr, large && to_the_end) << names << " names";
#endif
      }
      EXPECT_EQ(map.entries.empty() && map.values.empty(), large) << names << " names";
    }
  }
}

// A failed add_pair leaves the map as it was: no entry without values, no
// entry the index cannot find, and the map still usable.
TEST(AddPair, FailureLeavesTheMapAsItWas) {
  // The map views its texts: they live as long as it does.
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("k" + std::to_string(i));
  for (std::size_t n = 1;; ++n) {
    GroupedMap map = make_grouped_map();
    for (const std::string& name : names) add_pair(map, view_pair(name, "v"));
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
      EXPECT_EQ(entry_name(map.entries.back()), name);
      expect_index_finds_every_entry(map);
      continue;
    }
    EXPECT_GT(n, 1u) << "add_pair made no allocation to fail";
    EXPECT_EQ(values_of(map, map.entries.back()), std::vector<std::string>{value});
    break;
  }
}

// A value for a known name, the last one filed (no lookup) or an earlier
// one (found through the index), either fails before the map changes or is
// filed once.
TEST(AddPair, FailedValueForAKnownNameLeavesTheMapAsItWas) {
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("k" + std::to_string(i));
  for (const std::string* known : {&names.back(), &names.front()}) {
    GroupedMap map = make_grouped_map();
    for (const std::string& name : names) add_pair(map, view_pair(name, "v"));
    ASSERT_EQ(map.values.size(), map.values.capacity()) << "the next value must grow the vector";
    const Entries before = as_entries(map);
    fail_allocation_after(1);
    EXPECT_THROW(add_pair(map, view_pair(*known, "w")), std::bad_alloc) << *known;
    fail_allocation_after(0);
    EXPECT_EQ(as_entries(map), before) << *known;
    add_pair(map, view_pair(*known, "w"));
    const auto& entry = map.entries[known == &names.front() ? 0 : names.size() - 1];
    EXPECT_EQ(values_of(map, entry), (std::vector<std::string>{"v", "w"})) << *known;
  }
}

// Short texts are compared as overlapping words: a difference at any byte of
// any length must show, and equal bytes in other buffers must match.
TEST(TextIndex, TextsEqualSeesEveryByteOfEveryLength) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string a;
    for (std::size_t i = 0; i < n; ++i) a += static_cast<char>('a' + i % 26);
    const std::string same = a;
    EXPECT_TRUE(texts_equal(a, same)) << n;
    EXPECT_FALSE(texts_equal(a, a + "x")) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string other = a;
      other[i] = '\0';
      EXPECT_FALSE(texts_equal(a, other)) << "length " << n << ", byte " << i;
    }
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

// However full the index is let get, small or large, a probe must still
// meet an empty slot: every entry is found, and a text that is absent is
// reported so rather than searched for without end. The hashes fall in
// clusters, so that long runs of taken slots form.
TEST(TextIndex, EveryProbeEndsAtAnyLoad) {
  for (const std::size_t n : {6, 2048, 2049, 3072, 3073, 6144, 6145, 12289}) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) texts.push_back("t" + std::to_string(i));
    const auto text_at = [&texts](std::size_t at) -> std::string_view { return texts[at]; };
    const auto hash_of = [](std::size_t at) -> std::uint64_t { return (at % 97) * 0x10001u; };
    TextIndex index;
    for (std::size_t at = 0; at < n; ++at) {
      add_to_text_index(index, hash_of(at), at);
      ASSERT_LT(index.count, index.slots.size()) << n;
    }
    for (std::size_t at = 0; at < n; ++at) {
      ASSERT_EQ(find_in_text_index(index, hash_of(at), texts[at], text_at), at) << n;
    }
    for (std::uint64_t hash = 0; hash < 200; ++hash) {
      EXPECT_EQ(find_in_text_index(index, hash * 0x10001u, "absent", text_at), not_found) << n;
    }
    TextIndex reserved;
    reserve_text_index(reserved, n);
    EXPECT_GE(reserved.capacity, n);
    EXPECT_LT(reserved.capacity, reserved.slots.size());
  }
}

TEST(HashKeys, EveryMapOnAThreadGetsTheNextKey) {
  const GroupedMap first = make_grouped_map();
  const GroupedMap second = make_grouped_map();
  EXPECT_EQ(hash_key(second).k0, hash_key(first).k0 + 1);
  EXPECT_EQ(hash_key(second).k1, hash_key(first).k1);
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
  std::string many_names;  // more than the first capacity for names holds
  for (int i = 0; i < 6000; ++i) many_names += "n" + std::to_string(i % 5000) + "=v&";
  const std::string bodies[] = {
      "a=1&b=2&a=3",
      "c+d=%41%42&c%20d=" + long_text + "+&%FF=x&" + long_text + "=" + long_text,
      "k0=0&k1=1&k2=2&k3=3&k4=4&k5=5&k6=6&k7=7&k8=8&k9=9&k3=33&" + long_text,
      many_names,
      // Names read on from the start of the one before, one of them
      // ill-formed, so that its text takes a block of its own.
      "it%5B0%5D%5Bname%5D=" + long_text + "&it%5B0%5D%5Bqty%5D=%FF" + long_text +
          "&it%5B0%5D%5Bq%FF%5D=1&it%5B1%5D%5Bname%5D=2&it%5B1%5D%5Bqty%5D=3",
  };
  for (const std::string& body : bodies) {
    const Entries expected = as_entries(group_pairs(body));
    std::size_t n = 1;
    for (;; ++n) {
      clear_scratch_cache();  // so that every block is allocated afresh
      fail_allocation_after(n);
      try {
        const GroupedMap map = group_pairs(body);
        fail_allocation_after(0);
        EXPECT_EQ(as_entries(map), expected)
            << "wrong map after allocation " << n << " of " << body.substr(0, 80);
        break;
      } catch (const std::bad_alloc&) {
        fail_allocation_after(0);
      }
      ASSERT_LT(n, 10000u) << "group_pairs never succeeded for " << body.substr(0, 80);
    }
    EXPECT_GT(n, 3u) << "too few allocations to fail for " << body.substr(0, 80);
  }
}

}  // namespace
}  // namespace larkspur
