// The nested build: leaves, White_Space trimming, whole-body trees before
// normalisation, normalise_tree and the behaviour under failing allocations.
#include <gtest/gtest.h>

#include <deque>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "allocation_hook.h"
#include "form/grouped_map.h"
#include "nested/build_nested_tree.h"
#include "nested/depth_limit.h"
#include "nested/fill_budget.h"
#include "nested/key_path.h"
#include "nested/normalise_tree.h"
#include "nested/place_leaf.h"
#include "nested/tree_memory.h"
#include "nested/white_space.h"
#include "seams.h"
#include "shared/scratch_memory.h"
#include "shared/shortcuts.h"

namespace larkspur::testing {

std::string describe_tree(const FormValue& value);  // form_value_test.cpp

namespace {

using namespace std::literals;

// A tree views the texts of its map, so every map made here is kept until
// the test binary ends (the bodies are literals, which live as long).
FormValue build(std::string_view body) {
  static std::deque<GroupedMap> maps;
  const GroupedMap& map = maps.emplace_back(group_pairs(body));
  FillBudget budget = make_fill_budget(body.size());
  return build_nested_tree(map, budget);
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// ---------------------------------------------------------------------------
// White_Space

// The 25 code points of the Unicode White_Space property.
const std::vector<char32_t> white_space = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                           0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                           0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                           0x2029, 0x202F, 0x205F, 0x3000};

TEST(WhiteSpace, IsExactlyTheUnicodeProperty) {
  ASSERT_EQ(white_space.size(), 25u);
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (is_white_space(c)) found.push_back(c);
  }
  EXPECT_EQ(found, white_space);
}

TEST(WhiteSpace, TrimsEachWhiteSpaceCharacterAtBothEnds) {
  for (const char32_t c : white_space) {
    const std::string space = utf8(c);
    const std::string text = space + space + "x" + space + "y" + space;
    EXPECT_EQ(trim_white_space(text), "x" + space + "y") << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim_white_space(space), "") << std::hex << static_cast<unsigned>(c);
  }
  std::string all;
  for (const char32_t c : white_space) all += utf8(c);
  EXPECT_EQ(trim_white_space(all), "");
  EXPECT_EQ(trim_white_space(all + "\u00e9" + all), "\u00e9");
}

TEST(WhiteSpace, KeepsOtherCharacters) {
  for (const char32_t c : {char32_t{0x1C}, char32_t{0x1D}, char32_t{0x1E}, char32_t{0x1F},
                           char32_t{0x00}, char32_t{0x08}, char32_t{0x0E}, char32_t{0x84},
                           char32_t{0x180E}, char32_t{0x200B}, char32_t{0x200C}, char32_t{0x2060},
                           char32_t{0xFEFF}, char32_t{0x3001}, char32_t{0x1F600}}) {
    const std::string kept = utf8(c);
    EXPECT_EQ(trim_white_space(" " + kept + " "), kept) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim_white_space(kept), kept) << std::hex << static_cast<unsigned>(c);
  }
  // Characters whose last byte looks like a space character's are not
  // mistaken for one: U+0120 ends in 0xA0, U+2100 shares U+2000's lead.
  EXPECT_EQ(trim_white_space("\u0120"), "\u0120");
  EXPECT_EQ(trim_white_space("\u2100 "), "\u2100");
}

TEST(WhiteSpace, ReturnsAViewIntoTheText) {
  const std::string text = " \u3000inner text\u00a0";
  const std::string_view trimmed = trim_white_space(text);
  EXPECT_EQ(trimmed, "inner text");
  EXPECT_EQ(trimmed.data(), text.data() + 4);
}

// ---------------------------------------------------------------------------
// make_leaf

// A map holding the values under one name, built pair by pair.
GroupedMap map_of(std::string_view name, const std::vector<std::string_view>& values) {
  GroupedMap map = make_grouped_map();
  for (std::string_view value : values) {
    FormPair pair;
    pair.name.view = name;
    pair.value.view = value;
    add_pair(map, pair);
  }
  return map;
}

