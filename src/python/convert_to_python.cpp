// Conversion in one depth-first pass with an explicit stack of the
// containers being filled, so the tree's depth never reaches the C stack.
#include "python/convert_to_python.h"

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "nested/key_path.h"
#include "python/failures.h"
#include "python/make_str.h"

namespace larkspur {
namespace {

// A new None, str, or empty list or dict for `value`, which is no Tail;
// null on failure.
PyRef make_node(const FormValue& value) noexcept {
  switch (value.kind()) {
    case ValueKind::Null:
    case ValueKind::Tail:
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

// A container whose Python object is being filled, and the position of the
// element or entry to convert next. For a Tail, `target` is the object of
// its first step and `innermost` (which `target` holds) that of its last,
// where the value is stored.
struct Frame {
  const FormValue* source;
  PyRef target;
  std::size_t next = 0;
  PyObject* innermost = nullptr;
};

// The last step of a Tail.
PathStep last_tail_step(const FormTail& tail) noexcept {
  PathStep step;
  read_tail_step(tail, tail.from, step);
  for (PathStep next; read_tail_step(tail, step.end, next);) step = next;
  return step;
}

// A new dict for a Key step, or a new list of as many Nones as an Index
// step's Index; null on failure.
PyRef make_step_object(const PathStep& step) noexcept {
  PyRef made(step.kind == StepKind::Key ? PyDict_New() : PyList_New(0));
  if (!made) return PyRef(fail_object_creation());
  if (step.kind == StepKind::Index) {
    for (std::uint64_t n = 0; n < step.index; ++n) {
      if (PyList_Append(made.get(), Py_None) < 0) return PyRef();
    }
  }
  return made;
}

// Stores `item` in the object of a step, at the step.
bool store_at_step(PyObject* object, const PathStep& step, PyRef item) noexcept {
  if (step.kind == StepKind::Key) return set_in_dict(object, step.key, std::move(item));
  return PyList_Append(object, item.get()) == 0;
}

// The frame of a Tail: the objects of its steps, each but the last holding
// the next (form_value.h). False on failure.
bool start_tail_frame(Frame& frame) noexcept {
  const FormTail& tail = frame.source->tail();
  PathStep step;
  if (!read_tail_step(tail, tail.from, step)) {
    raise_internal_failure("a Tail without steps");
    return false;
  }
  frame.target = make_step_object(step);
  if (!frame.target) return false;
  PyObject* innermost = frame.target.get();
  for (PathStep next; read_tail_step(tail, step.end, next); step = next) {
    PyRef made = make_step_object(next);
    if (!made) return false;
    PyObject* const held = made.get();  // `innermost` keeps it
    if (!store_at_step(innermost, step, std::move(made))) return false;
    innermost = held;
  }
  frame.innermost = innermost;
  return true;
}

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
    if (child.is_container()) {
      *container = &child;
      return true;
    }
    PyRef item = make_leaf_node(child);
    if (!item || PyList_Append(frame.target.get(), item.get()) < 0) return false;
  }
  return true;
}

bool fill_dict(Frame& frame, const FormValue** container) noexcept {
  const ObjectEntries& entries = frame.source->object().entries;
  for (; frame.next < entries.size(); ++frame.next) {
    const ObjectEntry& entry = entries[frame.next];
    if (entry.value.is_container()) {
      *container = &entry.value;
      return true;
    }
    PyRef item = make_leaf_node(entry.value);
    if (!item || !set_in_dict(frame.target.get(), entry.key, std::move(item))) return false;
  }
  return true;
}

// A Tail's one child is its value.
bool fill_tail(Frame& frame, const FormValue** container) noexcept {
  if (frame.next != 0) return true;
  const FormValue& value = frame.source->tail().value;
  if (value.is_container()) {
    *container = &value;
    return true;
  }
  PyRef item = make_leaf_node(value);
  frame.next = 1;
  return item &&
         store_at_step(frame.innermost, last_tail_step(frame.source->tail()), std::move(item));
}

// Stores a finished container as the frame's current child.
bool store_child(Frame& frame, PyRef item) noexcept {
  const ValueKind kind = frame.source->kind();
  if (kind == ValueKind::Array) return PyList_Append(frame.target.get(), item.get()) == 0;
  if (kind == ValueKind::Object) {
    return set_in_dict(frame.target.get(), frame.source->object().entries[frame.next].key,
                       std::move(item));
  }
  return store_at_step(frame.innermost, last_tail_step(frame.source->tail()), std::move(item));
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
  // The root is an Object; Tails stand only below it.
  Frame root{&value, PyRef()};
  root.target = make_node(value);
  if (!root.target || !value.is_container()) return std::move(root.target);
  alignas(Frame) std::byte frames_buffer[frames_reserved * sizeof(Frame)];
  std::pmr::monotonic_buffer_resource frames_memory(frames_buffer, sizeof frames_buffer,
                                                    std::pmr::new_delete_resource());
  FrameStack stack(&frames_memory);
  stack.reserve(frames_reserved);
  stack.push_back(std::move(root));
  for (;;) {
    Frame& frame = stack.back();
    const FormValue* container = nullptr;
    const ValueKind kind = frame.source->kind();
    const bool filled = kind == ValueKind::Array    ? fill_list(frame, &container)
                        : kind == ValueKind::Object ? fill_dict(frame, &container)
                                                    : fill_tail(frame, &container);
    if (!filled) {
      unwind(stack);
      return PyRef();
    }
    if (container != nullptr) {
      Frame child{container, PyRef()};
      const bool started = container->kind() == ValueKind::Tail
                               ? start_tail_frame(child)
                               : static_cast<bool>(child.target = make_node(*container));
      if (!started) {
        unwind(stack);
        return PyRef();
      }
      try {
        stack.push_back(std::move(child));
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
