// Well-formed UTF-8: validation and decoding with U+FFFD replacement.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace larkspur {

// Offset of the first byte that does not begin a well-formed sequence (in the
// sense of the Unicode Standard's table of well-formed UTF-8 byte sequences),
// or the length when the bytes are well-formed throughout.
std::size_t find_ill_formed_utf8(std::string_view bytes) noexcept;

// The same, a byte at a time (ASCII a word at a time) on every processor.
std::size_t find_ill_formed_utf8_bytewise(std::string_view bytes) noexcept;

// Appends the bytes from `start` on to `out` as well-formed UTF-8: each
// maximal subpart of an ill-formed sequence becomes one U+FFFD, which is the
// WHATWG Encoding Standard's UTF-8 decoder and the Unicode Standard's
// recommended practice for U+FFFD substitution.
void append_utf8_with_replacement(std::string& out, std::string_view bytes, std::size_t start);

// The same into `out`, which has space for 3 * (bytes.size() - start) bytes
// (a maximal subpart is at least one byte and its U+FFFD three); returns the
// number of bytes written.
std::size_t write_utf8_with_replacement(char* out, std::string_view bytes,
                                        std::size_t start) noexcept;

}  // namespace larkspur