TEST(MakeLeaf, OneValueIsATrimmedString) {
  const GroupedMap map = map_of("a", {" \tx y\n"});
  AllocationCounter counter;
  const FormValue leaf = make_leaf(map, map.entries.at(0));
  EXPECT_EQ(counter.count(), 0u);  // a view of the trimmed text
  EXPECT_EQ(leaf.text(), "x y");
}

TEST(MakeLeaf, SeveralValuesAreAnArrayOfUntrimmedStrings) {
  const GroupedMap map = map_of("a", {" x ", "", "\u3000", "y"});
  const FormValue leaf = make_leaf(map, map.entries.at(0));
  EXPECT_EQ(describe_tree(leaf), "[' x ', '', '\u3000', 'y']");
  // Made at its final length, not grown.
  EXPECT_EQ(leaf.array().elements.capacity(), 4u);
}

// ---------------------------------------------------------------------------
// Whole bodies, before normalisation

struct BuildCase {
  std::string_view body;
  std::string_view tree;
};

class BuildTable : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildTable, PlacesEveryNameInOrder) {
  EXPECT_EQ(describe_tree(build(GetParam().body)), GetParam().tree) << "body: " << GetParam().body;
}

INSTANTIATE_TEST_SUITE_P(
    Leaves, BuildTable,
    ::testing::Values(
        BuildCase{"", "{}"}, BuildCase{"a=1", "{'a': '1'}"}, BuildCase{"a=+x+", "{'a': 'x'}"},
        BuildCase{"a=%20x%20&a=y", "{'a': [' x ', 'y']}"}, BuildCase{"a=", "{'a': ''}"},
        BuildCase{"a", "{'a': ''}"}, BuildCase{"a=%20%09%0A", "{'a': ''}"},
        BuildCase{"a=&a=", "{'a': ['', '']}"}, BuildCase{"a=%C2%A0x%E3%80%80", "{'a': 'x'}"},
        BuildCase{"a=%E2%80%8Bx", "{'a': '\u200bx'}"},
        BuildCase{"a=%1Fx%1F",
                  "{'a': '\x1f"
                  "x\x1f'}"},
        BuildCase{"a=x%20%20y", "{'a': 'x  y'}"},
        BuildCase{"a[b]=1&a[c]=2", "{'a': {'b': '1', 'c': '2'}}"},
        BuildCase{"b=1&a=2&b=3", "{'b': ['1', '3'], 'a': '2'}"},
        BuildCase{"a[0]=x&a[0]=y", "{'a': [['x', 'y']]}"}, BuildCase{"%20a%20=1", "{' a ': '1'}"},
        BuildCase{"a%5Bb%5D=1", "{'a': {'b': '1'}}"},
        BuildCase{"a+b[c+d]=1", "{'a b': {'c d': '1'}}"}));

INSTANTIATE_TEST_SUITE_P(
    Placement, BuildTable,
    ::testing::Values(
        BuildCase{"a[b]=1", "{'a': {'b': '1'}}"},
        BuildCase{"a[0]=v&a[2]=w", "{'a': ['v', Null, 'w']}"},
        BuildCase{"a[2]=x&a[1]=y", "{'a': [Null, 'y', 'x']}"},
        BuildCase{"a[b]=1&a[0]=2", "{'a': ['2']}"}, BuildCase{"a[0]=x&a[b]=y", "{'a': {'b': 'y'}}"},
        BuildCase{"a=1&a[b]=2", "{'a': {'b': '2'}}"}, BuildCase{"a=1&a[0]=2", "{'a': ['2']}"},
        BuildCase{"a[b]=1&a=2", "{'a': '2'}"}, BuildCase{"a[b][c]=1&a[b]=2", "{'a': {'b': '2'}}"},
        BuildCase{"a[b]=1&a[b][c]=2", "{'a': {'b': {'c': '2'}}}"},
        BuildCase{"a[7]=x&a[007]=y", "{'a': [Null, Null, Null, Null, Null, Null, Null, 'y']}"},
        BuildCase{"a=1&b=2&a[c]=3", "{'a': {'c': '3'}, 'b': '2'}"},
        BuildCase{"a[b]=1&c=2&a[d]=3", "{'a': {'b': '1', 'd': '3'}, 'c': '2'}"},
        BuildCase{"a[0][b]=1&a[0][c]=2", "{'a': [{'b': '1', 'c': '2'}]}"},
        BuildCase{"a[1][b]=1&a[0]=x", "{'a': ['x', {'b': '1'}]}"},
        BuildCase{"a[0]=x&a[0][b]=y", "{'a': [{'b': 'y'}]}"},
        BuildCase{"a[0][0]=x", "{'a': [['x']]}"}, BuildCase{"a=1&a=2&a[0]=z", "{'a': ['z', '2']}"},
        BuildCase{"a=1&a=2&a[3]=z", "{'a': ['1', '2', Null, 'z']}"},
        BuildCase{"a[]=x&a[]=y", "{'a': {'': ['x', 'y']}}"}, BuildCase{"[0]=1", "{'': ['1']}"},
        BuildCase{"a=1&a[b=2", "{'a': '2'}"},  // a and a[b lead to the same place
        BuildCase{"a[x]=1&a[x]]=2&a[x]y=3", "{'a': {'x': '3'}}"}));

