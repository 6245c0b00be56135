// Conversion in one depth-first pass with an explicit stack of the
// containers being filled, so the tree's depth never reaches the C stack.
#include "python/convert_to_python.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "nested/depth_limit.h"
#include "nested/key_path.h"
#include "python/failures.h"
#include "python/make_str.h"

namespace larkspur {
namespace {

PyRef convert_tail(const FormTail& tail) noexcept;

// A new None, str, or empty list or dict for `value`, or the whole object
// of a Tail; null on failure.
PyRef make_node(const FormValue& value) noexcept {
  switch (value.kind()) {
    case ValueKind::Tail:
      return convert_tail(value.tail());
    case ValueKind::Null:
      return PyRef::borrow(Py_None);
    case ValueKind::String:
      return make_str(value.text());
    case ValueKind::Array: {
      PyRef list(PyList_New(0));
      if (!list) fail_object_creation();
      return list;
    }
    case ValueKind::Object: {
      PyRef dict(PyDict_New());
      if (!dict) fail_object_creation();
      return dict;
    }
  }
  return PyRef();
}

// A new None or str for a value that is no container; null on failure.
inline PyRef make_leaf_node(const FormValue& value) noexcept {
  return value.kind() == ValueKind::String ? make_str(value.text()) : PyRef::borrow(Py_None);
}

// The object a Tail stands for, made from its leaf outwards: a dict of one
// item for a Key step, a list for an Index step, the object of the step
// after it last, behind as many Nones as the Index. A name's path has at
// most key_path_depth_limit steps.
[[gnu::noinline]] PyRef convert_tail(const FormTail& tail) noexcept {
  const std::string_view name = tail_name(tail);
  std::array<PathStep, key_path_depth_limit> steps;
  std::size_t count = 0;
  for (std::size_t from = tail.from;
       count != steps.size() && read_step_from(name, from, steps[count]);
       from = steps[count++].end) {
  }
  PyRef value;
  if (tail.leaf.kind() == ValueKind::Array) {
    value = PyRef(PyList_New(0));
    if (!value) return PyRef(fail_object_creation());
    for (const FormValue& element : tail.leaf.array().elements) {
      PyRef item = make_leaf_node(element);
      if (!item || PyList_Append(value.get(), item.get()) < 0) return PyRef();
    }
  } else {
    value = make_leaf_node(tail.leaf);
    if (!value) return PyRef();
  }
  while (count != 0) {
    const PathStep& step = steps[--count];
    if (step.kind == StepKind::Key) {
      PyRef dict(PyDict_New());
      if (!dict) return PyRef(fail_object_creation());
      if (!set_in_dict(dict.get(), step.key, std::move(value))) return PyRef();
      value = std::move(dict);
      continue;
    }
    PyRef list(PyList_New(0));
    if (!list) return PyRef(fail_object_creation());
    for (std::uint64_t n = 0; n < step.index; ++n) {
      if (PyList_Append(list.get(), Py_None) < 0) return PyRef();
    }
    if (PyList_Append(list.get(), value.get()) < 0) return PyRef();
    value = std::move(list);
  }
  return value;
}

// The whole object of a child that is no Array or Object; null on failure.
inline PyRef make_child_node(const FormValue& child) noexcept {
  return child.is_container() ? convert_tail(child.tail()) : make_leaf_node(child);
}

// A container whose Python object is being filled, and the position of the
// element or entry to convert next.
struct Frame {
  const FormValue* source;
  PyRef target;
  std::size_t next = 0;
};

// Converts the frame's children from `next` on, storing each as it is made,
// until one is a container: that one is left for the caller at
// `*container`, with `next` at it. False on failure.
bool fill_list(Frame& frame, const FormValue** container) noexcept {
  const FormArray& array = frame.source->array();
  const FormElements& elements = array.elements;
  for (; frame.next < elements.size(); ++frame.next) {
    // A run of filler Nulls stands before its element; the frame passes
    // that element only once, and leaves a container child after the run.
    if (frame.next == array.run_at) {
      for (std::uint64_t n = 0; n < array.run_length; ++n) {
        if (PyList_Append(frame.target.get(), Py_None) < 0) return false;
      }
    }
    const FormValue& child = elements[frame.next];
    if (child.is_container() && child.kind() != ValueKind::Tail) {
      *container = &child;
      return true;
    }
    PyRef item = make_child_node(child);
    if (!item || PyList_Append(frame.target.get(), item.get()) < 0) return false;
  }
  return true;
}

bool fill_dict(Frame& frame, const FormValue** container) noexcept {
  const ObjectEntries& entries = frame.source->object().entries;
  for (; frame.next < entries.size(); ++frame.next) {
    const ObjectEntry& entry = entries[frame.next];
    if (entry.value.is_container() && entry.value.kind() != ValueKind::Tail) {
      *container = &entry.value;
      return true;
    }
    PyRef item = make_child_node(entry.value);
    if (!item || !set_in_dict(frame.target.get(), entry.key, std::move(item))) return false;
  }
  return true;
}

// Stores a finished container as the frame's current child.
bool store_child(Frame& frame, PyRef item) noexcept {
  if (frame.source->kind() == ValueKind::Array) {
    return PyList_Append(frame.target.get(), item.get()) == 0;
  }
  return set_in_dict(frame.target.get(), frame.source->object().entries[frame.next].key,
                     std::move(item));
}

using FrameStack = std::pmr::vector<Frame>;

// Releases the partly built objects innermost first.
void unwind(FrameStack& stack) noexcept {
  while (!stack.empty()) stack.pop_back();
}

// Space for a tree this deep on the C stack; a deeper one grows the stack
// of frames on the heap.
constexpr std::size_t frames_reserved = 8;

}  // namespace

PyRef convert_to_python(const FormValue& value) {
  PyRef root = make_node(value);
  if (!root || !value.is_container() || value.kind() == ValueKind::Tail) return root;
  alignas(Frame) std::byte frames_buffer[frames_reserved * sizeof(Frame)];
  std::pmr::monotonic_buffer_resource frames_memory(frames_buffer, sizeof frames_buffer,
                                                    std::pmr::new_delete_resource());
  FrameStack stack(&frames_memory);
  stack.reserve(frames_reserved);
  stack.push_back(Frame{&value, std::move(root)});
  for (;;) {
    Frame& frame = stack.back();
    const FormValue* container = nullptr;
    const bool filled = frame.source->kind() == ValueKind::Array ? fill_list(frame, &container)
                                                                 : fill_dict(frame, &container);
    if (!filled) {
      unwind(stack);
      return PyRef();
    }
    if (container != nullptr) {
      PyRef item = make_node(*container);
      if (!item) {
        unwind(stack);
        return PyRef();
      }
      try {
        stack.push_back(Frame{container, std::move(item)});
      } catch (...) {
        unwind(stack);
        throw;
      }
      continue;
    }
    PyRef done = std::move(frame.target);
    stack.pop_back();
    if (stack.empty()) return done;
    Frame& parent = stack.back();
    if (!store_child(parent, std::move(done))) {
      unwind(stack);
      return PyRef();
    }
    ++parent.next;
  }
}

}  // namespace larkspur
