// Validation of UTF-8 sixteen bytes at a time where the processor has the
// byte shuffle of SSSE3, and thirty-two where it has AVX2 (chosen when the
// program runs). The method is the one of Keiser and Lemire, "Validating
// UTF-8 In Less Than One Instruction Per Byte" (2021): three table lookups
// on the high and low halves of each byte and of the byte before it
// classify every pair of adjacent bytes, and two more checks cover the
// third and fourth bytes of a sequence.
#pragma once

#include <string_view>

namespace larkspur {

enum class Utf8Blocks { thirty_two, sixteen };

// Whether the blocks of that width can be validated here.
bool utf8_blocks_available(Utf8Blocks blocks) noexcept;

// True when `bytes` are well-formed UTF-8 throughout. Only to be called
// when utf8_blocks_available(blocks).
bool is_well_formed_utf8_by_blocks(Utf8Blocks blocks, std::string_view bytes) noexcept;

}  // namespace larkspur
