// The key-path shortcut of the nested build: a name resumes the path of
// the name placed before it.
#pragma once

#include <cstddef>
#include <string_view>

#include "nested/fill_budget.h"
#include "nested/form_value.h"
#include "nested/key_path.h"
#include "nested/place_leaf.h"

namespace larkspur {

// The rule: the first steps of a KeyPath depend only on the bytes of the
// name up to each step's end (PathStep::end). A name whose bytes up to
// there are those of the name placed before it has the same first steps,
// and from the same root they lead to the same nodes, which the trail of
// that placement holds: the name is read and walked only after them. The
// tree is the one that reading the whole path and walking it from the root
// makes.
struct PathResume {
  std::string_view last_name;  // the name placed before, if any
  PlacementTrail trail;        // the nodes its steps reached
  // The root's entries when the trail was made. Capacity reserved in the root
  // moves every node of the trail, which is then of no use.
  const ObjectEntry* root_entries = nullptr;
};

// How many first steps of `name` resume: those it shares with the name
// placed before, whose path `path` still holds, while their nodes are at
// hand. 0 when none do; parse_key_path_after then reads the rest.
std::size_t steps_to_resume(const FormValue& root, std::string_view name, const KeyPath& path,
                            const PathResume& resume) noexcept;

// Places `leaf` along `path`, the path of `name` read after its first
// `shared` steps (steps_to_resume), from `root`, an Object: the tree
// place_leaf makes, walked only after those steps. Fails with
// std::bad_alloc or FillLimitExceeded; the resume is then of no use.
void place_resuming(FormValue& root, std::string_view name, const KeyPath& path, std::size_t shared,
                    FormValue leaf, FillBudget& budget, PathResume& resume);

// How many of the first `at_most` steps of `path`, read from `last_name`,
// `name` has as well: those whose deciding bytes the two names share.
std::size_t steps_in_common(const KeyPath& path, std::string_view last_name, std::string_view name,
                            std::size_t at_most) noexcept;

}  // namespace larkspur