// Only a '[' makes a name more than one Key, whether it came as a byte or
// as %5B, wherever it stands in the name and whichever name holds it.
TEST(BuildNestedTree, EveryNameIsOneKeyUntilOneHoldsAnOpenBracket) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"a=1&b=2&a=3", true},
      {"=x&a]=1&%5D=2&a+b=3", true},
      {"a=1&b[=2", false},
      {"a=1&b%5Bc=2", false},
      {"%5B=1", false},
      {"a=1&b=2&z%5B0%5D", false},
  };
  for (const auto& [body, one_key_each] : cases) {
    EXPECT_EQ(every_name_is_one_key(group_pairs(body)), one_key_each) << body;
  }
}

// Capacity in the root is reserved ahead at the rate of new keys so far; every key
// keeps its place and is found again, whether the guess is right (flat
// names), too high (the new keys stop) or too low (they start late).
TEST(BuildNestedTree, CapacityReservedAheadInTheRootKeepsEveryKey) {
  const auto body_of = [](auto key_of) {
    std::string body;
    for (int i = 0; i < 6000; ++i) body += key_of(i) + "=" + std::to_string(i) + "&";
    for (int i = 0; i < 6000; i += 7) body += key_of(i) + "[again]=x&";
    return body;
  };
  const std::string bodies[] = {
      body_of([](int i) { return "k" + std::to_string(i); }),
      body_of([](int i) {
        return "k" + std::to_string(i < 3000 ? i : i % 9) + "[x" + std::to_string(i) + "]";
      }),
      body_of([](int i) {
        return i < 3000 ? "k0[x" + std::to_string(i) + "]" : "k" + std::to_string(i);
      }),
  };
  for (const std::string& body : bodies) {
    const GroupedMap map = group_pairs(body);
    FillBudget budget = make_fill_budget(body.size());
    const FormValue tree = build_nested_tree(map, budget);
    // The keys of the root, in order, are the first steps of the names in
    // the order of their first appearance, each once: a key that the index
    // lost would be appended again by the names that come back to it.
    std::vector<std::string> expected;
    std::set<std::string> seen;
    for (const GroupedEntry& entry : map.entries) {
      const std::string key(parse_key_path(entry_name(entry))[0].key);
      if (seen.insert(key).second) expected.push_back(key);
    }
    std::vector<std::string> keys;
    for (const ObjectEntry& entry : tree.object().entries) keys.emplace_back(entry.key);
    EXPECT_EQ(keys, expected);
  }
}

