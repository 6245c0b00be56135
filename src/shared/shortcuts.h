// The build switch of the speed shortcuts. A shortcut skips part of the
// general path where the input allows it and gives the same result; each
// lives in one file that states its rule:
//   form/name_resume.h         a name that starts like the one before it up
//                              to an escape is decoded only after that
//   form/form_pair_reader.cpp  a name that repeats the one before it is not
//                              scanned again
//   form/grouped_map.cpp       a pair under the name of the pair before it
//                              is filed without hashing the name
//   nested/form_value.h        an Index far past an Array's end leaves its
//                              filler Nulls as a run that takes no memory
//                              until the Python list is made
//   nested/form_value.h        the steps of a name that no other name
//                              parts from are left unmade, as one Tail
//   nested/path_resume.h       a name that starts with the first steps of
//                              the name placed before it resumes its path
//                              and its placement after them
//   python/flat_form.h         a form whose names hold no '[' gets its
//                              `nested` dict without a tree
// Built with LARKSPUR_NO_SHORTCUTS defined (CMake: -DLARKSPUR_SHORTCUTS=OFF,
// `make test-general`), every one of them is off, so that the general path
// is built and tested alone.
#pragma once

namespace larkspur {

#if defined(LARKSPUR_NO_SHORTCUTS)
inline constexpr bool shortcuts_enabled = false;
#else
inline constexpr bool shortcuts_enabled = true;
#endif

}  // namespace larkspur
