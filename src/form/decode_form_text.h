// Decoding of one raw name or value of an urlencoded body.
#pragma once

#include <cstddef>
#include <string_view>

#include "form/decoded_text.h"
#include "form/escape_decoding.h"
#include "form/name_resume.h"
#include "form/text_store.h"

namespace larkspur {

// Turns raw bytes into text by the WHATWG URL Standard's
// application/x-www-form-urlencoded rules: plus signs become spaces, then
// percent escapes are decoded, then the bytes are read as UTF-8 with
// replacement (no byte-order mark is removed). The result is a view of
// `raw` when no step changes anything; otherwise the text is written once
// into `store`. Fails only with std::bad_alloc.
//
// This form is for a text whose first `clean` bytes are known to hold no
// '+', no '%' and no byte from 0x80 up, and which lies in a readable buffer
// that ends at `readable_end` (the body, for a reader): the bytes after the
// text may be read, never used. A new block of the store gets at least
// `block_size` bytes, so that a reader can ask once for space enough for
// the rest of its body.
DecodedText decode_form_text_after(std::string_view raw, std::size_t clean,
                                   const char* readable_end, std::size_t block_size,
                                   TextStore& store);

// The text from `begin` up to the first byte of `Ends` (a set of ByteTarget
// bits) or `body_end`, decoded, for a reader of a body that ends at
// `body_end`: `first` is the first byte from `begin` on that is a '+', a
// '%', a byte from 0x80 up or the text's end. The bytes from `first` on
// are looked at once, decoding them while looking for the end, which is
// stored in `*text_end`. A new block of the store gets at least
// `block_size` bytes. Fails only with std::bad_alloc. Made for values
// (`Ends` = target_ampersand); names go through decode_form_name_until.
template <unsigned Ends>
DecodedText decode_form_text_until(const char* begin, const char* first, const char* body_end,
                                   std::size_t block_size, const char** text_end, TextStore& store);

// A name from `begin` (up to the first '&' or '='), decoded as
// decode_form_text_until does it, and the places where the next name may
// resume it (see name_resume.h; none when its text is a view of the body,
// or when it holds a byte from 0x80 up before them). With a `start`, its text is copied and
// decoding goes on after its raw bytes; the start and its `before` are then
// points of this name too. Without one, `first` is the first byte that is
// a '+', a '%', a byte from 0x80 up or the name's end. Fails only with
// std::bad_alloc.
DecodedText decode_form_name_until(const char* begin, const char* first, const NameStart& start,
                                   const char* body_end, std::size_t block_size,
                                   const char** text_end, TextStore& store, ResumePoints& resume);

}  // namespace larkspur
