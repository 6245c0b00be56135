// decode_form_text: plus signs and percent escapes in one pass, then UTF-8.
#include "form/decode_form_text.h"

#include <cstdint>
#include <cstring>

#include "form/escape_decoding.h"
#include "shared/byte_scan.h"
#include "shared/isa_variants.h"
#include "shared/utf8.h"

namespace larkspur {
namespace {

// Step 3 for bytes that may hold non-ASCII: well-formed bytes stay where they
// are; otherwise the replaced text is written into the store's free space
// and taken, as a decoded text is, so that a body of many replaced texts
// costs their bytes and no block each. A stored text lies at the start of
// the free space, not yet taken: the replaced one is written behind it and
// moved to its place. Returns whether the text was replaced.
bool replace_ill_formed(DecodedText& text, TextStore& store, std::size_t block_size) {
  const std::string_view bytes = text.view;
  const std::size_t bad = find_ill_formed_utf8(bytes);
  if (bad == bytes.size()) return false;
  const std::size_t most = bad + 3 * (bytes.size() - bad);
  const std::size_t behind = text.is_stored ? bytes.size() : 0;
  char* const start = store.free_size >= behind + most ? store.free_bytes : nullptr;
  char* out = start != nullptr ? start + behind : make_text_space(store, most, block_size);
  std::memcpy(out, bytes.data(), bad);
  const std::size_t written = bad + write_utf8_with_replacement(out + bad, bytes, bad);
  if (start != nullptr && behind != 0) {
    std::memmove(start, out, written);
    out = start;
  }
  take_text_space(store, written);
  text.view = std::string_view(out, written);
  text.is_stored = true;
  return true;
}

// The bytes before the first change go over as they are. A short run goes
// in one block; the free space has decode_output_slack bytes to spare for it.
inline void copy_unchanged(const char* begin, const char* change, const char* readable_end,
                           char* out) noexcept {
#if defined(LARKSPUR_SSE2)
  if (change - begin <= 16 && readable_end - begin >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin)));
    return;
  }
#else
  (void)readable_end;
#endif
  std::memcpy(out, begin, static_cast<std::size_t>(change - begin));
}

// The text written at `out`, with the UTF-8 check where a byte from 0x80 up
// was seen. A replaced text is taken where replace_ill_formed wrote it;
// otherwise the free space takes what was written.
inline DecodedText finish_stored(char* out, const EscapeDecoding& decoded, bool non_ascii,
                                 std::size_t block_size, TextStore& store) {
  DecodedText text{std::string_view(out, static_cast<std::size_t>(decoded.out - out)), true};
  if (!(non_ascii || decoded.non_ascii) || !replace_ill_formed(text, store, block_size)) {
    take_text_space(store, text.view.size());
  }
  return text;
}

}  // namespace

DecodedText decode_form_text_after(std::string_view raw, std::size_t clean,
                                   const char* readable_end, std::size_t block_size,
                                   TextStore& store) {
  const char* const begin = raw.data();
  const char* const end = begin + raw.size();
  // The first change: a plus sign or a valid escape. A lone '%' changes
  // nothing, and non-ASCII bytes only call for the UTF-8 check.
  bool non_ascii = false;
  const char* change = begin + clean;
  for (;;) {
    change = non_ascii ? find_target_within<target_plus | target_percent>(change, end, readable_end)
                       : find_target_within<target_plus | target_percent | target_non_ascii>(
                             change, end, readable_end);
    if (change == end) break;
    if (static_cast<unsigned char>(*change) >= 0x80) {
      non_ascii = true;
      ++change;
      continue;
    }
    if (*change == '+' || escape_at(change, end) >= 0) break;
    ++change;
  }

  DecodedText text{raw, false};
  if (change == end) {
    if (non_ascii) replace_ill_formed(text, store, block_size);
    return text;
  }
  char* const out = reserve_text_space(store, raw.size() + decode_output_slack, block_size);
  copy_unchanged(begin, change, readable_end, out);
  const EscapeDecoding decoded =
      decode_escapes<0>(change, end, readable_end, out + (change - begin));
  return finish_stored(out, decoded, non_ascii, block_size, store);
}

