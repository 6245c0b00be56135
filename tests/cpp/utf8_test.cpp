// UTF-8 validation and U+FFFD replacement by maximal subparts, as the
// Unicode Standard recommends and the WHATWG Encoding Standard requires.
#include "shared/utf8.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "form/decode_form_text.h"
#include "seams.h"
#include "shared/utf8_blocks.h"

namespace larkspur {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string replaced(std::string_view bytes) {
  std::string out;
  append_utf8_with_replacement(out, bytes, 0);
  return out;
}

struct Utf8Case {
  std::string_view bytes;
  std::string_view expected;  // the same bytes with each maximal subpart as U+FFFD
  const char* why;
};

// R stands for one U+FFFD in the expected texts.
std::string with_replacements(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == 'R') {
      out += fffd;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(Utf8, MaximalSubpartsBecomeOneReplacementEach) {
  const Utf8Case cases[] = {
      {"\xFF", "R", "a byte that never starts a sequence"},
      {"\x80", "R", "a lone continuation byte"},
      {"\x80\x80\x80", "RRR", "each stray continuation byte on its own"},
      {"\xC1\xBF", "RR", "C1 is never a lead byte"},
      {"\xF5\x80\x80\x80", "RRRR", "F5 is never a lead byte"},
      {"\xC3", "R", "cut off by the end"},
      {"\xE2\x82", "R", "one replacement for the cut-off sequence"},
      {"\xF0\x9F\x98", "R", "a four-byte sequence cut off after three"},
      // clang-format off: a literal split where a hex escape must end
      {"\xE2\x82" "A", "RA", "the offending byte is read afresh"},
      // clang-format on
      {"\xE2\x82\xE2\x82\xAC", "R\xE2\x82\xAC", "the offending byte starts a character"},
      // clang-format off
      {"\xF1\x80\x80" "A", "RA", "a four-byte prefix ended by ASCII"},
      // clang-format on
      {"\xC0\xAF", "RR", "an overlong form"},
      {"\xE0\x80\x80", "RRR", "E0 needs A0..BF next"},
      {"\xE0\x9F\xBF", "RRR", "the largest overlong three-byte form"},
      {"\xF0\x80\x80\x80", "RRRR", "F0 needs 90..BF next"},
      {"\xED\xA0\x80", "RRR", "an encoded surrogate"},
      {"\xED\xBF\xBF", "RRR", "the last encoded surrogate"},
      {"\xF4\x90\x80\x80", "RRRR", "above U+10FFFF"},
      {"\xC2\x41", "RA", "a lead byte followed by ASCII"},
      {"\xC3\xC3\xA9", "R\xC3\xA9", "a lead byte followed by a lead byte"},
      {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80R", "a valid character before the bad byte"},
  };
  for (const Utf8Case& c : cases) {
    const std::string expected = with_replacements(c.expected);
    EXPECT_EQ(replaced(c.bytes), expected) << c.why;
    TextStore store;
    EXPECT_EQ(text_bytes(decode_form_text(c.bytes, store)), expected) << c.why;
  }
}

TEST(Utf8, WellFormedBoundariesPassUnchanged) {
  for (std::string_view bytes :
       {"\x7F"sv, "\xC2\x80"sv, "\xDF\xBF"sv, "\xE0\xA0\x80"sv, "\xED\x9F\xBF"sv, "\xEE\x80\x80"sv,
        "\xEF\xBB\xBF"sv, "\xEF\xBF\xBF"sv, "\xF0\x90\x80\x80"sv, "\xF4\x8F\xBF\xBF"sv, "\0"sv}) {
    EXPECT_EQ(find_ill_formed_utf8(bytes), bytes.size()) << "rejected a well-formed sequence";
    EXPECT_EQ(replaced(bytes), bytes);
  }
}

// The validator skips ASCII eight bytes at a time; a bad byte at any offset
// around those words, and a cut-off sequence at the very end, must be found.
TEST(Utf8, FindsTheFirstBadByteAtEveryOffset) {
  for (std::size_t at = 0; at < 24; ++at) {
    std::string bytes(at, 'a');
    bytes += "\xFF";
    bytes += "bcdefghijklmnop";
    EXPECT_EQ(find_ill_formed_utf8(bytes), at);
    std::string cut(at, 'a');
    cut += "\xE2\x82";
    EXPECT_EQ(find_ill_formed_utf8(cut), at);
    EXPECT_EQ(replaced(cut), std::string(at, 'a') + std::string(fffd));
    std::string two_byte(at, 'a');
    two_byte += "\xC3\xA9";
    EXPECT_EQ(find_ill_formed_utf8(two_byte), two_byte.size());
  }
}

TEST(Utf8, AppendsAfterExistingOutputFromTheGivenStart) {
  std::string out = "kept:";
  append_utf8_with_replacement(out, "ab\xFF\x63\xC3", 2);  // ab, FF, c, C3
  EXPECT_EQ(out, "kept:" + with_replacements("RcR"));
}

// Each block check agrees with the byte-at-a-time search on every kind of
// sequence, cut anywhere, at every position within and across blocks.
class Utf8BlocksOfWidth : public testing::TestWithParam<Utf8Blocks> {};

TEST_P(Utf8BlocksOfWidth, AgreeWithTheBytewiseSearch) {
  const Utf8Blocks blocks = GetParam();
  if (!utf8_blocks_available(blocks)) GTEST_SKIP() << "not on this processor";
  const std::string pieces[] = {
      "a", " ", "\x7F", "\xC2\x80", "\xDF\xBF", "\xC3\xA9", "\xE0\xA0\x80", "\xE4\xBD\xA0",
      "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
      "\xF3\xA0\x80\x81", std::string(40, 'x'),  // runs of ASCII blocks are skipped
      // Ill-formed: lone continuations, overlongs, surrogates, too large, cut.
      "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xC3", "\xE4\xBD", "\xF0\x90\x80"};
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const std::size_t count = random() % 40;
    for (std::size_t i = 0; i < count; ++i) bytes += pieces[random() % std::size(pieces)];
    const bool well_formed = find_ill_formed_utf8_bytewise(bytes) == bytes.size();
    ASSERT_EQ(is_well_formed_utf8_by_blocks(blocks, bytes), well_formed)
        << testing::PrintToString(bytes);
    ASSERT_EQ(find_ill_formed_utf8(bytes), find_ill_formed_utf8_bytewise(bytes));
  }
  // A sequence cut by the end of a text of whole blocks, and one whose
  // bytes straddle two blocks, or the two halves of a wide block.
  for (const std::size_t size : {32, 64}) {
    for (const std::string tail : {"\xC3", "\xE4\xBD", "\xF0\x90\x80", "\xF0\x90"}) {
      const std::string bytes = std::string(size - tail.size(), 'a') + tail;
      EXPECT_FALSE(is_well_formed_utf8_by_blocks(blocks, bytes)) << testing::PrintToString(tail);
    }
  }
  for (const std::size_t at : {12, 13, 14, 15, 28, 29, 30, 31}) {
    for (const std::string sequence : {"\xC3\xA9", "\xE4\xBD\xA0", "\xF0\x90\x80\x80"}) {
      std::string bytes = std::string(at, 'a') + sequence + std::string(64, 'b');
      EXPECT_TRUE(is_well_formed_utf8_by_blocks(blocks, bytes)) << at;
      bytes[at + sequence.size() - 1] = 'c';  // cut short by an ASCII byte
      EXPECT_FALSE(is_well_formed_utf8_by_blocks(blocks, bytes)) << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, Utf8BlocksOfWidth,
                         testing::Values(Utf8Blocks::thirty_two, Utf8Blocks::sixteen),
                         [](const testing::TestParamInfo<Utf8Blocks>& info) {
                           return info.param == Utf8Blocks::thirty_two ? "ThirtyTwo" : "Sixteen";
                         });

}  // namespace
}  // namespace larkspur
