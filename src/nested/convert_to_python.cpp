// Conversion in one depth-first pass with an explicit stack of the
// containers being filled, so the tree's depth never reaches the C stack.
#include "nested/convert_to_python.h"

#include <vector>

#include "lib.h"

namespace larkspur {
namespace {

// A new str, or null after fail_object_creation.
PyRef make_str(std::string_view text) noexcept {
  PyRef str(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!str) fail_object_creation();
  return str;
}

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

std::size_t child_count(const FormValue& container) noexcept {
  return container.kind() == ValueKind::Array ? container.array().elements.size()
                                              : container.object().entries.size();
}

const FormValue& child_at(const FormValue& container, std::size_t i) noexcept {
  return container.kind() == ValueKind::Array ? container.array().elements[i]
                                              : container.object().entries[i].value;
}

// Stores the converted `item` as the frame's current child: appended to a
// list, or set in a dict under a key made only now, after its value.
// Our references to the item and the key go whether or not the store worked.
bool store_child(Frame& frame, PyRef item) noexcept {
  if (frame.source->kind() == ValueKind::Array) {
    return PyList_Append(frame.target.get(), item.get()) == 0;
  }
  PyRef key = make_str(frame.source->object().entries[frame.next].key);
  if (!key) return false;
  const int stored = PyDict_SetItem(frame.target.get(), key.get(), item.get());
  item.reset();
  return stored == 0;
}

// Releases the partly built objects innermost first.
void unwind(std::vector<Frame>& stack) noexcept {
  while (!stack.empty()) stack.pop_back();
}

}  // namespace

PyRef convert_to_python(const FormValue& value) {
  PyRef root = make_node(value);
  if (!root || !value.is_container()) return root;
  std::vector<Frame> stack;
  stack.push_back(Frame{&value, std::move(root)});
  for (;;) {
    Frame& frame = stack.back();
    if (frame.next == child_count(*frame.source)) {
      PyRef done = std::move(frame.target);
      stack.pop_back();
      if (stack.empty()) return done;
      Frame& parent = stack.back();
      if (!store_child(parent, std::move(done))) {
        unwind(stack);
        return PyRef();
      }
      ++parent.next;
      continue;
    }
    const FormValue& child = child_at(*frame.source, frame.next);
    PyRef item = make_node(child);
    if (!item) {
      unwind(stack);
      return PyRef();
    }
    if (child.is_container()) {
      try {
        stack.push_back(Frame{&child, std::move(item)});
      } catch (...) {
        unwind(stack);
        throw;
      }
      continue;
    }
    if (!store_child(frame, std::move(item))) {
      unwind(stack);
      return PyRef();
    }
    ++frame.next;
  }
}

}  // namespace larkspur