namespace {

// The resume points that decoding noted, counted from the start of the
// name's raw bytes and of its output, after those already in `resume`;
// none when the name has a byte from 0x80 up, which may lie before them.
inline void note_resume_points(const char* begin, const char* out, const EscapeDecoding& decoded,
                               bool non_ascii, ResumePoints& resume) noexcept {
  if (non_ascii || decoded.non_ascii || decoded.resume_read == nullptr) return;
  resume.earlier = decoded.earlier_resume_read == nullptr
                       ? resume.later
                       : ResumePoint{static_cast<std::size_t>(decoded.earlier_resume_read - begin),
                                     static_cast<std::size_t>(decoded.earlier_resume_out - out)};
  resume.later = ResumePoint{static_cast<std::size_t>(decoded.resume_read - begin),
                             static_cast<std::size_t>(decoded.resume_out - out)};
}

// Up to 32 bytes, as blocks or words that may overlap; anything longer by
// memcpy. Reads and writes only the `size` bytes.
inline void copy_short(char* out, const char* from, std::size_t size) noexcept {
#if defined(LARKSPUR_SSE2)
  if (size >= 16 && size <= 32) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - 16), tail);
    return;
  }
#endif
  if (size >= 8 && size <= 16) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + size - 8, &tail, 8);
    return;
  }
  std::memcpy(out, from, size);
}

// The first change from `first` on: a plus sign or a valid escape. When
// the text ends before one, it is stored in `*unchanged` (replaced where
// it is ill-formed UTF-8), its end in `*text_end`, and the result is null.
template <unsigned Ends>
inline const char* find_first_change(const char* begin, const char* first, const char* body_end,
                                     const char** text_end, bool& non_ascii, DecodedText* unchanged,
                                     std::size_t block_size, TextStore& store) {
  constexpr unsigned decoding = target_plus | target_percent;
  const char* change = first;
  for (;;) {
    if (change == body_end || is_target_byte<Ends>(static_cast<unsigned char>(*change))) {
      *text_end = change;
      *unchanged =
          DecodedText{std::string_view(begin, static_cast<std::size_t>(change - begin)), false};
      if (non_ascii) replace_ill_formed(*unchanged, store, block_size);
      return nullptr;
    }
    if (static_cast<unsigned char>(*change) >= 0x80) {
      non_ascii = true;
    } else if (*change == '+' || escape_at(change, body_end) >= 0) {
      return change;
    }
    ++change;
    change = non_ascii ? find_target<Ends | decoding>(change, body_end)
                       : find_target<Ends | decoding | target_non_ascii>(change, body_end);
  }
}

}  // namespace

template <unsigned Ends>
DecodedText decode_form_text_until(const char* begin, const char* first, const char* body_end,
                                   std::size_t block_size, const char** text_end,
                                   TextStore& store) {
  bool non_ascii = false;
  DecodedText unchanged;
  const char* const change = find_first_change<Ends>(begin, first, body_end, text_end, non_ascii,
                                                     &unchanged, block_size, store);
  if (change == nullptr) return unchanged;
  // Space for the rest of the body: the end of the text is not known yet.
  char* const out = reserve_text_space(
      store, static_cast<std::size_t>(body_end - begin) + decode_output_slack, block_size);
  copy_unchanged(begin, change, body_end, out);
  const EscapeDecoding decoded =
      decode_escapes<Ends>(change, body_end, body_end, out + (change - begin));
  *text_end = decoded.read;
  return finish_stored(out, decoded, non_ascii, block_size, store);
}

template DecodedText decode_form_text_until<target_ampersand>(const char*, const char*, const char*,
                                                              std::size_t, const char**,
                                                              TextStore&);

DecodedText decode_form_name_until(const char* begin, const char* first, const NameStart& start,
                                   const char* body_end, std::size_t block_size,
                                   const char** text_end, TextStore& store, ResumePoints& resume) {
  constexpr unsigned ends = target_ampersand | target_equals;
  bool non_ascii = false;
  const char* from;
  char* out;
  std::size_t written;
  if (start.raw_size != 0) {
    // The start copied is ASCII, so it is also the start of a text that
    // replacement moves.
    from = begin + start.raw_size;
    written = start.text.size();
    out = reserve_text_space(
        store, written + static_cast<std::size_t>(body_end - from) + decode_output_slack,
        block_size);
    copy_short(out, start.text.data(), written);
    resume = ResumePoints{start.before, ResumePoint{start.raw_size, written}};
  } else {
    DecodedText unchanged;
    from = find_first_change<ends>(begin, first, body_end, text_end, non_ascii, &unchanged,
                                   block_size, store);
    resume = ResumePoints{};
    if (from == nullptr) return unchanged;
    written = static_cast<std::size_t>(from - begin);
    out = reserve_text_space(
        store, static_cast<std::size_t>(body_end - begin) + decode_output_slack, block_size);
    copy_unchanged(begin, from, body_end, out);
  }
  const EscapeDecoding decoded = decode_escapes<ends>(from, body_end, body_end, out + written);
  *text_end = decoded.read;
  note_resume_points(begin, out, decoded, non_ascii, resume);
  return finish_stored(out, decoded, non_ascii, block_size, store);
}

}  // namespace larkspur
