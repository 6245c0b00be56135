// A decoded name or value: a view of the body when decoding changed nothing,
// otherwise a view of the bytes that decoding wrote into the call's store.
#pragma once

#include <string_view>

namespace larkspur {

struct DecodedText {
  std::string_view view;
  bool is_stored = false;  // whether `view` lies in the TextStore, not in the body
};

inline std::string_view text_bytes(const DecodedText& text) noexcept { return text.view; }

}  // namespace larkspur
