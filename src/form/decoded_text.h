// A decoded name or value: a view of the body when decoding changed nothing,
// otherwise a buffer of its own.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace larkspur {

struct DecodedText {
  // When `is_owned` is false the bytes are `view`, which points into the body;
  // when true they are `owned`, and `view` is unused.
  std::string_view view;
  std::string owned;
  bool is_owned = false;
};

inline std::string_view text_bytes(const DecodedText& text) noexcept {
  return text.is_owned ? std::string_view(text.owned) : text.view;
}

// Takes ownership of the bytes at the lowest cost: a view is copied once,
// an owned buffer is moved.
inline std::string take_text(DecodedText&& text) {
  if (text.is_owned) return std::move(text.owned);
  return std::string(text.view);
}

}  // namespace larkspur
