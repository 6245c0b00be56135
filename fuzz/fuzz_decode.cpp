// Fuzz target for the pair reader and decode_form_text: every pair must match
// a plain model of the WHATWG urlencoded rules, be well-formed UTF-8, and be a
// view of the body exactly when decoding had nothing to change.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "form/decode_form_text.h"
#include "form/escape_decoding.h"
#include "form/form_pair_reader.h"
#include "fuzz_check.h"
#include "seams.h"
#include "shared/byte_scan.h"

namespace {

using larkspur::fuzzing::is_well_formed_utf8;

// Yields 0 to 15, or -1 for a byte that is no hex digit. Both cases of letter count: 'F' gives 70
// - 65 + 10 = 15. Callers must rule out -1 before doing arithmetic with the result.
int model_hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs `i` inside `bytes`. The length test comes before the digit tests, so the two bytes after
// '%' are only read when they exist: "%4" at the end of a text is no escape and stays as it is.
bool model_escape_at(std::string_view bytes, std::size_t i) {
  return bytes[i] == '%' && i + 2 < bytes.size() &&
         model_hex_digit(static_cast<unsigned char>(bytes[i + 1])) >= 0 &&
         model_hex_digit(static_cast<unsigned char>(bytes[i + 2])) >= 0;
}

// Appends the bytes as UTF-8, one U+FFFD per maximal subpart of an ill-formed
// sequence; the ranges are those of the Unicode Standard's table of
// well-formed byte sequences.
void model_utf8_with_replacement(std::string_view bytes, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    // A length left at 0 marks a byte that can't start a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF.
    // `low` and `high` bound the next continuation byte.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      // Four leads narrow their second byte: after 0xE0 and 0xF0 a lower one would be overlong,
      // after 0xED a higher one would make a surrogate, and after 0xF4 a higher one would pass
      // U+10FFFF. 0xED must be tested before the general 0xE1 to 0xEF branch, which would
      // otherwise take it.
      length = 3, low = 0xA0;
    } else if (lead == 0xED) {
      length = 3, high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      length = 3;
    } else if (lead == 0xF0) {
      length = 4, low = 0x90;
    } else if (lead == 0xF4) {
      length = 4, high = 0x8F;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    }
    // Counts the lead itself, so `i` moves on even when nothing follows. For E2 82 41 it reaches
    // 2: one U+FFFD replaces E2 82, and 41 is then read as a character. For E0 80 it stays 1,
    // since 80 is below A0, and the lone 80 gets a second U+FFFD.
    std::size_t accepted = 1;
    if (length != 0) {
      while (accepted < length && i + accepted < n && p[i + accepted] >= low &&
             p[i + accepted] <= high) {
        ++accepted;
        // Only the second byte has a narrowed range; later ones may be anything from 0x80 to 0xBF.
        low = 0x80, high = 0xBF;
      }
    }
    if (length != 0 && accepted == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += accepted;
  }
}

// The first two steps: plus signs, then escapes.
std::string model_plus_and_escapes(std::string_view raw) {
  // Plus signs must go first: "%2B" then decodes to a '+' that stays, where the other order would
  // turn it into a space.
  std::string plus_done(raw);
  for (char& c : plus_done) {
    if (c == '+') c = ' ';
  }
  std::string escapes_done;
  for (std::size_t i = 0; i < plus_done.size();) {
    if (model_escape_at(plus_done, i)) {
      escapes_done.push_back(
          static_cast<char>(model_hex_digit(static_cast<unsigned char>(plus_done[i + 1])) * 16 +
                            model_hex_digit(static_cast<unsigned char>(plus_done[i + 2]))));
      // Steps over the whole escape, so a decoded byte is never read again as part of another:
      // "%2541" gives "%41", not "A".
      i += 3;
    } else {
      escapes_done.push_back(plus_done[i]);
      ++i;
    }
  }
  return escapes_done;
}

// UTF-8 is repaired only after every escape is decoded, because one character may be spread over
// several: "%C3%A9" must become a single character, not two replacements.
std::string model_decode(std::string_view raw) {
  const std::string escapes_done = model_plus_and_escapes(raw);
  std::string out;
  model_utf8_with_replacement(escapes_done, out);
  return out;
}

