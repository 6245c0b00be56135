// next_pair: splitting the body into pieces and pieces into name and value.
#include "form/form_pair_reader.h"

#include <cstring>

#include "form/decode_form_text.h"

namespace larkspur {

std::optional<FormPair> next_pair(FormPairReader& reader) {
  while (!reader.unread.empty()) {
    const std::string_view unread = reader.unread;
    const void* amp = std::memchr(unread.data(), '&', unread.size());
    std::string_view piece;
    if (amp == nullptr) {
      piece = unread;
      reader.unread = std::string_view(unread.data() + unread.size(), 0);
    } else {
      const std::size_t at = static_cast<const char*>(amp) - unread.data();
      piece = unread.substr(0, at);
      reader.unread = unread.substr(at + 1);
    }
    if (piece.empty()) continue;
    std::string_view raw_name = piece;
    std::string_view raw_value(piece.data() + piece.size(), 0);
    if (const void* eq = std::memchr(piece.data(), '=', piece.size()); eq != nullptr) {
      const std::size_t at = static_cast<const char*>(eq) - piece.data();
      raw_name = piece.substr(0, at);
      raw_value = piece.substr(at + 1);
    }
    FormPair pair;
    pair.name = decode_form_text(raw_name);
    pair.value = decode_form_text(raw_value);
    return pair;
  }
  return std::nullopt;
}

}  // namespace larkspur