// A name that starts with the steps of the one before it is walked from
// where those steps led, and one that reaches a fresh node with steps left
// leaves them as a Tail, made into containers only where a later name
// meets it. Random bodies of names made of a few pieces (some deeper than
// the nodes kept of a path, some repeated, some with empty values, Indexes
// near and far) give the tree, the normalised tree and the fill budget left
// that walking each name from the root gives.
TEST(BuildNestedTree, NamesSharingStepsGiveTheTreeOfWalkingEachFromTheRoot) {
  constexpr std::string_view pieces[] = {"a",  "b", "[a]", "[b]",  "[0]",  "[1]",  "[]",
                                         "[a", "x", "]",   "[ab]", "[00]", "[17]", "[a][b][a][b]"};
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    const int names = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < names; ++i) {
      std::string name(pieces[random() % 2]);
      const int more = static_cast<int>(random() % 6);
      for (int j = 0; j < more; ++j) name += pieces[random() % std::size(pieces)];
      body += name + "=" + (random() % 4 == 0 ? std::string() : std::to_string(i)) + "&";
    }
    const GroupedMap map = group_pairs(body);
    FillBudget budget = make_fill_budget(body.size());
    FormValue tree = build_nested_tree(map, budget);
    FormValue expected = make_object();
    FillBudget expected_budget = make_fill_budget(body.size());
    for (const GroupedEntry& entry : map.entries) {
      place_leaf(expected, parse_key_path(entry_name(entry)), make_leaf(map, entry),
                 expected_budget);
    }
    ASSERT_EQ(describe_tree(tree), describe_tree(expected)) << "body: " << body;
    ASSERT_EQ(budget.remaining, expected_budget.remaining) << "body: " << body;
    ASSERT_EQ(describe_tree(normalise_tree(std::move(tree))),
              describe_tree(normalise_tree(std::move(expected))))
        << "body: " << body;
  }
}

// Names of their own past a shared start cost one Tail each, not a
// container a step; where names part, the container of the step where they
// part is made, and the steps before it only when they are few.
TEST(BuildNestedTree, StepsNoOtherNameReachesAreLeftUnmade) {
  if (!shortcuts_enabled) GTEST_SKIP() << "a build without the shortcuts makes every step";
  static std::deque<std::string> bodies;  // the maps of build() view them
  std::string& deep = bodies.emplace_back();
  for (int i = 0; i < 200; ++i) {
    deep += "n" + std::to_string(i);
    for (int j = 0; j < 63; ++j) deep += "[b]";
    deep += "=x&";
  }
  const GroupedMap map = group_pairs(deep);
  FillBudget budget = make_fill_budget(deep.size());
  {
    AllocationCounter counter;
    const FormValue tree = build_nested_tree(map, budget, heap_tree_memory());
    EXPECT_LT(counter.count(), 250u);  // a Tail a name, and the root's entries
  }

  // Pairs of such names that part at the last step: the Tail of the first
  // is cut where the second parts from it.
  std::string& pairs = bodies.emplace_back();
  for (int i = 0; i < 200; ++i) {
    std::string start = "n" + std::to_string(i / 2);
    for (int j = 0; j < 62; ++j) start += "[b]";
    pairs += start + (i % 2 == 0 ? "[c]" : "[d]") + "=x&";
  }
  const GroupedMap pairs_map = group_pairs(pairs);
  FillBudget pairs_budget = make_fill_budget(pairs.size());
  {
    AllocationCounter counter;
    const FormValue tree = build_nested_tree(pairs_map, pairs_budget, heap_tree_memory());
    EXPECT_LT(counter.count(), 100u * 4 + 50);  // a Tail, an Object and its entries a pair
    std::string expected = "{";
    for (int i = 0; i < 100; ++i) {
      expected += (i == 0 ? "'n" : ", 'n") + std::to_string(i) + "': ";
      for (int j = 0; j < 62; ++j) expected += "{'b': ";
      expected += "{'c': 'x', 'd': 'x'}" + std::string(62, '}');
    }
    EXPECT_EQ(describe_tree(tree), expected + "}");
  }

  const FormValue met = build(bodies.emplace_back("a[b][c][d]=1&a[b][x][y]=2&a[e][5][f]="));
  EXPECT_EQ(describe_tree(met),
            "{'a': {'b': {'c': {'d': '1'}, 'x': {'y': '2'}}, 'e': [Null, Null, Null, Null, "
            "Null, {'f': ''}]}}");
  const FormObject& b = met.object().entries[0].value.object().entries[0].value.object();
  EXPECT_EQ(b.entries[0].value.kind(), ValueKind::Tail);    // c[d]: reached by one name
  EXPECT_EQ(b.entries[1].value.kind(), ValueKind::Object);  // x[y]: one step left
}

