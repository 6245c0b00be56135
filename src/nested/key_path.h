// KeyPath: a bracketed field name read as a sequence of Key and Index steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace larkspur {

enum class StepKind : std::uint8_t { Key, Index };

struct PathStep {
  StepKind kind = StepKind::Key;
  std::uint64_t index = 0;  // for an Index
  std::string_view key;     // for a Key: verbatim text of the name, possibly empty
};

// Never empty; the first step is always a Key; an Index only from the second
// step on; at most one step more than the name has ']' characters.
using KeyPath = std::vector<PathStep>;

// Reads `name` as name[seg][seg]...; the Keys are views of `name`: the text before the first '[' is the
// first Key; each '[' up to the next ']' gives a segment, which is an Index
// when it is a non-empty run of ASCII digits whose value fits in 64 bits,
// and a Key otherwise. Text between segments is skipped and an unclosed '['
// ends the path. Rejects nothing.
KeyPath parse_key_path(std::string_view name);

// The same, into `path`, whose old steps are dropped and whose storage is
// reused: the nested build reads one name after another into one path.
void parse_key_path_into(std::string_view name, KeyPath& path);

}  // namespace larkspur
