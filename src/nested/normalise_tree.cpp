// Normalisation with a chain of the Objects still to visit.
#include "nested/normalise_tree.h"

#include "nested/key_path.h"

namespace larkspur {
namespace {

inline void null_if_empty(FormValue& value) noexcept {
  if (value.kind() == ValueKind::String && value.text().empty()) value.reset();
}

// A Tail that an entry of a visited Object holds: the containers it stands
// for are visited as the walk would visit them were they made, through its
// Key steps; its leaf is reached when no Index step stands before the last
// step, and then an Array leaf's elements only when the last is a Key too.
void normalise_tail(FormTail& tail) noexcept {
  const std::string_view name = tail_name(tail);
  PathStep step;
  if (!read_step_from(name, tail.from, step)) return;
  for (;;) {
    PathStep next;
    if (!read_step_from(name, step.end, next)) break;
    if (step.kind == StepKind::Index) return;
    step = next;
  }
  FormValue& leaf = tail.leaf;
  if (leaf.kind() == ValueKind::String) {
    null_if_empty(leaf);
  } else if (leaf.kind() == ValueKind::Array && step.kind == StepKind::Key) {
    for (FormValue& element : leaf.array().elements) null_if_empty(element);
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
    for (ObjectEntry& entry : object->entries) {
      FormValue& value = entry.value;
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
        case ValueKind::Tail:
          normalise_tail(value.tail());
          break;
        case ValueKind::Null:
          break;
      }
    }
  }
  return result;
}

}  // namespace larkspur
