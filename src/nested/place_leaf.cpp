// Placement: one loop over the path's steps, no recursion.
#include "nested/place_leaf.h"

#include <algorithm>
#include <cstddef>

#include "shared/shortcuts.h"

namespace larkspur {
namespace {

// A node that is not yet the container a step needs is replaced by a new
// one, made from the tree's memory.
FormArray& as_array(FormValue& node, std::pmr::memory_resource* memory) {
  if (node.kind() != ValueKind::Array) node = make_array(FormElements(memory));
  return node.array();
}

FormObject& as_object(FormValue& node, std::pmr::memory_resource* memory) {
  if (node.kind() != ValueKind::Object) node = make_object(memory);
  return node.object();
}

// Gives the run of filler Nulls its places: the elements behind it move up.
// A failed allocation leaves the Array as it was.
void fill_run(FormArray& array) {
  FormElements& elements = array.elements;
  const std::size_t size = elements.size();
  elements.resize(size + static_cast<std::size_t>(array.run_length));
  std::move_backward(elements.begin() + static_cast<std::ptrdiff_t>(array.run_at),
                     elements.begin() + static_cast<std::ptrdiff_t>(size), elements.end());
  array.run_length = 0;
}

// The element at `index`, after appending Nulls so that it exists.
FormValue& element_at(FormArray& array, std::uint64_t index, FillBudget& budget) {
  FormElements& elements = array.elements;
  const std::uint64_t size = elements.size();
  const std::uint64_t run = array.run_length;
  if (run == 0) {
    if (index < size) return elements[index];
  } else if (index < array.run_at) {
    return elements[index];
  } else if (index - array.run_at < run) {
    fill_run(array);
    return elements[index];
  } else if (index - run < size) {
    return elements[index - run];
  }
  const std::uint64_t length = size + run;
  // index - length + 1 Nulls are needed; compared without forming index + 1,
  // which overflows at the largest Index.
  // An Index no vector can reach fails the same way, whatever the budget:
  // resize would throw std::length_error, and on a 32-bit size_t the cast
  // below would cut the index.
  if (index - length >= budget.remaining || index >= elements.max_size()) {
    throw FillLimitExceeded();
  }
  budget.remaining -= index - length + 1;
  // Shortcut (form_value.h): a far Index leaves its filler Nulls as a run.
  if (shortcuts_enabled && run == 0 && index - length >= filler_run_least) {
    elements.emplace_back();
    array.run_at = static_cast<std::size_t>(size);
    array.run_length = index - length;
    return elements.back();
  }
  elements.resize(static_cast<std::size_t>(index - run) + 1);
  return elements.back();
}

// Draws from `budget` the Nulls that the Index steps of `path` from the
// i-th on fill when each meets a fresh Array, as element_at would.
void draw_fresh_steps(const KeyPath& path, std::size_t i, FillBudget& budget) {
  for (; i < path.size(); ++i) {
    const PathStep& step = path[i];
    if (step.kind != StepKind::Index) continue;
    if (step.index >= budget.remaining || step.index >= FormElements().max_size()) {
      throw FillLimitExceeded();
    }
    budget.remaining -= step.index + 1;
  }
}

// Makes `node` the container of `step`, made from `memory` (an Object of
// room for one entry when `single`), and gives its child at the step.
FormValue& make_step_container(FormValue& node, const PathStep& step, bool single,
                               std::pmr::memory_resource* memory) {
  if (step.kind == StepKind::Key) {
    FormValue object = make_object(memory);
    if (single) reserve_entries(object.object(), 1);
    FormValue& child = get_or_insert(object.object(), step.key, FormValue());
    node = std::move(object);  // the entries stay where they are
    return child;
  }
  FormElements elements(memory);
  const bool run = step.index >= filler_run_least;
  elements.resize(run ? 1 : static_cast<std::size_t>(step.index) + 1);
  node = make_array(std::move(elements));
  node.array().run_length = run ? step.index : 0;
  return node.array().elements.back();
}

inline bool same_step(const PathStep& a, const PathStep& b) noexcept {
  return a.kind == b.kind &&
         (a.kind == StepKind::Index ? a.index == b.index : texts_equal(a.key, b.key));
}

// A cut keeps the steps before it as a Tail when there are this many, and
// makes them otherwise: a short run costs less made than read again by
// every walk through it.
constexpr std::size_t tail_least_kept = 4;

// The walk of `path` at its i-th step has reached a Tail (form_value.h). Returns how many of the
// Tail's steps the walk goes through: all of them, when they are steps i, i + 1, ... of `path` and
// the path goes on after them, and the walk goes on from the Tail's value; or the first steps, when
// they are steps of `path` and the Tail is cut after them (kept as a Tail of those steps, whose
// value is the container of the next); or none, when the Tail is cut before its first step or made
// into containers up to the cut, or when its first step needs the other kind of container than step
// i, and then it is left for the walk to replace. At a cut, the steps after the Tail's next step
// stay a Tail with the value. The Tail's Nulls were drawn when it was stored.
std::size_t meet_tail(FormValue& node, const KeyPath& path, std::size_t i) {
  FormTail& tail = node.tail();
  std::pmr::memory_resource* const memory = tail.memory;
  const std::string_view name = tail_name(tail);
  const std::size_t most = path.size() - 1 - i;  // steps the walk may go through
  PathStep step;
  if (!read_tail_step(tail, tail.from, step) || step.kind != path[i].kind) return 0;
  // The steps the Tail shares with the path, as far as the walk may go;
  // `step` is the first of the Tail's steps after them, if any.
  std::size_t shared = 0;
  std::uint32_t shared_end = tail.from;
  bool more = true;
  while (shared < most && same_step(step, path[i + shared])) {
    ++shared;
    shared_end = step.end;
    more = read_tail_step(tail, step.end, step);
    if (!more) return shared;  // through all of them
  }
  // Cut before `step`: the container of `step` holds the steps after it,
  // with the value.
  PathStep next;
  FormValue rest = read_tail_step(tail, step.end, next)
                       ? make_tail(memory, name, step.end, tail.to, std::move(tail.value))
                       : std::move(tail.value);
  if (shared >= tail_least_kept) {
    FormValue& child = make_step_container(tail.value, step, false, memory);
    child = std::move(rest);
    tail.to = shared_end;
    return shared;
  }
  // Made up to the cut: one container a shared step, each holding the next.
  const std::uint32_t from = tail.from;
  FormValue* slot = &node;
  PathStep made;
  for (std::uint32_t at = from; read_step_from(name, at, made) && made.end <= shared_end;
       at = made.end) {
    slot = &make_step_container(*slot, made, true, memory);
  }
  FormValue& child = make_step_container(*slot, step, false, memory);
  child = std::move(rest);
  return 0;
}

// A Tail is stored where this many steps or more are left to walk from a
// fresh node.
constexpr std::size_t tail_least_steps = 2;

inline bool is_array_or_object(const FormValue& node) noexcept {
  static_assert(static_cast<int>(ValueKind::Object) == static_cast<int>(ValueKind::Array) + 1);
  return static_cast<unsigned>(node.kind()) - static_cast<unsigned>(ValueKind::Array) < 2;
}

// The steps of `path` from the i-th on, from `current`; `reached(node)` is
// told of each node reached short of the last step, up to the first Tail
// the walk goes through (whose steps have no nodes). With `name`, the name
// the path was read from, a fresh node with steps left to walk takes a
// Tail of them (form_value.h).
template <typename Reached>
void walk_from(FormValue* current, const KeyPath& path, std::size_t i, FormValue&& leaf,
               FillBudget& budget, std::pmr::memory_resource* memory, const Reached& reached,
               std::string_view name = std::string_view()) {
  const std::size_t last = path.size() - 1;
  bool tracked = true;
  for (;;) {
    // Most nodes a walk reaches are an Array or an Object already.
    if (shortcuts_enabled && name.data() != nullptr && !is_array_or_object(*current)) {
      if (current->kind() == ValueKind::Tail) {
        const std::size_t through = meet_tail(*current, path, i);
        if (through != 0) {
          tracked = false;
          current = &current->tail().value;
          i += through;
          continue;
        }
      } else if (i != 0 && path.size() - i >= tail_least_steps) {
        draw_fresh_steps(path, i, budget);
        *current = make_tail(memory, name, steps_read_from(path, i), name.size(), std::move(leaf));
        return;
      }
    }
    const PathStep& step = path[i];
    if (step.kind == StepKind::Index) {
      FormValue& element = element_at(as_array(*current, memory), step.index, budget);
      if (i == last) {
        element = std::move(leaf);
        return;
      }
      current = &element;
    } else {
      FormObject& object = as_object(*current, memory);
      if (i == last) {
        // The value handed back, if any, is released here.
        insert(object, step.key, std::move(leaf));
        return;
      }
      current = &get_or_insert(object, step.key, FormValue());
    }
    if (tracked) reached(current);
    ++i;
  }
}

inline std::pmr::memory_resource* tree_memory_of(FormValue& node) noexcept {
  return node.is_container() ? memory_of(node) : heap_tree_memory();
}

}  // namespace

void place_leaf(FormValue& node, const KeyPath& path, FormValue leaf, FillBudget& budget) {
  walk_from(&node, path, 0, std::move(leaf), budget, tree_memory_of(node), [](FormValue*) {});
}

void place_leaf_after(FormValue& node, std::string_view name, const KeyPath& path,
                      std::size_t shared, FormValue leaf, FillBudget& budget,
                      PlacementTrail& trail) {
  trail.count = shared;
  walk_from(
      shared == 0 ? &node : trail.nodes[shared - 1], path, shared, std::move(leaf), budget,
      tree_memory_of(node),
      [&trail](FormValue* reached) {
        if (trail.count != trail_nodes) trail.nodes[trail.count++] = reached;
      },
      name);
}

}  // namespace larkspur
