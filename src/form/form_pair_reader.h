// FormPair and the lazy reader that yields them from an urlencoded body.
#pragma once

#include <optional>
#include <string_view>

#include "form/decode_form_text.h"
#include "form/decoded_text.h"
#include "form/text_store.h"

namespace larkspur {

struct FormPair {
  DecodedText name;
  DecodedText value;
};

// The part of the body not read yet; it only ever shrinks from the front.
// The body and the store outlive the reader and every pair that views them.
struct FormPairReader {
  std::string_view unread;
  TextStore* store = nullptr;  // where the texts that decoding changed are written
  // The last name, when decoding changed nothing in it: a run of pairs
  // under one name (checkboxes, multiple selects) is read by comparing
  // each name with it before any scan.
  std::string_view plain_name;
  // The last name, when decoding changed it: its raw bytes, its text and
  // its resume points. A name that starts with its bytes up to one of them
  // is decoded only from there on.
  const char* resume_raw = nullptr;
  const char* resume_text = nullptr;
  ResumePoints resume;
  // The last name that decoding wrote into the store: a name decoded to the
  // same text again (a repeated escaped or replaced name) is kept once.
  std::string_view stored_name;
};

inline FormPairReader make_form_pair_reader(std::string_view body, TextStore& store) noexcept {
  return FormPairReader{body,    &store,         std::string_view(), nullptr,
                        nullptr, ResumePoints{}, std::string_view()};
}

// The next pair of the body, or nothing at the end (and ever after).
// Pieces are separated by '&' alone; empty pieces yield no pair; a piece
// splits at its first '='. Each byte is looked at once on the way to the
// separators, which also shows whether a text needs decoding at all; only
// one that does is read again. Fails only with std::bad_alloc, and then
// the reader stays where it was.
std::optional<FormPair> next_pair(FormPairReader& reader);

}  // namespace larkspur