// Whether any of the three decoding steps has something to change.
bool model_needs_change(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+' || model_escape_at(raw, i)) return true;
  }
  // With no plus sign and no complete escape, the first two steps leave `raw` as it is, so its own
  // bytes decide whether the third would replace something.
  return !is_well_formed_utf8(raw);
}

// Both views point into the body given to model_split; check_text relies on that when it compares
// addresses.
struct RawPair {
  std::string_view name;
  std::string_view value;
};

// Splits at each '&', then at the first '=' only: "a=b=c" has the value "b=c", and "=" is a pair
// of two empty texts. "a=1&&b" gives (a, 1) and (b, empty), as the empty piece between the
// ampersands is dropped.
std::vector<RawPair> model_split(std::string_view body) {
  std::vector<RawPair> pairs;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view piece = body.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.push_back({piece, std::string_view()});
      } else {
        pairs.push_back({piece.substr(0, eq), piece.substr(eq + 1)});
      }
    }
    // For the last piece `end` is the body's size, so `start` becomes one more than that and the
    // loop ends.
    start = end + 1;
  }
  return pairs;
}

// Addresses are compared as integers, since ordering pointers into unrelated objects has no
// specified result in C++.
bool lies_inside(std::string_view part, std::string_view whole) {
  const std::uintptr_t whole_start = reinterpret_cast<std::uintptr_t>(whole.data());
  const std::uintptr_t part_start = reinterpret_cast<std::uintptr_t>(part.data());
  return part_start >= whole_start && part_start + part.size() <= whole_start + whole.size();
}

// `raw` must be the view into `body` that the text was decoded from, not a copy, or the address
// checks below would fail.
void check_text(const larkspur::DecodedText& text, std::string_view raw, std::string_view body) {
  const std::string_view bytes = larkspur::text_bytes(text);
  FUZZ_CHECK(is_well_formed_utf8(bytes), "a decoded text is well-formed UTF-8");
  FUZZ_CHECK(bytes == model_decode(raw), "a decoded text matches the model decoder");
  FUZZ_CHECK(text.is_stored == model_needs_change(raw),
             "a text lies in the store exactly when decoding changed something");
  // Where an empty view points does not matter.
  if (!text.is_stored && !text.view.empty()) {
    FUZZ_CHECK(lies_inside(text.view, body), "a text outside the store is a view inside the body");
    FUZZ_CHECK(text.view.data() == raw.data() && text.view.size() == raw.size(),
               "an unchanged text is a view of exactly its raw bytes");
  }
}

// Every ISA variant of decoding escapes that this processor has (AVX-512,
// AVX2, SSE2, words and bytes), each up to the first byte of `ends`, against
// the model: decode_escapes picks only one of them.
template <unsigned Ends>
void check_every_way(std::string_view body, std::string_view ends) {
  // With none of `ends` present, find_first_of returns npos, the largest size, and min picks the
  // whole body. `ends` must name the same bytes as the template argument `Ends`.
  const std::string_view text = body.substr(0, std::min(body.find_first_of(ends), body.size()));
  const std::string expected = model_plus_and_escapes(text);
  // Judged on the decoded bytes, not the raw ones: "%C3" is plain ASCII in the body but writes
  // 0xC3.
  bool non_ascii = false;
  for (const char c : expected) non_ascii |= static_cast<unsigned char>(c) >= 0x80;
  for (const larkspur::EscapeBlocks way :
       {larkspur::EscapeBlocks::sixty_four, larkspur::EscapeBlocks::thirty_two,
        larkspur::EscapeBlocks::sixteen, larkspur::EscapeBlocks::eight,
        larkspur::EscapeBlocks::none}) {
    if (!larkspur::escape_blocks_available(way)) continue;
    // A decoded text is never longer than its source, as an escape turns three bytes into one. A
    // new buffer for each variant keeps one variant's output from hiding another's omission.
    std::string out(body.size() + larkspur::decode_output_slack, '\0');
    const char* const end = body.data() + body.size();
    // Each variant gets the whole body rather than `text`, so it has to find the stopping byte
    // itself.
    const larkspur::EscapeDecoding decoded =
        larkspur::decode_escapes_with<Ends>(way, body.data(), end, end, out.data());
    FUZZ_CHECK(std::string_view(out.data(), static_cast<std::size_t>(decoded.out - out.data())) ==
                   expected,
               "every variant of decoding escapes matches the model");
    FUZZ_CHECK(decoded.read == text.data() + text.size(), "every variant stops at the text's end");
    FUZZ_CHECK(decoded.non_ascii == non_ascii,
               "every variant reports the non-ASCII bytes it wrote");
  }
}

