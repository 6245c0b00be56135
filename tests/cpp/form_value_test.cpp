// FormValue: ownership, moves, the Object operations and destruction of deep
// trees.
#include "nested/form_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "allocation_hook.h"
#include "nested/key_path.h"

namespace larkspur::testing {

std::string describe_tail(const FormTail& tail);

// The tree written like a Python literal: {...} an Object, [...] an Array,
// 'text' a String (bytes as they are) and Null a Null; a Tail as the
// containers it stands for. Recursive: for the small trees of the tests
// only. The other tree tests use it too.
std::string describe_tree(const FormValue& value) {
  switch (value.kind()) {
    case ValueKind::Tail:
      return describe_tail(value.tail());
    case ValueKind::Null:
      return "Null";
    case ValueKind::String:
      return "'" + std::string(value.text()) + "'";
    case ValueKind::Array: {
      std::string out = "[";
      for_each_element(value.array(), [&out](const FormValue& element) {
        if (out.size() > 1) out += ", ";
        out += describe_tree(element);
      });
      return out + "]";
    }
    case ValueKind::Object: {
      std::string out = "{";
      for (const ObjectEntry& entry : value.object().entries) {
        if (out.size() > 1) out += ", ";
        out += "'" + std::string(entry.key) + "': " + describe_tree(entry.value);
      }
      return out + "}";
    }
  }
  return "?";
}

std::string describe_tail(const FormTail& tail) {
  std::vector<PathStep> steps;
  PathStep step;
  for (std::size_t from = tail.from; read_tail_step(tail, from, step); from = step.end) {
    steps.push_back(step);
  }
  std::string out = describe_tree(tail.value);
  for (auto at = steps.rbegin(); at != steps.rend(); ++at) {
    if (at->kind == StepKind::Key) {
      out = "{'" + std::string(at->key) + "': " + out + "}";
    } else {
      std::string nulls;
      for (std::uint64_t n = 0; n < at->index; ++n) nulls += "Null, ";
      out = "[" + nulls + out + "]";
    }
  }
  return out;
}

namespace {

using namespace std::literals;

TEST(FormValue, StringViewsItsTextWithoutACopy) {
  const std::string source("a\0b c, a text long enough for the heap"sv);
  AllocationCounter counter;
  const FormValue value = make_string(source);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(value.kind(), ValueKind::String);
  EXPECT_EQ(value.text().data(), source.data());
  EXPECT_EQ(value.text().size(), source.size());
}

TEST(FormValue, EmptyStringAndNullAllocateNothing) {
  AllocationCounter counter;
  const FormValue empty = make_string("");
  const FormValue null;
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(empty.kind(), ValueKind::String);
  EXPECT_TRUE(empty.text().empty());
  EXPECT_EQ(null.kind(), ValueKind::Null);
}

TEST(FormValue, MovesHandOverWithoutCopying) {
  FormValue source = make_string("some text long enough to be on the heap");
  const char* const bytes = source.text().data();

  AllocationCounter counter;
  FormValue moved(std::move(source));
  EXPECT_EQ(source.kind(), ValueKind::Null);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.text().data(), bytes);

  // Assignment releases what the target held and takes the source's content.
  FormValue target = make_array(FormElements(heap_tree_memory()));
  target = std::move(moved);
  EXPECT_EQ(moved.kind(), ValueKind::Null);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(target.kind(), ValueKind::String);
  EXPECT_EQ(target.text().data(), bytes);

