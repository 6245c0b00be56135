// The three steps of decode_form_text: plus signs, percent escapes, UTF-8.
#include "form/decode_form_text.h"

#include <cstring>
#include <string>

#include "form/utf8.h"

namespace larkspur {
namespace {

// 0..15 for an ASCII hexadecimal digit, -1 for any other byte.
constexpr signed char hex_value_table[256] = {
#define H(c) ((c) >= '0' && (c) <= '9' ? (c) - '0' : (c) >= 'a' && (c) <= 'f' ? (c) - 'a' + 10 : (c) >= 'A' && (c) <= 'F' ? (c) - 'A' + 10 : -1)
#define R16(b) H(b), H(b + 1), H(b + 2), H(b + 3), H(b + 4), H(b + 5), H(b + 6), H(b + 7), \
               H(b + 8), H(b + 9), H(b + 10), H(b + 11), H(b + 12), H(b + 13), H(b + 14), H(b + 15)
    R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef R16
#undef H
};

inline int hex_value(char c) noexcept {
  return hex_value_table[static_cast<unsigned char>(c)];
}

// Offset of the first percent sign that begins a valid escape, at or after
// `from`, or npos.
std::size_t find_valid_escape(std::string_view bytes, std::size_t from) noexcept {
  const std::size_t n = bytes.size();
  while (from < n) {
    const void* hit = std::memchr(bytes.data() + from, '%', n - from);
    if (hit == nullptr) return std::string_view::npos;
    const std::size_t at = static_cast<const char*>(hit) - bytes.data();
    if (at + 2 < n && hex_value(bytes[at + 1]) >= 0 && hex_value(bytes[at + 2]) >= 0) return at;
    from = at + 1;  // the bytes after a lone percent sign may still begin an escape
  }
  return std::string_view::npos;
}

// Decodes every escape of `bytes[first..]` into `out` at `write`, where
// `first` is a valid escape; returns the new end of the output. `out` may
// alias `bytes` (decoding in place): output never overtakes input.
std::size_t decode_escapes_from(std::string_view bytes, std::size_t first, char* out,
                                std::size_t write) noexcept {
  const std::size_t n = bytes.size();
  std::size_t read = first;
  while (read < n) {
    const char c = bytes[read];
    if (c == '%' && read + 2 < n) {
      const int high = hex_value(bytes[read + 1]);
      const int low = high < 0 ? -1 : hex_value(bytes[read + 2]);
      if (low >= 0) {
        out[write++] = static_cast<char>(high * 16 + low);
        read += 3;  // a byte made by an escape is never scanned again
        continue;
      }
    }
    out[write++] = c;
    ++read;
  }
  return write;
}

}  // namespace

DecodedText decode_form_text(std::string_view raw) {
  DecodedText result;
  result.view = raw;
  if (raw.empty()) return result;

  // Step 1: plus signs become spaces. The first change copies the whole text.
  if (const void* plus = std::memchr(raw.data(), '+', raw.size()); plus != nullptr) {
    result.owned.assign(raw);
    result.is_owned = true;
    for (std::size_t i = static_cast<const char*>(plus) - raw.data(); i < raw.size(); ++i) {
      if (result.owned[i] == '+') result.owned[i] = ' ';
    }
  }

  // Step 2: percent escapes. A buffer from step 1 is decoded in place;
  // otherwise the bytes before the first escape are copied in one block.
  const std::string_view before_escapes = text_bytes(result);
  if (const std::size_t first = find_valid_escape(before_escapes, 0);
      first != std::string_view::npos) {
    if (result.is_owned) {
      const std::size_t end = decode_escapes_from(before_escapes, first, result.owned.data(), first);
      result.owned.resize(end);
    } else {
      std::string decoded;
      decoded.resize(raw.size());
      std::memcpy(decoded.data(), raw.data(), first);
      const std::size_t end = decode_escapes_from(raw, first, decoded.data(), first);
      decoded.resize(end);
      result.owned = std::move(decoded);
      result.is_owned = true;
    }
  }

  // Step 3: UTF-8 with replacement. Well-formed bytes are kept as they lie.
  const std::string_view bytes = text_bytes(result);
  if (const std::size_t bad = find_ill_formed_utf8(bytes); bad != bytes.size()) {
    // Each byte from the first bad one on yields at most three (a maximal
    // subpart of one byte becomes U+FFFD), so one reservation serves. Pages
    // of a large reservation that stay unwritten are never touched.
    std::string replaced;
    replaced.reserve(bad + 3 * (bytes.size() - bad));
    replaced.append(bytes.data(), bad);
    append_utf8_with_replacement(replaced, bytes, bad);
    result.owned = std::move(replaced);
    result.is_owned = true;
  }
  return result;
}

}  // namespace larkspur
