// The bound on the depth of a key path: how many steps one name may have.
#pragma once

#include <cstddef>
#include <exception>

namespace larkspur {

// A name whose key path holds more steps fails the whole call: no form needs
// more, and a result this shallow stays within what Python's own recursive
// tools (json, copy, pickle, repr, ==) handle under their default limit.
inline constexpr std::size_t key_path_depth_limit = 64;

// Thrown by the nested build, before anything of the name is placed; the
// call fails with MemoryError after destroying what it built. Like
// FillLimitExceeded it is no std::bad_alloc, so the catch site tells them
// apart by type.
struct DepthLimitExceeded : std::exception {
  const char* what() const noexcept override { return "key path exceeds the depth limit"; }
};

}  // namespace larkspur
