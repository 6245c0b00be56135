// parse_key_path: one pass over the name's bytes.
#include "nested/key_path.h"

#include <cstring>

namespace larkspur {
namespace {

// The value of a non-empty run of ASCII digits that fits in 64 bits;
// leading zeros change nothing. False for any other segment.
bool read_index(std::string_view segment, std::uint64_t& value) noexcept {
  if (segment.empty()) return false;
  std::uint64_t n = 0;
  for (const char c : segment) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  value = n;
  return true;
}

// Segments are short: the first bytes are looked at here, and only a long
// stretch goes to the library's memchr.
inline std::size_t find_byte(std::string_view text, char byte, std::size_t from) noexcept {
  if (from >= text.size()) return std::string_view::npos;
  const std::size_t near = text.size() - from > 32 ? from + 32 : text.size();
  for (; from < near; ++from) {
    if (text[from] == byte) return from;
  }
  if (from >= text.size()) return std::string_view::npos;
  const void* hit = std::memchr(text.data() + from, byte, text.size() - from);
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace

KeyPath parse_key_path(std::string_view name) {
  KeyPath path;
  parse_key_path_into(name, path);
  return path;
}

void parse_key_path_into(std::string_view name, KeyPath& path) {
  path.clear();
  std::size_t open = find_byte(name, '[', 0);
  path.push_back(PathStep{StepKind::Key, 0, name.substr(0, open)});
  while (open != std::string_view::npos) {
    const std::size_t close = find_byte(name, ']', open + 1);
    if (close == std::string_view::npos) break;  // an unclosed '[' ends the path
    const std::string_view segment = name.substr(open + 1, close - open - 1);
    PathStep step;
    if (read_index(segment, step.index)) {
      step.kind = StepKind::Index;
    } else {
      step.key = segment;
    }
    path.push_back(std::move(step));
    open = find_byte(name, '[', close + 1);
  }
}

}  // namespace larkspur
