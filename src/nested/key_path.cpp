// parse_key_path: one pass over the name's bytes.
#include "nested/key_path.h"

#include <cstdint>
#include <cstring>

#include "shared/bit_scan.h"

namespace larkspur {
namespace {

// The value of a non-empty run of ASCII digits that fits in 64 bits;
// leading zeros change nothing. False for any other segment.
bool read_index(const char* begin, const char* end, std::uint64_t& value) noexcept {
  if (begin == end) return false;
  std::uint64_t n = 0;
  // Nineteen digits never overflow; only a longer run needs the check.
  const bool may_overflow = end - begin > 19;
  for (const char* p = begin; p != end; ++p) {
    const auto digit = static_cast<std::uint64_t>(static_cast<unsigned char>(*p) - '0');
    if (digit > 9) return false;
    if (may_overflow && n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  value = n;
  return true;
}

// The first `byte` in [p, end), or `end`. Segments are short: they are
// looked at eight bytes at a time while eight are left (on a little-endian
// processor: the first byte of a word that equals `byte` is found exactly,
// and bytes after it may be flagged wrongly, which does not matter), then a
// byte at a time; only a long stretch goes to the library's memchr.
inline const char* find_byte(const char* p, const char* end, char byte) noexcept {
  if (end - p > 32) {
    const void* hit = std::memchr(p, byte, static_cast<std::size_t>(end - p));
    return hit == nullptr ? end : static_cast<const char*>(hit);
  }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  const std::uint64_t pattern = ones * static_cast<unsigned char>(byte);
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    word ^= pattern;
    const std::uint64_t hits = (word - ones) & ~word & highs;
    if (hits != 0) return p + lowest_set_bit(hits) / 8;
    p += 8;
  }
#endif
  while (p != end && *p != byte) ++p;
  return p;
}

inline std::string_view between(const char* begin, const char* end) noexcept {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// Reads into `step`, a PathStep as made, the step of the segment that opens
// at `open` (a '[' of the name from `begin` to `end`): the byte after its
// ']', or null when the segment is not closed.
[[gnu::always_inline]] inline const char* read_segment(const char* begin, const char* open,
                                                       const char* end, PathStep& step) noexcept {
  const char* const segment = open + 1;
  // Most segments are all digits or hold none: the digits at the start
  // are read on the way to the ']', and only a segment that has other
  // bytes is searched on for it.
  const char* close = segment;
  std::uint64_t n = 0;
  while (close != end) {
    const auto digit = static_cast<std::uint64_t>(static_cast<unsigned char>(*close) - '0');
    if (digit > 9) break;
    n = n * 10 + digit;
    ++close;
  }
  if (close != end && *close == ']' && close != segment &&
      (close - segment <= 19 || read_index(segment, close, n))) {
    step.kind = StepKind::Index;
    step.index = n;
  } else {
    close = find_byte(close, end, ']');
    if (close == end) return nullptr;
    step.key = between(segment, close);
  }
  const char* const next = close + 1;
  step.end = static_cast<std::uint32_t>(next - begin);
  return next;
}

}  // namespace

void parse_key_path_into(std::string_view name, KeyPath& path) {
  parse_key_path_after(name, 0, path);
}

void parse_key_path_after(std::string_view name, std::size_t shared, KeyPath& path,
                          std::size_t most_steps) {
  const char* const begin = name.data();
  const char* const end = begin + name.size();
  const char* open;
  if (shared == 0) {
    path.clear();
    open = find_byte(begin, end, '[');
    path.push_back(PathStep{StepKind::Key, static_cast<std::uint32_t>(open - begin + 1), 0,
                            between(begin, open)});
  } else {
    path.resize(shared);
    // After the first Key comes its '['; after a segment, anything up to
    // the next '['.
    const char* const after = begin + path.back().end;
    open = shared == 1                     ? after - 1
           : after != end && *after == '[' ? after
                                           : find_byte(after, end, '[');
  }
  while (open != end) {
    PathStep step;
    const char* const next = read_segment(begin, open, end, step);
    if (next == nullptr) break;  // an unclosed '[' ends the path
    path.push_back(step);
    if (path.size() == most_steps) break;
    open = next != end && *next == '[' ? next : find_byte(next, end, '[');
  }
}

bool read_step_from(std::string_view name, std::size_t from, PathStep& step) noexcept {
  const char* const begin = name.data();
  const char* const end = begin + name.size();
  const char* const open = find_byte(begin + from, end, '[');
  step = PathStep();
  return open != end && read_segment(begin, open, end, step) != nullptr;
}

bool holds_open_bracket(std::string_view name) noexcept {
  const char* const end = name.data() + name.size();
  return find_byte(name.data(), end, '[') != end;
}

}  // namespace larkspur