// A name of key_path_depth_limit steps is placed; one of a step more fails
// the build wherever it stands, also when it starts with the steps of the
// name before it, which are then not read again.
TEST(BuildNestedTree, FailsOnANameDeeperThanTheLimit) {
  static std::deque<std::string> bodies;  // the maps of build() view them
  const auto name_of = [](std::size_t steps, std::string_view step) {
    std::string name = "a";
    for (std::size_t i = 1; i < steps; ++i) name += step;
    return name;
  };
  const std::string at_limit = name_of(key_path_depth_limit, "[b]");
  std::string expected = "{'a': ";
  for (std::size_t i = 1; i < key_path_depth_limit; ++i) expected += "{'b': ";
  expected += "'x'" + std::string(key_path_depth_limit, '}');
  EXPECT_EQ(describe_tree(build(bodies.emplace_back(at_limit + "=x"))), expected);

  for (const std::string_view step : {"[b]"sv, "[0]"sv, "[]"sv}) {
    const std::string beyond = name_of(key_path_depth_limit + 1, step);
    for (const std::string& body :
         {beyond + "=x", "a=1&" + beyond + "=x&c[d]=2", "c=1&" + beyond + "&" + beyond + "=y",
          name_of(key_path_depth_limit, step) + "=x&" + beyond + "=y",
          beyond + std::string(100000, '[') + "]=x"}) {
      EXPECT_THROW(build(bodies.emplace_back(body)), DepthLimitExceeded) << body;
    }
  }
}

// ---------------------------------------------------------------------------
// normalise_tree

TEST(NormaliseTree, EmptyStringsBecomeNullThroughObjectsAndOneLevelIntoArrays) {
  EXPECT_EQ(describe_tree(normalise_tree(
                build("a=&b=%20&c[d]=&c[e][f]=&g[0]=&g[1]=x&h[0][i]=&h[1][0]=&j=&j=&k[l][0][m]="))),
            "{'a': Null, 'b': Null, 'c': {'d': Null, 'e': {'f': Null}}, "
            "'g': [Null, 'x'], 'h': [{'i': ''}, ['']], 'j': [Null, Null], "
            "'k': {'l': [{'m': ''}]}}");
  // A repeated name keeps white space that is not empty.
  EXPECT_EQ(describe_tree(normalise_tree(build("a=%20&a="))), "{'a': [' ', Null]}");
  // An Array leaf inside an Array keeps its empty Strings.
  EXPECT_EQ(describe_tree(normalise_tree(build("a[0]=&a[0]=x"))), "{'a': [['', 'x']]}");
}

TEST(NormaliseTree, RootOfAnyKind) {
  EXPECT_EQ(describe_tree(normalise_tree(make_string(""))), "Null");
  EXPECT_EQ(describe_tree(normalise_tree(make_string(" "))), "' '");
  EXPECT_EQ(describe_tree(normalise_tree(FormValue())), "Null");
  FormElements elements(heap_tree_memory());
  elements.push_back(make_string(""));
  elements.push_back(make_string("x"));
  FormElements inner(heap_tree_memory());
  inner.push_back(make_string(""));
  elements.push_back(make_array(std::move(inner)));
  EXPECT_EQ(describe_tree(normalise_tree(make_array(std::move(elements)))), "[Null, 'x', ['']]");
}

