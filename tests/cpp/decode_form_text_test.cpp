// decode_form_text and next_pair: views where nothing changes, one place in the
// store per text at most, lazy reading of the body.
#include "form/decode_form_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_hook.h"
#include "form/form_pair_reader.h"
#include "seams.h"

namespace larkspur {
namespace {

using testing::AllocationCounter;
using namespace std::string_view_literals;

// Long enough that a std::string copy of it cannot hide in the small-string
// buffer, so every copy shows as an allocation.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(DecodeFormText, TextThatNeedsNoDecodingIsAViewOfTheInput) {
  const std::string long_text = repeated("caf\xC3\xA9 %zz %4 ", 20) + "%";
  for (std::string_view raw : {"plain"sv, "%"sv, "%4G%G4%"sv, "a%"sv, "\uFEFFbom"sv, "\0nul\0"sv,
                               std::string_view(long_text)}) {
    TextStore store;
    AllocationCounter counter;
    const DecodedText text = decode_form_text(raw, store);
    EXPECT_EQ(counter.count(), 0u) << "allocated for " << raw;
    EXPECT_FALSE(text.is_stored) << raw;
    EXPECT_EQ(text.view.data(), raw.data()) << "not a view of the input: " << raw;
    EXPECT_EQ(text.view.size(), raw.size()) << raw;
  }
}

TEST(DecodeFormText, EmptyTextIsAnEmptyView) {
  TextStore store;
  AllocationCounter counter;
  const DecodedText text = decode_form_text(std::string_view(), store);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_FALSE(text.is_stored);
  EXPECT_TRUE(text_bytes(text).empty());
}

// A view ends where the piece does, usually right before a separator that is
// no hexadecimal digit; an escape cut off by the end must not look past it.
// The buffers have exactly the text's size, so that the sanitizer build
// reports any read beyond.
TEST(DecodeFormText, EscapeCutOffByTheEndReadsNothingBeyond) {
  for (std::string_view raw : {"%"sv, "%4"sv, "a%4"sv, "+%4"sv, "%41%"sv, "+%41%4"sv}) {
    const auto buffer = std::make_unique<char[]>(raw.size());
    std::memcpy(buffer.get(), raw.data(), raw.size());
    TextStore store;
    const DecodedText text = decode_form_text(std::string_view(buffer.get(), raw.size()), store);
    std::string expected(raw);
    for (char& c : expected) c = c == '+' ? ' ' : c;
    if (const std::size_t at = expected.find("%41"); at != std::string::npos) {
      expected.replace(at, 3, "A");
    }
    EXPECT_EQ(text_bytes(text), expected) << raw;
  }
}

struct StepCase {
  const char* what;
  std::string raw;
  std::string expected;
  std::size_t blocks;
};

// Plus signs and escapes are decoded together into one place of the store,
// written once; only a replacement of ill-formed UTF-8 that the room left
// cannot hold takes a second block.
TEST(DecodeFormText, WritesTheTextOnceAndAgainOnlyToReplace) {
  const std::vector<StepCase> cases = {
      {"plus signs only", repeated("a+", 40), repeated("a ", 40), 1},
      {"escapes only", repeated("%41b", 40), repeated("Ab", 40), 1},
      {"escapes after a long plain prefix", repeated("x", 40) + "%41", repeated("x", 40) + "A", 1},
      {"ill-formed UTF-8 only, every byte bad", repeated("\xFF", 100),
       repeated("\xEF\xBF\xBD", 100), 1},
      {"ill-formed UTF-8 only, mixed", repeated("ok\x80\xC3", 30),
       repeated("ok\xEF\xBF\xBD\xEF\xBF\xBD", 30), 1},
      {"plus signs then escapes", repeated("a+%41", 20), repeated("a A", 20), 1},
      {"escapes making ill-formed UTF-8", repeated("%FFa", 30), repeated("\uFFFDa", 30), 2},
      {"all three steps", repeated("+%C3%A9%FF\xFE", 20),
       repeated(" \xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD", 20), 2},
  };
  for (const StepCase& c : cases) {
    TextStore store;
    const DecodedText text = decode_form_text(c.raw, store);
    EXPECT_TRUE(text.is_stored) << c.what;
    EXPECT_EQ(text_bytes(text), c.expected) << c.what;
    EXPECT_EQ(text_block_count(store), c.blocks) << c.what;
  }
}

// Texts decoded one after another share the store's block; each takes only
// the bytes it wrote, so the next one follows right after it.
TEST(DecodeFormText, TextsShareTheStoreAndTakeOnlyWhatTheyWrite) {
  TextStore store;
  const std::string first_raw = repeated("%41", 10);
  const std::string second_raw = repeated("b+", 10);
  const DecodedText first =
      decode_form_text_after(first_raw, 0, first_raw.data() + first_raw.size(), 1000, store);
  const DecodedText second = decode_form_text(second_raw, store);
  ASSERT_EQ(text_block_count(store), 1u);
  EXPECT_EQ(first.view.data(), text_block_at(store, 0));
  EXPECT_EQ(second.view.data(), first.view.data() + first.view.size());
  EXPECT_EQ(text_bytes(first), repeated("A", 10));
  EXPECT_EQ(text_bytes(second), repeated("b ", 10));
}

// Long texts run through the sixteen-byte blocks: every position of an
// escape or a plus sign relative to a block, and escapes cut by the end.
TEST(DecodeFormText, EscapesAndPlusSignsAtEveryBlockOffset) {
  for (std::size_t offset = 0; offset < 40; ++offset) {
    for (std::string_view tail : {"%41+x"sv, "+%4"sv, "%%41"sv, "%C3%A9+"sv, "%"sv}) {
      const std::string raw = repeated("a", offset) + std::string(tail) + repeated("z", 17);
      std::string expected(raw);
      for (char& c : expected) c = c == '+' ? ' ' : c;
      for (const auto& [escape, byte] :
           {std::pair{"%41"sv, "A"sv}, {"%C3"sv, "\xC3"sv}, {"%A9"sv, "\xA9"sv}}) {
        for (std::size_t at; (at = expected.find(escape)) != std::string::npos;) {
          expected.replace(at, 3, byte);
        }
      }
      TextStore store;
      EXPECT_EQ(text_bytes(decode_form_text(raw, store)), expected) << raw;
    }
  }
}

// ---------------------------------------------------------------------------
// The cases of tests/data/decoding_cases.txt, which the Python tests read
// too: a body and its pairs, or one text and what it decodes to.

struct FileCase {
  std::string line;                // as written, for the failure messages
  std::string raw;                 // the body or the text
  std::vector<std::string> texts;  // the pairs' names and values, or the text
};

// The bytes of the quoted field that starts at `at`; `at` moves past its
// closing quote.
std::string read_quoted(const std::string& line, std::size_t& at) {
  std::string out;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] != '\\') {
      out += line[at];
    } else if (line[++at] == 'x') {
      out += static_cast<char>(std::stoi(line.substr(at + 1, 2), nullptr, 16));
      at += 2;
    } else {
      out += line[at];
    }
  }
  ++at;
  return out;
}

