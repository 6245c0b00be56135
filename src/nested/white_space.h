// trim_white_space: the bounds of a text without Unicode White_Space at its ends.
#pragma once

#include <string_view>

namespace larkspur {

// True for exactly the 25 code points of the Unicode White_Space property.
bool is_white_space(char32_t code_point) noexcept;

// The part of well-formed UTF-8 `text` between its first and last characters
// outside White_Space; empty when every character is white space. Copies
// nothing.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace larkspur