// Texts and storage move into the result; nothing is copied.
TEST(NormaliseTree, MovesRatherThanCopies) {
  FormValue tree = build("a=some text held on the heap&a=&b[c]=another heap-held text value");
  const FormValue& a = tree.object().entries[0].value;
  const FormValue* const a_storage = a.array().elements.data();
  const char* const a_text = a.array().elements[0].text().data();
  const char* const c_text = tree.object().entries[1].value.object().entries[0].value.text().data();

  const FormValue result = normalise_tree(std::move(tree));
  const FormValue& new_a = result.object().entries[0].value;
  EXPECT_EQ(new_a.array().elements.data(), a_storage);
  EXPECT_EQ(new_a.array().elements[0].text().data(), a_text);
  EXPECT_EQ(new_a.array().elements[1].kind(), ValueKind::Null);
  EXPECT_EQ(result.object().entries[1].value.object().entries[0].value.text().data(), c_text);
}

// A normalised tree keeps no Object's index, and an Object without one
// still finds each of its keys, for as long as anything looks one up.
TEST(NormaliseTree, DropsEveryIndexAndTheKeysAreStillFound) {
  std::string body;
  for (int i = 0; i < 50; ++i) body += "w[k" + std::to_string(i) + "]=v&";
  FormValue tree = build(body);
  ASSERT_NE(tree.object().entries[0].value.object().index, nullptr);
  FormValue result = normalise_tree(std::move(tree));
  FormObject& wide = result.object().entries[0].value.object();
  EXPECT_EQ(wide.index, nullptr);
  EXPECT_EQ(result.object().index, nullptr);
  EXPECT_TRUE(insert(wide, "k49", make_string("x")).has_value()) << "k49 was not found";
  EXPECT_EQ(wide.entries[49].value.text(), "x");
  EXPECT_EQ(get_or_insert(wide, "k7", FormValue()).text(), "v");
  EXPECT_EQ(wide.entries.size(), 50u);
  get_or_insert(wide, "k50", make_string("y"));
  EXPECT_EQ(wide.entries.size(), 51u);
  EXPECT_EQ(get_or_insert(wide, "k50", FormValue()).text(), "y");
}

// A million Objects deep, the empty String at the bottom still becomes
// Null; below an Array it stays.
TEST(NormaliseTree, DescendsAMillionObjectsWithoutRecursion) {
  constexpr int deep = 1'000'000;
  for (const bool through_array : {false, true}) {
    // Deeper than a call builds: placed along a path made by hand.
    std::string name = through_array ? "a[0]" : "a";
    for (int i = 0; i < deep; ++i) name += "[x]";
    FormValue tree = make_object();
    FillBudget budget = make_fill_budget(name.size());
    place_leaf(tree, parse_key_path(name), make_string(""), budget);
    const FormValue result = normalise_tree(std::move(tree));
    const FormValue* node = &result.object().entries.at(0).value;
    if (through_array) node = &node->array().elements.at(0);
    for (int level = 0; level < deep; ++level) {
      ASSERT_EQ(node->kind(), ValueKind::Object);
      node = &node->object().entries.at(0).value;
    }
    if (through_array) {
      ASSERT_EQ(node->kind(), ValueKind::String);
      EXPECT_EQ(node->text(), "");
    } else {
      EXPECT_EQ(node->kind(), ValueKind::Null);
    }
  }
}

// ---------------------------------------------------------------------------
// Failing allocations: every attempt either completes with the right tree or
// throws std::bad_alloc, and leaves nothing behind (the leak checker of the
// sanitizer build watches every attempt).

class AllocationFailure : public ::testing::TestWithParam<BuildCase> {
 protected:
  void expect_every_attempt_fails_cleanly_or_succeeds(bool in_arena);
};

// A root that outgrows its first capacity, with capacity reserved ahead for its keys:
// each attempt fails cleanly or gives the tree that a build without
// failures gives.
TEST(BuildNestedTree, EveryFailedAllocationOfAGrowingRootThrowsCleanly) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += "k" + std::to_string(i) + "=v&";
  for (int i = 0; i < 5000; i += 9) body += "k" + std::to_string(i) + "[x]=w&";
  const GroupedMap map = group_pairs(body);
  FillBudget first_budget = make_fill_budget(body.size());
  const std::string expected = describe_tree(build_nested_tree(map, first_budget));
  std::size_t failures = 0;
  for (std::size_t n = 1;; ++n) {
    ASSERT_LT(n, 10000u) << "never completed";
    FillBudget budget = make_fill_budget(body.size());
    clear_scratch_cache();  // so that every block is allocated afresh
    fail_allocation_after(n);
    try {
      const FormValue tree = build_nested_tree(map, budget);
      fail_allocation_after(0);
      EXPECT_EQ(describe_tree(tree), expected) << "after " << n;
      break;
    } catch (const std::bad_alloc&) {
      fail_allocation_after(0);
      ++failures;
    }
  }
  EXPECT_GT(failures, 2u);
}