using DecodedPairs = std::vector<std::pair<std::string, std::string>>;

// Copies the texts into strings, because stored ones would not outlive the local `store`.
DecodedPairs read_all(std::string_view body) {
  DecodedPairs pairs;
  larkspur::TextStore store;
  larkspur::FormPairReader reader = larkspur::make_form_pair_reader(body, store);
  while (std::optional<larkspur::FormPair> pair = larkspur::next_pair(reader)) {
    pairs.emplace_back(std::string(larkspur::text_bytes(pair->name)),
                       std::string(larkspur::text_bytes(pair->value)));
  }
  return pairs;
}

}  // namespace

// Called by libFuzzer once per input. A broken invariant traps inside FUZZ_CHECK, so reaching the
// return means that every check held.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const std::vector<RawPair> raw_pairs = model_split(body);
  std::size_t ampersands = 0;
  for (const char c : body) ampersands += c == '&';

  larkspur::TextStore store;
  larkspur::FormPairReader reader = larkspur::make_form_pair_reader(body, store);
  std::size_t count = 0;
  DecodedPairs whole;
  while (std::optional<larkspur::FormPair> pair = larkspur::next_pair(reader)) {
    // Must come before the lookups below, which index `raw_pairs` with `count`.
    FUZZ_CHECK(count < raw_pairs.size(),
               "the reader yields no more pairs than the body has pieces");
    check_text(pair->name, raw_pairs[count].name, body);
    check_text(pair->value, raw_pairs[count].value, body);
    whole.emplace_back(std::string(larkspur::text_bytes(pair->name)),
                       std::string(larkspur::text_bytes(pair->value)));
    ++count;
  }
  FUZZ_CHECK(count == raw_pairs.size(), "the reader yields one pair per non-empty piece");
  FUZZ_CHECK(count <= ampersands + 1, "pairs are at most one more than the ampersands");
  FUZZ_CHECK(!larkspur::next_pair(reader).has_value(), "the end is returned again after the end");
  FUZZ_CHECK(reader.unread.empty(), "the reader has consumed the whole body at the end");

  // Splitting the body at an ampersand splits its pairs there; extra
  // ampersands at either end change nothing.
  if (ampersands != 0) {
    // At least one ampersand means that `size` is not 0, so data[0] can be read. For "a&b&c" this
    // is (5 * 31 + 97) % 2 = 0, the first ampersand, and the halves are "a" and "b&c".
    std::size_t pick = (size * 31 + data[0]) % ampersands;
    std::size_t at = 0;
    // Needs no bound, because `pick` is less than the number of ampersands. It is counted down
    // only at an ampersand, as && skips the decrement elsewhere.
    for (;; ++at) {
      if (body[at] == '&' && pick-- == 0) break;
    }
    DecodedPairs joined = read_all(body.substr(0, at));
    DecodedPairs tail = read_all(body.substr(at + 1));
    joined.insert(joined.end(), std::make_move_iterator(tail.begin()),
                  std::make_move_iterator(tail.end()));
    FUZZ_CHECK(joined == whole,
               "reading the two halves of a body split at '&' gives the same pairs");
  }
  const std::string padded = "&" + std::string(body) + "&&";
  FUZZ_CHECK(read_all(padded) == whole, "ampersands around the body add no pairs");

  // The same operation decodes the whole body as one text, with every byte
  // that separates pieces kept as an ordinary byte.
  const larkspur::DecodedText as_one = larkspur::decode_form_text(body, store);
  check_text(as_one, body, body);

  check_every_way<0>(body, "");
  check_every_way<larkspur::target_ampersand>(body, "&");
  check_every_way<larkspur::target_ampersand | larkspur::target_equals>(body, "&=");
  return 0;
}
