// next_pair: splitting the body into pieces and pieces into name and value.
#include "form/form_pair_reader.h"

#include <cstddef>

#include "form/decode_form_text.h"
#include "form/name_resume.h"
#include "shared/byte_scan.h"
#include "shared/shortcuts.h"
#include "shared/text_index.h"

namespace larkspur {
namespace {

constexpr unsigned needs_decoding = target_plus | target_percent | target_non_ascii;

inline std::string_view between(const char* begin, const char* end) noexcept {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// The text from `begin` up to the first of the `Ends` bytes (or the body's
// end), decoded; `*text_end` receives where it ends. A text with nothing to
// decode is found by one scan; any other is decoded from its first '+',
// '%' or non-ASCII byte on, in the same pass that finds its end.
template <unsigned Ends>
inline DecodedText read_text(const char* begin, const char* body_end, const char** text_end,
                             TextStore& store) {
  const char* const found = find_target<Ends | needs_decoding>(begin, body_end);
  if (found == body_end || is_target_byte<Ends>(static_cast<unsigned char>(*found))) {
    *text_end = found;
    return DecodedText{between(begin, found), false};
  }
  // Space for the rest of the body at the first change: every later text of
  // the body then fits in the same block.
  return decode_form_text_until<Ends>(
      begin, found, body_end, static_cast<std::size_t>(body_end - begin) + decode_output_slack,
      text_end, store);
}

// The name at `p`, decoded, and what the reader keeps of it.
inline DecodedText read_name(FormPairReader& reader, const char* p, const char* end,
                             const char** name_end) {
  // Space for the rest of the body at the first change: every later text of
  // the body then fits in the same block.
  const std::size_t block_size = static_cast<std::size_t>(end - p) + decode_output_slack;
  // Shortcut (name_resume.h): a name that starts like the one before it.
  const NameStart start =
      name_start_after(p, end, reader.resume_raw, reader.resume_text, reader.resume);
  const char* stop = nullptr;
  if (start.raw_size == 0) {
    constexpr unsigned ends = target_ampersand | target_equals;
    stop = find_target<ends | needs_decoding>(p, end);
    if (stop == end || is_target_byte<ends>(static_cast<unsigned char>(*stop))) {
      *name_end = stop;
      reader.plain_name = between(p, stop);
      reader.resume.later = ResumePoint{};  // which leaves the earlier one unused
      return DecodedText{reader.plain_name, false};
    }
  }
  ResumePoints resume;
  DecodedText name =
      decode_form_name_until(p, stop, start, end, block_size, name_end, *reader.store, resume);
  if (name.is_stored) {
    // The same text as the last stored name: that copy serves, resume
    // points included, and the bytes just written go back to the store.
    if (texts_equal(name.view, reader.stored_name) && give_back_text(*reader.store, name.view)) {
      name.view = reader.stored_name;
    }
    reader.stored_name = name.view;
  }
  reader.plain_name = name.is_stored ? std::string_view() : name.view;
  reader.resume_raw = p;
  reader.resume_text = name.view.data();
  reader.resume = resume;
  return name;
}

}  // namespace

std::optional<FormPair> next_pair(FormPairReader& reader) {
  const char* p = reader.unread.data();
  const char* const end = p + reader.unread.size();
  while (p != end && *p == '&') ++p;  // empty pieces
  if (p == end) {
    reader.unread = std::string_view(end, 0);
    return std::nullopt;
  }
  FormPair pair;
  const char* name_end;
  // Shortcut: the same bytes as a name that decoding left as it was,
  // followed by '=', are that name again: they hold no separator, nothing
  // to decode and well-formed UTF-8.
  const std::size_t repeated = reader.plain_name.size();
  if (shortcuts_enabled && repeated != 0 && static_cast<std::size_t>(end - p) > repeated &&
      p[repeated] == '=' && texts_equal(std::string_view(p, repeated), reader.plain_name)) {
    pair.name = DecodedText{std::string_view(p, repeated), false};
    name_end = p + repeated;
  } else {
    pair.name = read_name(reader, p, end, &name_end);
  }
  p = name_end;
  if (p != end && *p == '=') {
    const char* value_end;
    pair.value = read_text<target_ampersand>(p + 1, end, &value_end, *reader.store);
    p = value_end;
  } else {
    pair.value = DecodedText{std::string_view(p, 0), false};
  }
  if (p != end) ++p;  // the '&' that ends the piece
  reader.unread = between(p, end);
  return pair;
}

}  // namespace larkspur
