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

// Whether `name` holds a '[': without one it reads as the single step
// Key(name).
bool holds_open_bracket(std::string_view name) noexcept;

}  // namespace larkspur
