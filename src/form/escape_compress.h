// Decoding sixty-four bytes at a time with AVX-512 (with the byte
// permutations of VBMI and the byte compression of VBMI2), chosen when the
// program runs: every byte of a block is decoded at once and the digits of
// its escapes are squeezed out, so the time of a block does not depend on
// what it holds.
#pragma once

#include "form/escape_decoding.h"

namespace larkspur {

// Whether this processor (and build) has what the decoding needs.
bool escape_compress_available() noexcept;

// decode_escapes for a text that notes no resume points (not a name):
// reads only bytes before `end`, and stores whole blocks of sixty-four
// bytes, which may reach decode_output_slack bytes past the text.
// Only to be called when escape_compress_available().
template <unsigned Ends>
EscapeDecoding decode_escapes_compressed(const char* read, const char* end, char* out) noexcept;

}  // namespace larkspur