// Each case is built on the heap and in an arena whose first block, taken
// from scratch memory rather than the arena's inline buffer, is so small that
// its later blocks fail too.
TEST_P(AllocationFailure, EveryAttemptFailsCleanlyOrSucceeds) {
  for (const bool in_arena : {false, true}) {
    SCOPED_TRACE(in_arena ? "in an arena" : "on the heap");
    expect_every_attempt_fails_cleanly_or_succeeds(in_arena);
  }
}

void AllocationFailure::expect_every_attempt_fails_cleanly_or_succeeds(bool in_arena) {
  const GroupedMap map = group_pairs(GetParam().body);
  bool completed = false;
  std::size_t failures = 0;
  for (std::size_t n = 1; !completed; ++n) {
    ASSERT_LT(n, 100000u) << "never completed";
    FillBudget budget = make_fill_budget(GetParam().body.size());
    std::optional<TreeArena> arena;
    if (in_arena) arena.emplace(32, false);
    std::pmr::memory_resource* const memory = in_arena ? &*arena : heap_tree_memory();
    fail_allocation_after(n);
    try {
      FormValue tree = normalise_tree(build_nested_tree(map, budget, memory));
      fail_allocation_after(0);
      EXPECT_EQ(describe_tree(tree), GetParam().tree) << "after " << n;
      completed = true;
    } catch (const FillLimitExceeded&) {
      fail_allocation_after(0);
      FAIL() << "the fill budget was hit at allocation " << n;
    } catch (const std::bad_alloc&) {
      fail_allocation_after(0);
      ++failures;
    }
  }
  EXPECT_GT(failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, AllocationFailure,
    ::testing::Values(BuildCase{"a=1", "{'a': '1'}"},
                      BuildCase{"user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+",
                                "{'user': {'name': 'Ann', 'tags': {'': ['a', 'b']}}, 'x': '1'}"},
                      BuildCase{"a[b]=1&a[0]=2&a[3][c]=&a[3][d]=x&e=&e=&f[g][h]=",
                                "{'a': ['2', Null, Null, {'c': '', 'd': 'x'}], 'e': [Null, Null], "
                                "'f': {'g': {'h': Null}}}"},
                      BuildCase{
                          "k0=0&k1=1&k2=2&k3=3&k4=4&k5=5&k6=6&k7=7&k8=8&k9=9&k10=&k0[a]=long "
                          "enough to live on the heap",
                          "{'k0': {'a': 'long enough to live on the heap'}, 'k1': '1', 'k2': '2', "
                          "'k3': '3', 'k4': '4', 'k5': '5', 'k6': '6', 'k7': '7', 'k8': '8', "
                          "'k9': '9', 'k10': Null}"},
                      // A deep name's unmade steps, cut where later names part
                      // from them: once after most of them, then inside what
                      // is left of them on both sides of the cut.
                      BuildCase{"a[b][c][d][e][f][20][g]=1&a[b][c][d][e][f][20][h]=&"
                                "a[b][c][x]=3&a[b][c][d][e][y]=4",
                                "{'a': {'b': {'c': {'d': {'e': {'f': [Null, Null, Null, Null, "
                                "Null, Null, Null, Null, Null, Null, Null, Null, Null, Null, "
                                "Null, Null, Null, Null, Null, Null, {'g': '1', 'h': ''}], "
                                "'y': '4'}}, 'x': '3'}}}}"}));

}  // namespace
}  // namespace larkspur::testing