std::vector<FileCase> read_file_cases(std::string_view kind) {
  std::ifstream file(LARKSPUR_DECODING_CASES, std::ios::binary);
  std::vector<FileCase> cases;
  const std::string prefix = std::string(kind) + " \"";
  for (std::string line; std::getline(file, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    FileCase c{line, {}, {}};
    std::size_t at = kind.size() + 1;
    c.raw = read_quoted(line, at);
    for (at = line.find('"', at); at != std::string::npos; at = line.find('"', at)) {
      c.texts.push_back(read_quoted(line, at));
    }
    cases.push_back(std::move(c));
  }
  EXPECT_FALSE(cases.empty()) << "no " << kind << " cases in " << LARKSPUR_DECODING_CASES;
  return cases;
}

TEST(DecodeFormText, TextsOfTheCasesFile) {
  for (const FileCase& c : read_file_cases("text")) {
    ASSERT_EQ(c.texts.size(), 1u) << c.line;
    TextStore store;
    EXPECT_EQ(text_bytes(decode_form_text(c.raw, store)), c.texts[0]) << c.line;
  }
}

TEST(NextPair, BodiesOfTheCasesFile) {
  for (const FileCase& c : read_file_cases("body")) {
    ASSERT_EQ(c.texts.size() % 2, 0u) << c.line;
    TextStore store;
    FormPairReader reader = make_form_pair_reader(c.raw, store);
    for (std::size_t i = 0; i < c.texts.size(); i += 2) {
      std::optional<FormPair> pair = next_pair(reader);
      ASSERT_TRUE(pair) << "missing pair " << i / 2 << " of " << c.line;
      EXPECT_EQ(text_bytes(pair->name), c.texts[i]) << c.line;
      EXPECT_EQ(text_bytes(pair->value), c.texts[i + 1]) << c.line;
    }
    EXPECT_FALSE(next_pair(reader)) << "more pairs than listed in " << c.line;
  }
}

TEST(NextPair, ReadsOnePieceAtATime) {
  const std::string_view body = "a=1&&b=2&";
  TextStore store;
  FormPairReader reader = make_form_pair_reader(body, store);
  EXPECT_EQ(reader.unread.data(), body.data()) << "creating the reader read something";

  std::optional<FormPair> first = next_pair(reader);
  ASSERT_TRUE(first);
  EXPECT_EQ(text_bytes(first->name), "a");
  EXPECT_EQ(text_bytes(first->value), "1");
  EXPECT_EQ(reader.unread, "&b=2&") << "read past the first piece";

  std::optional<FormPair> second = next_pair(reader);
  ASSERT_TRUE(second);
  EXPECT_EQ(text_bytes(second->name), "b");
  EXPECT_EQ(text_bytes(second->value), "2");

  for (int i = 0; i < 3; ++i) EXPECT_FALSE(next_pair(reader)) << "end is not sticky, call " << i;
}

TEST(NextPair, EmptyBodiesAndEmptyPiecesYieldNothing) {
  for (std::string_view body : {""sv, "&"sv, "&&&"sv}) {
    TextStore store;
    FormPairReader reader = make_form_pair_reader(body, store);
    EXPECT_FALSE(next_pair(reader)) << body;
    EXPECT_FALSE(next_pair(reader)) << body;
  }
}

// A piece with nothing to decode costs no allocation: name and value are
// views into the body itself.
TEST(NextPair, PairWithNothingToDecodeViewsTheBody) {
  const std::string body = "first=" + repeated("v", 40) + "&" + repeated("n", 40) + "=x=y&bare";
  TextStore store;
  FormPairReader reader = make_form_pair_reader(body, store);
  std::vector<FormPair> pairs;
  pairs.reserve(4);
  {
    AllocationCounter counter;
    while (std::optional<FormPair> pair = next_pair(reader)) pairs.push_back(std::move(*pair));
    EXPECT_EQ(counter.count(), 0u) << "reading undecoded pairs allocated";
  }
  ASSERT_EQ(pairs.size(), 3u);
  for (const FormPair& pair : pairs) {
    EXPECT_FALSE(pair.name.is_stored);
    EXPECT_FALSE(pair.value.is_stored);
  }
  EXPECT_EQ(pairs[0].name.view.data(), body.data());
  EXPECT_EQ(pairs[0].value.view.data(), body.data() + 6);
  EXPECT_EQ(pairs[1].name.view.data(), body.data() + 47);
  EXPECT_EQ(text_bytes(pairs[1].value), "x=y");
  EXPECT_EQ(pairs[1].value.view.data(), body.data() + 88);
  EXPECT_EQ(text_bytes(pairs[2].name), "bare");
  EXPECT_TRUE(text_bytes(pairs[2].value).empty());
}

// Reads every pair of `raw`, held in a buffer of exactly its size, and
// checks each name and value against decoding its raw bytes alone.
void expect_pairs_decode_alone(std::string_view raw) {
  const auto buffer = std::make_unique<char[]>(raw.size() + 1);
  std::memcpy(buffer.get(), raw.data(), raw.size());
  const std::string_view body(buffer.get(), raw.size());
  TextStore store;
  TextStore alone;
  FormPairReader reader = make_form_pair_reader(body, store);
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string_view piece = body.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t equals = std::min(piece.find('='), piece.size());
    std::optional<FormPair> pair = next_pair(reader);
    ASSERT_TRUE(pair) << "missing pair " << piece << " in " << raw;
    EXPECT_EQ(text_bytes(pair->name), text_bytes(decode_form_text(piece.substr(0, equals), alone)))
        << "name of " << piece << " in " << raw;
    const std::string_view value = equals < piece.size() ? piece.substr(equals + 1) : "";
    EXPECT_EQ(text_bytes(pair->value), text_bytes(decode_form_text(value, alone)))
        << "value of " << piece << " in " << raw;
  }
  EXPECT_FALSE(next_pair(reader)) << raw;
}

