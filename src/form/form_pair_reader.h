// FormPair and the lazy reader that yields them from an urlencoded body.
#pragma once

#include <optional>
#include <string_view>

#include "form/decoded_text.h"

namespace larkspur {

struct FormPair {
  DecodedText name;
  DecodedText value;
};

// The part of the body not read yet; it only ever shrinks from the front.
// The body outlives the reader and every pair that views it.
struct FormPairReader {
  std::string_view unread;
};

inline FormPairReader make_form_pair_reader(std::string_view body) noexcept {
  return FormPairReader{body};
}

// The next pair of the body, or nothing at the end (and ever after).
// Pieces are separated by '&' alone; empty pieces yield no pair; a piece
// splits at its first '='.
std::optional<FormPair> next_pair(FormPairReader& reader);

}  // namespace larkspur
