// Normalisation with an explicit stack of the Objects still to visit.
#include "nested/normalise_tree.h"

#include <vector>

namespace larkspur {
namespace {

inline void null_if_empty(FormValue& value) noexcept {
  if (value.kind() == ValueKind::String && value.text().empty()) value.release();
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
  // only Objects are descended into.
  std::vector<FormObject*> pending{&result.object()};
  while (!pending.empty()) {
    FormObject* object = pending.back();
    pending.pop_back();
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
          pending.push_back(&value.object());
          break;
        case ValueKind::Null:
          break;
      }
    }
  }
  return result;
}

}  // namespace larkspur
