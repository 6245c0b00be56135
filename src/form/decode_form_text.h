// Decoding of one raw name or value of an urlencoded body.
#pragma once

#include <string_view>

#include "form/decoded_text.h"

namespace larkspur {

// Turns raw bytes into text by the WHATWG URL Standard's
// application/x-www-form-urlencoded rules: plus signs become spaces, then
// percent escapes are decoded, then the bytes are read as UTF-8 with
// replacement (no byte-order mark is removed). The result is a view of
// `raw` when no step changes anything; otherwise one buffer holds it.
DecodedText decode_form_text(std::string_view raw);

}  // namespace larkspur
