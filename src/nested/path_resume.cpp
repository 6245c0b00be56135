// place_resuming: the key-path shortcut, and how far two names share steps.
#include "nested/path_resume.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "shared/bit_scan.h"
#include "shared/text_index.h"

namespace larkspur {

std::size_t steps_to_resume(const FormValue& root, std::string_view name, const KeyPath& path,
                            const PathResume& resume) noexcept {
  if (resume.trail.count == 0 || resume.root_entries != root.object().entries.data()) return 0;
  return steps_in_common(path, resume.last_name, name, resume.trail.count);
}

void place_resuming(FormValue& root, std::string_view name, const KeyPath& path, std::size_t shared,
                    FormValue leaf, FillBudget& budget, PathResume& resume) {
  if (shared != 0 && shared == path.size()) --shared;  // the last step stores the leaf
  resume.last_name = name;
  place_leaf_after(root, name, path, shared, std::move(leaf), budget, resume.trail);
  resume.root_entries = root.object().entries.data();
}

std::size_t steps_in_common(const KeyPath& path, std::string_view last_name, std::string_view name,
                            std::size_t at_most) noexcept {
  if (at_most == 0) return 0;
  // Most often a name shares all of them: the next field of the same row.
  const std::size_t deciding = path[at_most - 1].end;
  if (deciding <= name.size() && texts_equal(std::string_view(last_name.data(), deciding),
                                             std::string_view(name.data(), deciding))) {
    return at_most;
  }
  // The length of the names' common start, eight bytes at a time; the
  // last eight of the shorter length are read again, over bytes known to
  // be the same.
  const std::size_t size = std::min(last_name.size(), name.size());
  const char* const a = last_name.data();
  const char* const b = name.data();
  std::size_t same = 0;
  if (size < 8) {
    while (same != size && a[same] == b[same]) ++same;
  } else {
    for (;;) {
      const std::size_t at = size - same < 8 ? size - 8 : same;
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a + at, sizeof x);
      std::memcpy(&y, b + at, sizeof y);
      if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        same = at + lowest_set_bit(x ^ y) / 8;
#else
        same = at;
        while (a[same] == b[same]) ++same;
#endif
        break;
      }
      same = at + 8;
      if (same == size) break;
    }
  }
  std::size_t steps = 0;
  while (steps != at_most && path[steps].end <= same) ++steps;
  return steps;
}

}  // namespace larkspur