// A name that starts with the bytes of the name before it up to an escape
// is read on from there; whatever follows those bytes, it must read as if
// alone: the end of the name right there, more escapes, cut-off ones,
// non-ASCII and ill-formed bytes, and names after those.
TEST(NextPair, NamesThatStartLikeTheOneBeforeReadAsThemselves) {
  for (std::string_view body : {
           "a%41b=1&a%41%42=2&a%41b=3"sv,
           "a%41b=1&a%41=2&a%41&a%41"sv,
           "a%41b=1&a%41+c=2&a%41%zz=3&a%41%4"sv,
           "a%41b=1&a%41%C3%A9=2&a%41b=3&a%41%C3=4&a%41b=5"sv,
           "a%41b=1&a%41\xC3\xA9=2&a%41\xC3=3"sv,
           "a%41b=1&c=2&a%41b=3&a%41"sv,
           "items%5B0%5D%5Bname%5D=x&items%5B0%5D%5Bqty%5D=2&items%5B1%5D%5Bname%5D=y"sv,
           "%C3%A9%5Ba%5D=1&%C3%A9%5Bb%5D=2&%C3%A9=3"sv,
           "x%5B%5D=1&x%5B%5D=2&x%5B%5Dy=3&x%5B%5D%5B%5D=4"sv,
       }) {
    expect_pairs_decode_alone(body);
  }
}

