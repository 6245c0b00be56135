// KeyPath: a bracketed field name read as a sequence of Key and Index steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace larkspur {

enum class StepKind : std::uint8_t { Key, Index };

struct PathStep {
  StepKind kind = StepKind::Key;
  // How many bytes of the name decide the step and those before it: up to
  // its ']', or for the first Key up to the '[' after it (past the name's
  // end when there is none, and then of no use). Names are shorter than
  // 4 GiB, as the grouped map holds them.
  std::uint32_t end = 0;
  std::uint64_t index = 0;  // for an Index
  std::string_view key;     // for a Key: verbatim text of the name, possibly empty
};

// Never empty; the first step is always a Key; an Index only from the second
// step on; at most one step more than the name has ']' characters.
using KeyPath = std::vector<PathStep>;

// Reads `name` as name[seg][seg]... into `path`, whose old steps are
// dropped and whose storage is reused (the nested build reads one name
// after another into one path). The Keys are views of `name`: the text
// before the first '[' is the first Key; each '[' up to the next ']' gives
// a segment, which is an Index when it is a non-empty run of ASCII digits
// whose value fits in 64 bits, and a Key otherwise. Text between segments
// is skipped and an unclosed '[' ends the path. Rejects nothing.
void parse_key_path_into(std::string_view name, KeyPath& path);

// The same, for a name whose first `shared` steps `path` holds already:
// those of another name that has the same deciding bytes (see
// path_resume.h). The steps after them are dropped, and the rest of `name`
// read, up to `most_steps` steps in all: a reader that refuses longer paths
// sees one step too many and never reads (or holds) the rest of a long name.
void parse_key_path_after(std::string_view name, std::size_t shared, KeyPath& path,
                          std::size_t most_steps = SIZE_MAX);

// Where the steps of `name` after its first `steps` (at least one) are read
// from: the byte after the first Key, or after the ']' of a segment.
inline std::size_t steps_read_from(const KeyPath& path, std::size_t steps) noexcept {
  return steps == 1 ? path[0].end - 1 : path[steps - 1].end;
}

// Reads into `step` the step of the first segment of `name` that opens at
// byte `from` or after it: the step after the first `steps` of the name's
// path when `from` is steps_read_from(path, steps), and the step after
// `step` when `from` is its end. False when the path has no more steps.
bool read_step_from(std::string_view name, std::size_t from, PathStep& step) noexcept;

// Whether `name` holds a '[': without one it reads as the single step
// Key(name).
bool holds_open_bracket(std::string_view name) noexcept;

}  // namespace larkspur
