// normalise_tree: empty Strings become Null through Objects and one level
// into an Array.
#pragma once

#include "nested/form_value.h"

namespace larkspur {

// Takes the tree over and gives it back normalised: an empty String becomes
// Null exactly when every container on its way from the root is an Object,
// except that its own container may be an Array. Nothing is copied. Every
// Object's index is destroyed: the tree is only read after this.
FormValue normalise_tree(FormValue&& tree);

}  // namespace larkspur
