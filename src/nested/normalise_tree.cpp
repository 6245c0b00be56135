// Normalisation with a chain of the Objects still to visit.
#include "nested/normalise_tree.h"

#include "nested/key_path.h"

namespace larkspur {
namespace {

inline void null_if_empty(FormValue& value) noexcept {
  if (value.kind() == ValueKind::String && value.text().empty()) value.reset();
}

// What stands for a Tail's value, once it is not a Tail, or null when the
// walk would not reach it: a Tail that an entry of a visited Object holds
// stands for containers that are visited through its Key steps, so that
// its value is an entry of a visited Object when all its steps are Keys,
// and an element of an Array there when only the last is an Index; an
// empty String in that Array is made Null here.
FormValue* value_reached_through(FormTail* tail) noexcept {
  for (;;) {
    PathStep step;
    if (!read_tail_step(*tail, tail->from, step)) return nullptr;
    for (PathStep next; read_tail_step(*tail, step.end, next); step = next) {
      if (step.kind == StepKind::Index) return nullptr;
    }
    FormValue& value = tail->value;
    if (step.kind == StepKind::Index) {
      null_if_empty(value);
      return nullptr;
    }
    if (value.kind() != ValueKind::Tail) return &value;
    tail = &value.tail();
  }
}

}  // namespace

FormValue normalise_tree(FormValue&& tree) {
  FormValue result = std::move(tree);
  null_if_empty(result);
  if (result.kind() == ValueKind::Array) {
    for (FormValue& element : result.array().elements) null_if_empty(element);
    return result;
  }
  if (result.kind() != ValueKind::Object) return result;
  // The tree is changed in place: entries keep their keys and order, and
  // only Objects are descended into. The Objects still to visit are chained
  // through their links, as destroying a tree chains them, so the walk allocates
  // nothing.
  FormObject* pending = &result.object();
  pending->next_pending = nullptr;
  while (pending != nullptr) {
    FormObject* const object = pending;
    pending = static_cast<FormObject*>(object->next_pending);
    object->next_pending = nullptr;
    // Nothing looks a key up in a finished tree: the index would only hold
    // memory while the tree is converted. The Object stays whole without
    // it, and searches its keys one by one should one be looked up.
    object->release_index();
    for (ObjectEntry& entry : object->entries) {
      FormValue* reached = &entry.value;
      if (reached->kind() == ValueKind::Tail) {
        reached = value_reached_through(&reached->tail());
        if (reached == nullptr) continue;
      }
      FormValue& value = *reached;
      switch (value.kind()) {
        case ValueKind::String:
          null_if_empty(value);
          break;
        case ValueKind::Array:
          for (FormValue& element : value.array().elements) null_if_empty(element);
          break;
        case ValueKind::Object:
          value.object().next_pending = pending;
          pending = &value.object();
          break;
        case ValueKind::Tail:  // not reached: Tails are passed above
        case ValueKind::Null:
          break;
      }
    }
  }
  return result;
}

}  // namespace larkspur
