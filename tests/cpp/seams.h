// What the tests and fuzz targets call that the module does not: short
// compositions of the core's own functions, kept out of its headers.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "form/decode_form_text.h"
#include "form/escape_decoding.h"
#include "form/grouped_map.h"
#include "form/text_store.h"
#include "nested/key_path.h"
#include "shared/siphash.h"

namespace larkspur {

// One text decoded alone, with no bytes readable past it.
inline DecodedText decode_form_text(std::string_view raw, TextStore& store) {
  return decode_form_text_after(raw, 0, raw.data() + raw.size(), raw.size() + decode_output_slack,
                                store);
}

// The KeyPath of `name` in a path of its own.
inline KeyPath parse_key_path(std::string_view name) {
  KeyPath path;
  parse_key_path_into(name, path);
  return path;
}

// The key that a SipHash start was made from.
inline HashKey key_of(const SipStart& start) noexcept {
  return HashKey{start.v0 ^ sip_constant_0, start.v1 ^ sip_constant_1};
}

// The key that the map hashes its names under.
inline HashKey hash_key(const GroupedMap& map) noexcept { return key_of(map.hash_start); }

// How many blocks the store holds, and the start of the one made `i`th.
inline std::size_t text_block_count(const TextStore& store) noexcept {
  return (store.first ? 1 : 0) + store.blocks.size();
}
inline const char* text_block_at(const TextStore& store, std::size_t i) noexcept {
  return i == 0 ? store.first.get() : store.blocks[i - 1].get();
}

}  // namespace larkspur
