// place_leaf: containers made, replaced and filled along a KeyPath, and the
// budget of filler Nulls.
#include "nested/place_leaf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_hook.h"
#include "nested/fill_budget.h"
#include "nested/key_path.h"
#include "seams.h"
#include "shared/shortcuts.h"

namespace larkspur::testing {

std::string describe_tree(const FormValue& value);  // form_value_test.cpp

namespace {

constexpr std::uint64_t ample = std::uint64_t{1} << 40;

// Places a String leaf at the path read from `name`.
void place(FormValue& root, std::string_view name, std::string_view text, FillBudget& budget) {
  place_leaf(root, parse_key_path(name), make_string(text), budget);
}

FormValue array_of(std::initializer_list<std::string_view> texts) {
  FormElements elements(heap_tree_memory());
  for (const std::string_view text : texts) elements.push_back(make_string(text));
  return make_array(std::move(elements));
}

// A node that a step needs as the other kind of container is replaced in
// place: the entry or element keeps its position, only its content goes.
TEST(PlaceLeaf, ContainerKindChangesInPlace) {
  FillBudget budget{ample};
  FormValue root = make_object();
  place(root, "a[b]", "1", budget);
  place(root, "c", "2", budget);
  EXPECT_EQ(describe_tree(root), "{'a': {'b': '1'}, 'c': '2'}");

  place(root, "a[0]", "x", budget);  // the Index step discards the Object
  EXPECT_EQ(describe_tree(root), "{'a': ['x'], 'c': '2'}");
  place(root, "a[k]", "y", budget);  // the Key step discards the Array
  EXPECT_EQ(describe_tree(root), "{'a': {'k': 'y'}, 'c': '2'}");
  place(root, "a", "z", budget);  // the last step overwrites the Object
  EXPECT_EQ(describe_tree(root), "{'a': 'z', 'c': '2'}");
  place(root, "c[d][e]", "3", budget);  // a String gives way to an Object
  EXPECT_EQ(describe_tree(root), "{'a': 'z', 'c': {'d': {'e': '3'}}}");

  // Inside an Array, a replaced element keeps its position and the length.
  place(root, "a[0]", "p", budget);
  place(root, "a[2]", "q", budget);
  place(root, "a[1][b]", "r", budget);
  EXPECT_EQ(describe_tree(root), "{'a': ['p', {'b': 'r'}, 'q'], 'c': {'d': {'e': '3'}}}");
  place(root, "a[1][0]", "s", budget);
  place(root, "a[2][t]", "u", budget);
  place(root, "a[0][0][0]", "v", budget);
  EXPECT_EQ(describe_tree(root), "{'a': [[['v']], ['s'], {'t': 'u'}], 'c': {'d': {'e': '3'}}}");
}

// Digit-only Keys need Objects; a Key with empty text is no Index.
TEST(PlaceLeaf, KeyAndIndexStepsNeverMeet) {
  FillBudget budget{ample};
  FormValue root = make_object();
  place(root, "0[0]", "x", budget);
  EXPECT_EQ(describe_tree(root), "{'0': ['x']}");
  place(root, "0[x][0]", "y", budget);
  EXPECT_EQ(describe_tree(root), "{'0': {'x': ['y']}}");
  place(root, "0[]", "z", budget);
  EXPECT_EQ(describe_tree(root), "{'0': {'x': ['y'], '': 'z'}}");
}

// The leaf is moved into the tree, never copied, and an Array leaf can be
// indexed into, descended below or replaced by later names.
TEST(PlaceLeaf, LeafIsMovedAndAnArrayLeafIsAnOrdinaryArray) {
  FillBudget budget{ample};
  FormValue root = make_object();
  FormValue leaf = array_of({"first value on the heap, not copied", "2"});
  const char* const first_text = leaf.array().elements[0].text().data();
  AllocationCounter counter;
  place_leaf(root, parse_key_path("a"), std::move(leaf), budget);
  EXPECT_EQ(root.object().entries[0].value.array().elements[0].text().data(), first_text);

  place(root, "a[3]", "z", budget);
  EXPECT_EQ(budget.remaining, ample - 2);  // only the two Nulls appended
  EXPECT_EQ(describe_tree(root), "{'a': ['first value on the heap, not copied', '2', Null, 'z']}");
  place(root, "a[1][b]", "w", budget);
  EXPECT_EQ(describe_tree(root),
            "{'a': ['first value on the heap, not copied', {'b': 'w'}, Null, 'z']}");
}

// The last step replaces what stands at its place, with all below it, and
// the later of two equal paths wins.
TEST(PlaceLeaf, LastWriterWins) {
  FillBudget budget{ample};
  FormValue root = make_object();
  place(root, "a[7]", "x", budget);
  place(root, "a[007]", "y", budget);
  EXPECT_EQ(describe_tree(root), "{'a': [Null, Null, Null, Null, Null, Null, Null, 'y']}");
  place_leaf(root, parse_key_path("a[7]"), array_of({"p", "q"}), budget);
  EXPECT_EQ(describe_tree(root), "{'a': [Null, Null, Null, Null, Null, Null, Null, ['p', 'q']]}");
  place(root, "a[b][c]", "1", budget);
  place(root, "a[b]", "2", budget);
  EXPECT_EQ(describe_tree(root), "{'a': {'b': '2'}}");
}

// ---------------------------------------------------------------------------
// Filling and its budget

struct FillCase {
  std::size_t existing_length;
  std::uint64_t index;
  std::size_t length_after;
  std::uint64_t nulls_drawn;
};

class Filling : public ::testing::TestWithParam<FillCase> {};

TEST_P(Filling, AppendsNullsUpToTheIndex) {
  const FillCase& c = GetParam();
  FormValue root = make_object();
  FormElements elements(heap_tree_memory());
  for (std::size_t i = 0; i < c.existing_length; ++i) elements.push_back(make_string("e"));
  insert(root.object(), "a", make_array(std::move(elements)));

  FillBudget budget{1000};
  KeyPath path = parse_key_path("a");
  path.push_back(PathStep{StepKind::Index, 0, c.index, {}});
  place_leaf(root, path, make_string("leaf"), budget);

  std::vector<const FormValue*> after;
  for_each_element(root.object().entries[0].value.array(),
                   [&after](const FormValue& element) { after.push_back(&element); });
  ASSERT_EQ(after.size(), c.length_after);
  EXPECT_EQ(after[c.index]->text(), "leaf");
  for (std::size_t i = c.existing_length; i < after.size(); ++i) {
    if (i != c.index) {
      EXPECT_EQ(after[i]->kind(), ValueKind::Null) << i;
    }
  }
  EXPECT_EQ(budget.remaining, 1000 - c.nulls_drawn);
}

// An Index far past the end leaves its filler Nulls as a run that takes no
// room; placements behind it and before it leave it so, one inside it
// gives it its room, and the positions and the Nulls drawn stay those of
// filling at once.
TEST(FillerRun, TakesNoRoomUntilAPlacementLandsInside) {
  if (!shortcuts_enabled) GTEST_SKIP() << "a build without the shortcuts fills at once";
  FillBudget budget{1'000'000};
  FormValue root = make_object();
  place(root, "a[1]", "p", budget);
  place(root, "a[100000]", "x", budget);
  const FormArray& array = root.object().entries[0].value.array();
  EXPECT_EQ(array.elements.size(), 3u);
  EXPECT_EQ(array.run_at, 2u);
  EXPECT_EQ(array.run_length, 99'998u);
  EXPECT_EQ(array_length(array), 100'001u);
  place(root, "a[0]", "q", budget);          // before the run
  place(root, "a[100002]", "y", budget);     // past the end: filled at once
  place(root, "a[100000][b]", "z", budget);  // behind the run
  EXPECT_EQ(array.elements.size(), 5u);
  EXPECT_EQ(budget.remaining, 1'000'000 - 100'003u);
  std::string described = describe_tree(root);
  EXPECT_TRUE(described.starts_with("{'a': ['q', 'p', Null, Null, ")) << described.substr(0, 40);
  EXPECT_TRUE(described.ends_with(", Null, {'b': 'z'}, Null, 'y']}"))
      << described.substr(described.size() - 40);

  place(root, "a[50000]", "m", budget);  // inside the run
  EXPECT_EQ(array.run_length, 0u);
  EXPECT_EQ(array.elements.size(), 100'003u);
  EXPECT_EQ(array.elements[50000].text(), "m");
  EXPECT_EQ(array.elements[100000].object().entries[0].value.text(), "z");
  EXPECT_EQ(budget.remaining, 1'000'000 - 100'003u);
  EXPECT_EQ(describe_tree(root).size(), described.size() - 4 + 3);  // 'm' for a Null
}

TEST(FillerRun, ShortGapsAreFilledAtOnce) {
  if (!shortcuts_enabled) GTEST_SKIP() << "a build without the shortcuts fills at once";
  FillBudget budget{1000};
  FormValue root = make_object();
  // The tree views the names' texts, which outlive it here.
  const std::string shorter = "a[" + std::to_string(filler_run_least - 1) + "]";
  const std::string longer = "b[" + std::to_string(filler_run_least) + "]";
  place(root, shorter, "x", budget);
  EXPECT_EQ(root.object().entries[0].value.array().run_length, 0u);
  place(root, longer, "x", budget);
  EXPECT_EQ(root.object().entries[1].value.array().run_length, filler_run_least);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Filling,
                         ::testing::Values(FillCase{0, 0, 1, 1}, FillCase{0, 5, 6, 6},
                                           FillCase{3, 2, 3, 0}, FillCase{3, 0, 3, 0},
                                           FillCase{3, 3, 4, 1}, FillCase{3, 9, 10, 7},
                                           FillCase{0, 999, 1000, 1000},
                                           FillCase{1, 1000, 1001, 1000}));

TEST(FillBudget, GrowsWithTheBodyAndSaturates) {
  EXPECT_EQ(make_fill_budget(0).remaining, 65536u);
  EXPECT_EQ(make_fill_budget(1).remaining, 65537u);
  EXPECT_EQ(make_fill_budget(1000).remaining, 66536u);
  EXPECT_EQ(make_fill_budget(1'000'000).remaining, 1'065'536u);
  EXPECT_EQ(make_fill_budget(std::numeric_limits<std::size_t>::max()).remaining,
            std::numeric_limits<std::uint64_t>::max());
}

// Nulls drawn by Arrays that were later discarded still count; indices
// below an Array's length draw nothing.
TEST(FillBudget, CountsEveryNullAppendedInTheCall) {
  FillBudget budget{100};
  FormValue root = make_object();
  place(root, "a[39]", "x", budget);  // 40
  place(root, "a[b]", "y", budget);   // discards the Array
  place(root, "a[29]", "z", budget);  // 30 more
  EXPECT_EQ(budget.remaining, 30u);
  for (int i = 28; i >= 0; --i) place(root, "a[" + std::to_string(i) + "]", "d", budget);
  EXPECT_EQ(budget.remaining, 30u);      // descending indices fill nothing
  place(root, "b[0][28]", "w", budget);  // 1 + 29: exactly the rest
  EXPECT_EQ(budget.remaining, 0u);
  EXPECT_THROW(place(root, "c[0]", "w", budget), FillLimitExceeded);
}

// The budget is exact: an Index that needs exactly what remains works, one
// more fails before anything is appended, and the tree stays whole.
TEST(FillBudget, ExceedingItThrowsAndLeavesAValidTree) {
  FillBudget budget{10};
  FormValue root = make_object();
  place(root, "a[9]", "x", budget);
  EXPECT_EQ(budget.remaining, 0u);
  place(root, "a[9]", "y", budget);  // within the length: nothing drawn
  EXPECT_THROW(place(root, "a[10]", "z", budget), FillLimitExceeded);
  EXPECT_EQ(budget.remaining, 0u);
  EXPECT_EQ(array_length(root.object().entries[0].value.array()), 10u);

  EXPECT_THROW(place(root, "b[c][0]", "z", budget), FillLimitExceeded);
  const std::string partial = describe_tree(root);  // still a whole tree
  EXPECT_EQ(partial.rfind("{'a': [Null, Null, Null, Null, Null, Null, Null, Null, Null, 'y']", 0),
            0u)
      << partial;
  root.reset();  // and destroyable: the leak checker sees to the rest
}

// The largest Index cannot be filled under any budget, and is refused
// before any storage for it is asked for.
TEST(FillBudget, LargestIndexIsRefusedAtOnce) {
  for (const std::uint64_t index :
       {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max() - 1,
        std::uint64_t{1} << 63}) {
    FillBudget budget{std::numeric_limits<std::uint64_t>::max()};
    FormValue root = make_object();
    KeyPath path = parse_key_path("a");
    path.push_back(PathStep{StepKind::Index, 0, index, {}});
    AllocationCounter counter;
    try {
      place_leaf(root, path, FormValue(), budget);
      ADD_FAILURE() << "placed at " << index;
    } catch (const FillLimitExceeded& limit) {
      EXPECT_STREQ(limit.what(), "array index exceeds the limit");
    }
    EXPECT_LE(counter.count(), 8u) << index;
  }
}

// ---------------------------------------------------------------------------
// A million steps: placement is a loop, not a recursion.

constexpr int deep = 1'000'000;

KeyPath deep_path(StepKind kind) {
  KeyPath path = parse_key_path("a");
  path.reserve(deep + 1);
  for (int i = 0; i < deep; ++i) path.push_back(PathStep{kind, 0, 0, "x"});
  return path;
}

class DeepPlacement : public ::testing::TestWithParam<StepKind> {};

TEST_P(DeepPlacement, PlacesAndReplacesAMillionLevels) {
  const StepKind kind = GetParam();
  FillBudget budget{ample};
  FormValue root = make_object();
  const KeyPath path = deep_path(kind);
  place_leaf(root, path, make_string("v"), budget);
  place_leaf(root, path, make_string("w"), budget);  // walks the existing chain

  const FormValue* node = &root.object().entries[0].value;
  for (int level = 0; level < deep; ++level) {
    ASSERT_EQ(node->kind(), kind == StepKind::Key ? ValueKind::Object : ValueKind::Array);
    node =
        kind == StepKind::Key ? &node->object().entries.at(0).value : &node->array().elements.at(0);
  }
  EXPECT_EQ(node->text(), "w");
  EXPECT_EQ(budget.remaining, kind == StepKind::Key ? ample : ample - deep);

  place(root, "a", "short", budget);  // releases the whole chain at once
  EXPECT_EQ(describe_tree(root), "{'a': 'short'}");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeepPlacement, ::testing::Values(StepKind::Key, StepKind::Index));

}  // namespace
}  // namespace larkspur::testing