  FormValue& alias = target;
  target = std::move(alias);  // self-assignment keeps the value
  EXPECT_EQ(target.text().data(), bytes);
  EXPECT_EQ(counter.count(), 1u);  // only the empty Array
}

TEST(FormValue, ArrayTakesOverItsElements) {
  FormElements elements(heap_tree_memory());
  elements.push_back(make_string("first element, a heap-held text"));
  elements.push_back(FormValue());
  elements.push_back(make_object());
  const char* const first = elements[0].text().data();
  const FormObject* const object = &elements[2].object();

  AllocationCounter counter;
  const FormValue array = make_array(std::move(elements));
  EXPECT_EQ(counter.count(), 1u);  // the FormArray itself
  ASSERT_EQ(array.array().elements.size(), 3u);
  EXPECT_EQ(array.array().elements[0].text().data(), first);
  EXPECT_EQ(array.array().elements[1].kind(), ValueKind::Null);
  EXPECT_EQ(&array.array().elements[2].object(), object);
}

// A small Object has no index and no key; each that grows an index draws
// a key of its own.
TEST(FormValue, EveryIndexedObjectTakesAFreshHashKey) {
  std::vector<std::string> keys;  // the Objects view them
  for (std::size_t i = 0; i <= small_object_entries; ++i) keys.push_back("k" + std::to_string(i));
  FormValue a = make_object();
  FormValue b = make_object();
  for (const std::string& key : keys) {
    if (&key == &keys.back()) {
      EXPECT_EQ(a.object().index, nullptr);
    }
    insert(a.object(), key, FormValue());
    insert(b.object(), key, FormValue());
  }
  ASSERT_NE(a.object().index, nullptr);
  ASSERT_NE(b.object().index, nullptr);
  const HashKey ka = a.object().index->hash_key;
  const HashKey kb = b.object().index->hash_key;
  EXPECT_FALSE(ka.k0 == kb.k0 && ka.k1 == kb.k1);
}

TEST(FormValue, ReleaseMakesNull) {
  FormValue value = make_object();
  insert(value.object(), "k", make_string("v"));
  value.reset();
  EXPECT_EQ(value.kind(), ValueKind::Null);
  value.reset();  // resetting Null is harmless
  EXPECT_EQ(value.kind(), ValueKind::Null);
}

// ---------------------------------------------------------------------------
// insert and get_or_insert

TEST(ObjectInsert, NewKeysGoAfterAllOthers) {
  FormValue value = make_object();
  FormObject& object = value.object();
  EXPECT_FALSE(insert(object, "b", make_string("1")).has_value());
  EXPECT_FALSE(insert(object, "a", make_string("2")).has_value());
  EXPECT_FALSE(insert(object, "", make_string("3")).has_value());
  EXPECT_FALSE(insert(object, "a\0"sv, make_string("4")).has_value());
  EXPECT_EQ(describe_tree(value), "{'b': '1', 'a': '2', '': '3', 'a\0': '4'}"s);
}

TEST(ObjectInsert, KnownKeyKeepsItsEntryAndHandsBackTheOldValue) {
  const std::string key(40, 'k');  // long enough that its text is on the heap
  FormValue value = make_object();
  FormObject& object = value.object();
  insert(object, "first", make_string("1"));
  insert(object, key, make_string("old value, held on the heap"));
  insert(object, "last", make_string("3"));
  const char* const stored_key = object.entries[1].key.data();
  const char* const old_text = object.entries[1].value.text().data();

  std::optional<FormValue> handed_back = insert(object, key, make_string("new"));
  ASSERT_TRUE(handed_back.has_value());
  EXPECT_EQ(handed_back->kind(), ValueKind::String);
  EXPECT_EQ(handed_back->text().data(), old_text);  // the very value, not a copy
  ASSERT_EQ(object.entries.size(), 3u);
  EXPECT_EQ(object.entries[1].key.data(), stored_key);  // the first key text stays
  EXPECT_EQ(describe_tree(value), "{'first': '1', '" + key + "': 'new', 'last': '3'}");
}

TEST(ObjectGetOrInsert, GivesTheStoredValueInPlace) {
  FormValue value = make_object();
  FormObject& object = value.object();
  FormValue& added = get_or_insert(object, "a", make_string("default"));
  EXPECT_EQ(&added, &object.entries[0].value);
  EXPECT_EQ(added.text(), "default");

  insert(object, "b", make_string("2"));
  // A known key: the default is released and the stored value is given.
  FormValue& found = get_or_insert(object, "a", make_string("ignored default"));
  EXPECT_EQ(&found, &object.entries[0].value);
  EXPECT_EQ(found.text(), "default");
  found =
      make_array(FormElements(heap_tree_memory()));  // changed in place, at its entry's position
  EXPECT_EQ(describe_tree(value), "{'a': [], 'b': '2'}");
}

// Small Objects are searched without an index, which is built when they
// grow past small_object_entries: every key is found before, at and after.
TEST(ObjectInsert, KeysAreFoundWhileTheIndexIsBuilt) {
  const std::vector<std::string> keys = {"a", "",  "a\0"s, "ab", "b", "\0"s, "A", "a ",
                                         "x", "y", "z",    "aa", "0", "00",  "1", "a\0b"s};
  ASSERT_GT(keys.size(), small_object_entries + 2);
  std::vector<std::string> texts;  // the Object views them: they outlive it
  for (std::size_t i = 0; i < keys.size(); ++i) texts.push_back(std::to_string(i));
  FormValue value = make_object();
  FormObject& object = value.object();
  for (std::size_t added = 0; added < keys.size(); ++added) {
    insert(object, keys[added], make_string(texts[added]));
    for (std::size_t i = 0; i <= added; ++i) {
      ASSERT_EQ(get_or_insert(object, keys[i], FormValue()).text(), texts[i])
          << "key " << i << " after " << added + 1;
    }
    ASSERT_EQ(object.entries.size(), added + 1);
  }
}

// Enough keys to grow the index several times; order and lookups survive.
TEST(ObjectInsert, ManyKeysKeepInsertionOrder) {
  constexpr int count = 5000;
  std::vector<std::string> numbers;  // keys and texts: the Object views them
  for (int i = 0; i < count; ++i) numbers.push_back(std::to_string(i));
  FormValue value = make_object();
  FormObject& object = value.object();
  for (int i = count - 1; i >= 0; --i) insert(object, numbers[i], make_string("x"));
  for (int i = 0; i < count; i += 7) {
    ASSERT_TRUE(insert(object, numbers[i], make_string(numbers[i])).has_value());
  }
  ASSERT_EQ(object.entries.size(), static_cast<std::size_t>(count));
  for (int position = 0; position < count; ++position) {
    const int key = count - 1 - position;
    const ObjectEntry& entry = object.entries[static_cast<std::size_t>(position)];
    ASSERT_EQ(entry.key, std::to_string(key));
    ASSERT_EQ(entry.value.text(), key % 7 == 0 ? std::to_string(key) : "x");
  }
}

// ---------------------------------------------------------------------------
// Destruction of deep trees: a recursive destructor would overflow the stack long
// before a million levels, all the more under the sanitizers.

constexpr int deep = 1'000'000;

enum class Shape { Arrays, Objects, Mixed };

// A chain `deep` containers long ending in a String, each container holding
// one child and, for Objects, a sibling String.
FormValue make_chain(Shape shape) {
  FormValue root = make_object();
  FormValue* current = &root;
  for (int level = 0; level < deep; ++level) {
    const bool array = shape == Shape::Arrays || (shape == Shape::Mixed && level % 2 == 1);
    if (current->kind() == ValueKind::Array) {
      current->array().elements.emplace_back();
      current = &current->array().elements.back();
    } else {
      insert(current->object(), "s", make_string("sibling"));
      current = &get_or_insert(current->object(), "x", FormValue());
    }
    *current = array ? make_array(FormElements(heap_tree_memory())) : make_object();
  }
  *current = make_string("bottom");
  return root;
}

class DeepRelease : public ::testing::TestWithParam<Shape> {};

TEST_P(DeepRelease, ReleasesAMillionLevelsWithoutRecursion) {
  FormValue root = make_chain(GetParam());
  root.reset();
  EXPECT_EQ(root.kind(), ValueKind::Null);

  // Assignment over a deep subtree (and destruction) take the same path.
  FormValue replaced = make_chain(GetParam());
  FormValue* second_level = &replaced.object().entries.back().value;
  *second_level = make_string("short");
  EXPECT_EQ(replaced.object().entries.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepRelease,
                         ::testing::Values(Shape::Arrays, Shape::Objects, Shape::Mixed));

}  // namespace
}  // namespace larkspur::testing
