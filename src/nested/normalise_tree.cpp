// Normalisation with a chain of the Objects still to visit.
#include "nested/normalise_tree.h"

namespace larkspur {
namespace {

inline void null_if_empty(FormValue& value) noexcept {
  if (value.kind() == ValueKind::String && value.text().empty()) value.reset();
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
    reset_text_index(object->index);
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
        case ValueKind::Null:
          break;
      }
    }
  }
  return result;
}

}  // namespace larkspur