// Long names whose runs of escapes end at every offset of a block, up to
// past sixty-four bytes from the first escape (where decoding starts), each
// followed by names that resume at one of its runs: the run ends noted for
// them must be those of the whole name.
TEST(NextPair, NamesResumingAtRunsAroundABlockEndReadAsThemselves) {
  for (std::size_t lead = 40; lead < 80; ++lead) {
    const std::string start = "%5B" + std::string(lead, 'a') + "%5B";
    for (std::string_view rest : {"x%5D%5By%5D"sv, "%5D%5D%5Bz"sv, "1%5D"sv, "%5B%5B%5B%5B"sv}) {
      const std::string name = start + std::string(rest);
      const std::string body = name + "=1&" + start + "q%5D=2&" + name + "w=3&" + start + "%5D=4&" +
                               name.substr(0, name.size() - 3) + "=5";
      expect_pairs_decode_alone(body);
    }
    if (HasFailure()) return;
  }
}

// Random bodies of names that often start with part of the name before
// them, cut anywhere (inside an escape too), made of escapes, digits,
// brackets, plus signs, separators and non-ASCII bytes.
TEST(NextPair, RandomNamesSharingStartsReadAsThemselves) {
  // clang-format off
  constexpr std::string_view pieces[] = {
      "items", "%5B", "%5D", "%5b", "0", "12", "name", "+", "%", "%4", "%41", "%C3%A9", "%C3",
      "\xC3\xA9", "\xE2", "=", "=v%41", "&", "x", "%zz", "%%41", "%5D%5B", "aaaaaaaaaaaaaaaa"};
  // clang-format on
  std::uint32_t state = 2024;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    std::string last_name;
    const std::size_t pairs = 1 + next() % 12;
    for (std::size_t i = 0; i < pairs; ++i) {
      std::string name = last_name.empty() || next() % 4 == 0
                             ? ""
                             : last_name.substr(0, next() % (last_name.size() + 1));
      for (std::size_t n = next() % 5; n > 0; --n) name += pieces[next() % std::size(pieces)];
      body += name;
      body += next() % 3 == 0 ? "" : "=v";
      if (i + 1 < pairs) body += '&';
      last_name = name;
    }
    expect_pairs_decode_alone(body);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace larkspur
