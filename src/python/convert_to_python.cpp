// Conversion in one depth-first pass with an explicit stack of the
// containers being filled, so the tree's depth never reaches the C stack.
#include "python/convert_to_python.h"

#include <cstddef>
#include <memory_resource>
#include <vector>

#include "python/failures.h"
#include "python/make_str.h"

namespace larkspur {
namespace {

// A new None, str, or empty list or dict for `value`; null on failure.
PyRef make_node(const FormValue& value) noexcept {
  switch (value.kind()) {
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

// A container whose Python object is being filled, and the position of the
// element or entry to convert next.
struct Frame {
  const FormValue* source;
  PyRef target;
  std::size_t next = 0;
};

// A new None or str for a value that is no container; null on failure.
inline PyRef make_leaf_node(const FormValue& value) noexcept {
  return value.kind() == ValueKind::String ? make_str(value.text()) : PyRef::borrow(Py_None);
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
  if (!root || !value.is_container()) return root;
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
