// The name-resume shortcut of the pair reader: a name that starts like the
// name before it is decoded only after the bytes the two share.
#pragma once

#include <cstddef>
#include <string_view>

#include "shared/shortcuts.h"
#include "shared/text_index.h"

namespace larkspur {

// The rule: a name's first bytes up to the end of a run of escapes that
// more of the name follows, when they are all ASCII, decode to the same
// text whatever comes after them. A name that starts with those raw bytes
// of the name before it takes that text and is decoded only from there on;
// the result is the text that decoding it whole gives. The decoder notes
// the places as it decodes a name (EscapeDecoding, decode_form_name_until);
// the reader picks one here.

// Where a name can be taken up by the next one that starts with the same
// bytes: its first `raw_size` bytes end with an escape, hold only ASCII,
// and decode to the first `decoded_size` bytes of its text whatever follows
// them. Zero sizes when there is no such place.
struct ResumePoint {
  std::size_t raw_size = 0;
  std::size_t decoded_size = 0;
};

// The last two resume points of a name, the later second: the next field
// of a row (`items[3][qty]` after `items[3][name]`) shares the later, the
// first of the next row (`items[4][name]`) the earlier.
struct ResumePoints {
  ResumePoint earlier;
  ResumePoint later;
};

// The start of a name that an earlier one shares: the name's first
// `raw_size` bytes are those before one of the earlier name's resume
// points, where they decoded to `text`; `before` is a point before that one
// which the name shares too, or none. No start when `raw_size` is zero.
struct NameStart {
  std::size_t raw_size = 0;
  std::string_view text;
  ResumePoint before;
};

// The start that the name at [p, end) takes from the name before it, whose
// raw bytes are at `last_raw`, its text at `last_text` and its resume points
// `last`: at the later point if the name shares the bytes before it, else
// at the earlier. No start when the name shares neither, or when the
// shortcut is not built in.
inline NameStart name_start_after(const char* p, const char* end, const char* last_raw,
                                  const char* last_text, const ResumePoints& last) noexcept {
  if (!shortcuts_enabled || last.later.raw_size == 0) return NameStart{};
  const auto shares = [&](const ResumePoint& point) {
    return point.raw_size != 0 && static_cast<std::size_t>(end - p) > point.raw_size &&
           texts_equal(std::string_view(p, point.raw_size),
                       std::string_view(last_raw, point.raw_size));
  };
  if (shares(last.later)) {
    return NameStart{last.later.raw_size, std::string_view(last_text, last.later.decoded_size),
                     last.earlier};
  }
  if (shares(last.earlier)) {
    return NameStart{last.earlier.raw_size, std::string_view(last_text, last.earlier.decoded_size),
                     ResumePoint{}};
  }
  return NameStart{};
}

}  // namespace larkspur
