// Fuzz target for the whole interpreter-free pipeline: group_pairs, then
// build_nested_tree under the call's fill budget, then normalise_tree. Checks
// the size and depth bounds of the tree, the order of the root's keys, and
// that normalisation turned exactly the right empty Strings into Null.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "form/grouped_map.h"
#include "fuzz_check.h"
#include "nested/build_nested_tree.h"
#include "nested/depth_limit.h"
#include "nested/fill_budget.h"
#include "nested/form_value.h"
#include "nested/key_path.h"
#include "nested/normalise_tree.h"
#include "nested/tree_memory.h"
#include "seams.h"

namespace {

using larkspur::FormValue;
using larkspur::ValueKind;
using larkspur::fuzzing::is_well_formed_utf8;

struct TreeWalk {
  std::string serial;  // the tree in pre-order, kinds, lengths and bytes
  std::uint64_t nodes = 0;
  std::size_t depth = 0;  // in edges from the root
  bool has_empty_string_to_normalise = false;
};

// Walks a tree in pre-order with an explicit stack of the containers being
// read. An empty String should have become Null when every container from the
// root down to it is an Object, except that its own container may be an
// Array: `eligible` marks such places. With `as_normalised`, such Strings are
// written as Null, so the serial of the tree before normalisation predicts
// the serial after it.
class TreeWalker {
 public:
  explicit TreeWalker(bool as_normalised) : as_normalised_(as_normalised) {}

  TreeWalk walk(const FormValue& root) {
    visit(root, nullptr, false, true, 0);
    while (!open_.empty()) {
      Container& top = open_.back();
      const std::size_t size =
          top.object != nullptr ? top.object->size() : top.array->elements.size();
      if (top.next == size) {
        open_.pop_back();
        continue;
      }
      const std::size_t i = top.next++;
      const Container frame = top;  // visit() may grow the stack
      if (frame.object != nullptr) {
        const larkspur::ObjectEntry& entry = (*frame.object)[i];
        visit(entry.value, &entry.key, frame.children_eligible, frame.children_eligible,
              frame.children_depth);
      } else {
        // Runs of filler Nulls are the bulk of a large tree: take them at
        // once, the run that takes no room before elements[run_at] first.
        const larkspur::FormArray& array = *frame.array;
        const larkspur::FormElements& elements = array.elements;
        if (i == array.run_at && array.run_length != 0 && !frame.run_taken) {
          result_.nodes += array.run_length;
          if (frame.children_depth > result_.depth) result_.depth = frame.children_depth;
          result_.serial.append(array.run_length, 'N');
          open_.back().run_taken = true;
          open_.back().next = i;
          continue;
        }
        if (elements[i].kind() == ValueKind::Null) {
          std::size_t end = i + 1;
          const std::size_t stop =
              array.run_length != 0 && !frame.run_taken && array.run_at > i ? array.run_at : size;
          while (end < stop && elements[end].kind() == ValueKind::Null) ++end;
          result_.nodes += end - i;
          if (frame.children_depth > result_.depth) result_.depth = frame.children_depth;
          result_.serial.append(end - i, 'N');
          open_.back().next = end;
          continue;
        }
        visit(elements[i], nullptr, frame.children_eligible, false, frame.children_depth);
      }
    }
    return std::move(result_);
  }

 private:
  struct Container {
    const larkspur::ObjectEntries* object;
    const larkspur::FormArray* array;
    std::size_t next;
    bool run_taken;          // the Array's run of filler Nulls was walked
    bool children_eligible;  // every container above this one is an Object
    std::size_t children_depth;
  };

  void append_length(std::uint64_t length) {
    result_.serial.append(reinterpret_cast<const char*>(&length), sizeof length);
  }

  // `objects_all_the_way`: every container above `value` is an Object.
  void visit(const FormValue& value, const std::string_view* key, bool eligible,
             bool objects_all_the_way, std::size_t depth) {
    ++result_.nodes;
    if (depth > result_.depth) result_.depth = depth;
    std::string& serial = result_.serial;
    if (key != nullptr) {
      FUZZ_CHECK(is_well_formed_utf8(*key), "every key in the tree is well-formed UTF-8");
      serial.push_back('K');
      append_length(key->size());
      serial.append(*key);
    }
    switch (value.kind()) {
      case ValueKind::Null:
        serial.push_back('N');
        break;
      case ValueKind::String: {
        const std::string_view text = value.text();
        FUZZ_CHECK(is_well_formed_utf8(text), "every String in the tree is well-formed UTF-8");
        if (text.empty() && eligible) {
          result_.has_empty_string_to_normalise = true;
          if (as_normalised_) {
            serial.push_back('N');
            break;
          }
        }
        serial.push_back('S');
        append_length(text.size());
        serial.append(text);
        break;
      }
      case ValueKind::Array: {
        const larkspur::FormArray& array = value.array();
        serial.push_back('A');
        append_length(larkspur::array_length(array));
        open_.push_back(Container{nullptr, &array, 0, false, objects_all_the_way, depth + 1});
        break;
      }
      case ValueKind::Object: {
        const larkspur::ObjectEntries& entries = value.object().entries;
        serial.push_back('O');
        append_length(entries.size());
        std::unordered_set<std::string_view> keys;
        for (const larkspur::ObjectEntry& entry : entries) {
          FUZZ_CHECK(keys.insert(entry.key).second, "an Object never holds two equal keys");
        }
        open_.push_back(Container{&entries, nullptr, 0, false, objects_all_the_way, depth + 1});
        break;
      }
    }
  }

  bool as_normalised_;
  std::vector<Container> open_;
  TreeWalk result_;
};

TreeWalk walk_tree(const FormValue& root, bool as_normalised) {
  return TreeWalker(as_normalised).walk(root);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const larkspur::GroupedMap map = larkspur::group_pairs(body);

  // What the tree may hold, from the map and the key paths alone.
  std::uint64_t steps = 0;
  std::uint64_t leaf_nodes = 0;
  std::uint64_t values = 0;
  std::uint64_t fill_demand = 0;  // an upper bound on the Nulls all Index steps could append
  std::size_t longest_path = 0;
  std::vector<std::string> root_keys;
  std::unordered_set<std::string> root_keys_seen;
  std::unordered_set<std::string_view> names_seen;
  for (const larkspur::GroupedEntry& entry : larkspur::entries(map)) {
    FUZZ_CHECK(names_seen.insert(larkspur::entry_name(entry)).second,
               "the grouped map holds each name once");
    std::size_t chained = 0;
    larkspur::for_each_value(map, entry, [&chained](std::string_view) { ++chained; });
    FUZZ_CHECK(entry.value_count != 0 && chained == entry.value_count,
               "every grouped entry holds a value, and its chain holds its count");
    const larkspur::KeyPath path = larkspur::parse_key_path(larkspur::entry_name(entry));
    FUZZ_CHECK(!path.empty() && path.front().kind == larkspur::StepKind::Key,
               "every KeyPath starts with a Key");
    steps += path.size();
    values += entry.value_count;
    leaf_nodes += entry.value_count == 1 ? 1 : entry.value_count + 1;
    if (path.size() > longest_path) longest_path = path.size();
    for (const larkspur::PathStep& step : path) {
      if (step.kind == larkspur::StepKind::Index) {
        fill_demand = saturating_add(fill_demand, saturating_add(step.index, 1));
      }
    }
    const std::string first_key(path.front().key);
    if (root_keys_seen.insert(first_key).second) root_keys.push_back(first_key);
  }

  larkspur::FillBudget budget = larkspur::make_fill_budget(size);
  const std::uint64_t fill_allowed = budget.remaining;
  FUZZ_CHECK(fill_allowed == 65536 + std::uint64_t{size},
             "the fill budget is 65,536 + the body's length");
  // The arena of a call, which outlives the tree as it does there.
  larkspur::TreeArena arena(larkspur::tree_arena_bytes_per_name * map.entries.size());
  FormValue tree;
  try {
    tree = larkspur::build_nested_tree(map, budget, &arena);
  } catch (const larkspur::FillLimitExceeded&) {
    FUZZ_CHECK(
        fill_demand > fill_allowed,
        "the fill limit is only reached when the Index steps could need more Nulls than allowed");
    return 0;
  } catch (const larkspur::DepthLimitExceeded&) {
    FUZZ_CHECK(longest_path > larkspur::key_path_depth_limit,
               "the depth limit is only reached by a KeyPath of more steps");
    return 0;
  }
  FUZZ_CHECK(longest_path <= larkspur::key_path_depth_limit,
             "a KeyPath of more steps than the depth limit fails the build");
  const std::uint64_t fill_used = fill_allowed - budget.remaining;
  FUZZ_CHECK(budget.remaining <= fill_allowed, "the fill budget never grows");
  FUZZ_CHECK(tree.kind() == ValueKind::Object, "the root is an Object");

  const larkspur::ObjectEntries& top = tree.object().entries;
  FUZZ_CHECK(top.size() == root_keys.size(), "the root holds one entry per distinct first Key");
  for (std::size_t i = 0; i < top.size(); ++i) {
    FUZZ_CHECK(top[i].key == root_keys[i], "the root's keys keep the order of first appearance");
  }

  const TreeWalk before = walk_tree(tree, /*as_normalised=*/true);
  FUZZ_CHECK(before.depth <= longest_path + 1,
             "the tree is at most one level deeper than the longest KeyPath");
  FUZZ_CHECK(before.nodes <= 1 + fill_used + steps + leaf_nodes,
             "every node is the root, a filler Null, one per step, or part of a leaf");
  FUZZ_CHECK(before.nodes <=
                 65536 + std::uint64_t{size} + 1 + steps + values + larkspur::entries(map).size(),
             "the tree is no larger than the fill budget plus the steps and values");

  const FormValue normalised = larkspur::normalise_tree(std::move(tree));
  FUZZ_CHECK(normalised.kind() == ValueKind::Object, "the normalised root is an Object");
  const TreeWalk after = walk_tree(normalised, /*as_normalised=*/false);
  FUZZ_CHECK(!after.has_empty_string_to_normalise,
             "no empty String is left where every container above it is an Object "
             "(its own container may be an Array)");
  FUZZ_CHECK(after.nodes == before.nodes, "normalisation keeps every node");
  FUZZ_CHECK(after.serial == before.serial,
             "normalisation changes nothing but the empty Strings it should turn into Null");
  return 0;
}
