// decode_escapes: where it stops, what it reads, and what it reports about
// non-ASCII bytes, at every position of a text relative to the blocks.
#include "form/escape_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/byte_scan.h"

namespace larkspur {
namespace {

using namespace std::string_view_literals;

// The rules byte by byte: the text ends at the first byte of `ends`; plus
// signs become spaces and a '%' with two hexadecimal digits before the end
// becomes their byte.
std::string model_decode(std::string_view raw, std::string_view ends, std::size_t* text_size) {
  const std::size_t size = std::min(raw.find_first_of(ends), raw.size());
  *text_size = size;
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (std::size_t i = 0; i < size;) {
    if (raw[i] == '%' && i + 2 < size && hex(raw[i + 1]) && hex(raw[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(raw[i] == '+' ? ' ' : raw[i]);
      ++i;
    }
  }
  return out;
}

// Where a run of escapes ends with more of the text after it, as offsets
// into the raw bytes and into the output, in order: the places a name may
// be resumed from.
struct RunEnd {
  std::ptrdiff_t raw;
  std::ptrdiff_t out;
  bool operator==(const RunEnd&) const = default;
};

std::vector<RunEnd> model_run_ends(std::string_view raw, std::size_t size) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto escape_at = [&](std::size_t i) {
    return i + 2 < size && raw[i] == '%' && hex(raw[i + 1]) && hex(raw[i + 2]);
  };
  std::vector<RunEnd> ends;
  std::ptrdiff_t out = 0;
  for (std::size_t i = 0; i < size;) {
    if (!escape_at(i)) {
      ++i;
      ++out;
      continue;
    }
    while (escape_at(i)) {
      i += 3;
      ++out;
    }
    if (i < size) ends.push_back(RunEnd{static_cast<std::ptrdiff_t>(i), out});
  }
  return ends;
}

bool has_non_ascii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::vector<EscapeBlocks> available_variants() {
  std::vector<EscapeBlocks> variants;
  for (const EscapeBlocks variant :
       {EscapeBlocks::sixty_four, EscapeBlocks::thirty_two, EscapeBlocks::sixteen,
        EscapeBlocks::eight, EscapeBlocks::none}) {
    if (escape_blocks_available(variant)) variants.push_back(variant);
  }
  return variants;
}

// Decodes `raw` held in a buffer of exactly its size, so that the sanitizer
// build reports any read past `readable_end`: the variant decode_escapes picks,
// then every variant this processor has.
template <unsigned Ends>
void expect_decodes(std::string_view raw, std::string_view ends) {
  const auto buffer = std::make_unique<char[]>(raw.size() + 1);
  std::copy(raw.begin(), raw.end(), buffer.get());
  const char* const begin = buffer.get();
  std::size_t text_size = 0;
  const std::string expected = model_decode(raw, ends, &text_size);
  const auto check = [&](const char* variant, auto decode) {
    std::vector<char> out(raw.size() + decode_output_slack);
    const EscapeDecoding decoded = decode(begin, begin + raw.size(), out.data());
    const std::string_view written(out.data(), static_cast<std::size_t>(decoded.out - out.data()));
    EXPECT_EQ(written, expected) << variant << ": " << raw;
    EXPECT_EQ(decoded.read - begin, static_cast<std::ptrdiff_t>(text_size))
        << variant << " stopped early or late: " << raw;
    EXPECT_EQ(decoded.non_ascii, has_non_ascii(expected)) << variant << ": " << raw;
    if constexpr ((Ends & target_equals) != 0) {
      // A variant may note fewer run ends than there are (a tail read byte by
      // byte notes none), but only true ones, the later after the earlier.
      const std::vector<RunEnd> run_ends = model_run_ends(raw, text_size);
      const auto noted = [&](const char* read, const char* written) {
        return RunEnd{read - begin, written - out.data()};
      };
      const bool later = decoded.resume_read != nullptr;
      const bool earlier = decoded.earlier_resume_read != nullptr;
      EXPECT_TRUE(later || !earlier) << variant << ": " << raw;
      if (later) {
        const RunEnd last = noted(decoded.resume_read, decoded.resume_out);
        EXPECT_NE(std::find(run_ends.begin(), run_ends.end(), last), run_ends.end())
            << variant << " noted no run end at " << last.raw << ": " << raw;
        if (earlier) {
          const RunEnd before = noted(decoded.earlier_resume_read, decoded.earlier_resume_out);
          EXPECT_NE(std::find(run_ends.begin(), run_ends.end(), before), run_ends.end())
              << variant << " noted no run end at " << before.raw << ": " << raw;
          EXPECT_LT(before.raw, last.raw) << variant << ": " << raw;
        }
      }
    }
  };
  check("picked", [](const char* read, const char* end, char* out) {
    return decode_escapes<Ends>(read, end, end, out);
  });
  for (const EscapeBlocks variant : available_variants()) {
    const std::string name = "variant " + std::to_string(static_cast<int>(variant));
    check(name.c_str(), [variant](const char* read, const char* end, char* out) {
      return decode_escapes_with<Ends>(variant, read, end, end, out);
    });
  }
}

// The end of a text, the separator after it, and escapes cut off by either,
// at every offset from a block's start, up to past a block of sixty-four;
// bytes after the separator, which look like a continued escape or hold
// non-ASCII, must not count.
TEST(DecodeEscapes, StopsAtTheFirstSeparatorAtEveryOffset) {
  for (std::size_t offset = 0; offset < 72; ++offset) {
    const std::string lead(offset, 'a');
    for (std::string_view tail :
         {"%41+b"sv, "%4&1b"sv, "%4=1b"sv, "%&41"sv, "+%C3%A9=x&y"sv, "%E4%BD%A0%E5%A5%BD&%C3"sv,
          "x&\xC3\xA9"sv, "%C3=%A9&"sv, "%%41%"sv}) {
      const std::string raw = lead + std::string(tail) + std::string(offset % 20, 'z');
      expect_decodes<target_ampersand>(raw, "&");
      expect_decodes<target_ampersand | target_equals>(raw, "&=");
      expect_decodes<0>(raw, "");
    }
  }
}

// A known end inside a larger readable buffer: the bytes past it may be
// read, never decoded, even when they would complete an escape or are
// non-ASCII.
TEST(DecodeEscapes, BytesPastAKnownEndAreNotTheText) {
  const std::string body = std::string(20, 'p') + "%4" + "1\xC3\xA9" + std::string(20, 'q');
  for (std::size_t end = 20; end <= 23; ++end) {
    std::vector<char> out(end + decode_output_slack);
    const EscapeDecoding decoded = decode_escapes<0>(body.data() + 20, body.data() + end,
                                                     body.data() + body.size(), out.data());
    std::size_t text_size = 0;
    const std::string expected =
        model_decode(std::string_view(body).substr(20, end - 20), "", &text_size);
    EXPECT_EQ(std::string_view(out.data(), static_cast<std::size_t>(decoded.out - out.data())),
              expected)
        << "end " << end;
    EXPECT_EQ(decoded.read, body.data() + end);
    EXPECT_EQ(decoded.non_ascii, has_non_ascii(expected)) << "end " << end;
  }
}

// Every pair of bytes: their byte when both are hexadecimal digits, in
// either case, and a negative number otherwise.
TEST(DecodeEscapes, EveryPairOfDigitBytesGivesItsByte) {
  const auto digit = [](int c) {
    return std::isxdigit(c) != 0 ? (std::isdigit(c) != 0 ? c - '0' : std::tolower(c) - 'a' + 10)
                                 : -1;
  };
  for (int high = 0; high < 256; ++high) {
    for (int low = 0; low < 256; ++low) {
      const char pair[2] = {static_cast<char>(high), static_cast<char>(low)};
      const int expected = digit(high) >= 0 && digit(low) >= 0 ? digit(high) * 16 + digit(low) : -1;
      if (expected >= 0) {
        ASSERT_EQ(escaped_byte(pair), expected) << high << ' ' << low;
      } else {
        ASSERT_LT(escaped_byte(pair), 0) << high << ' ' << low;
      }
    }
  }
}

// Random texts thick with escapes, digits, plus signs, separators and
// non-ASCII bytes, so that escapes fall in every lane of a block, in runs
// and alone, whole and cut off by a separator, a '%' or the end.
TEST(DecodeEscapes, MatchesTheRulesOnRandomTexts) {
  constexpr std::string_view alphabet = "%%%%41aFg0+&=x\xC3\xA9";
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string raw(next() % 80, ' ');
    for (char& c : raw) c = alphabet[next() % alphabet.size()];
    expect_decodes<target_ampersand>(raw, "&");
    expect_decodes<target_ampersand | target_equals>(raw, "&=");
    expect_decodes<0>(raw, "");
  }
}

// Long texts, which go on in wider blocks past their first few hundred
// bytes: the flag for non-ASCII bytes written before the change of width
// carries over, and escapes and separators fall on every side of it.
TEST(DecodeEscapes, LongTextsChangeWidthWithoutLosingAByte) {
  std::uint32_t state = 777;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 400; ++round) {
    const std::size_t size = 300 + next() % 600;
    std::string raw(size, ' ');
    for (char& c : raw) c = "abc+de"[next() % 6];
    // A few escapes, a non-ASCII byte and perhaps a separator, anywhere.
    for (int i = 0; i < 4; ++i) raw.replace(next() % (size - 3), 3, "%4A");
    if (round % 2 == 0) raw[next() % size] = '\xC3';
    if (round % 3 == 0) raw[250 + next() % (size - 250)] = "&="[next() % 2];
    expect_decodes<target_ampersand>(raw, "&");
    expect_decodes<target_ampersand | target_equals>(raw, "&=");
    expect_decodes<0>(raw, "");
  }
}

}  // namespace
}  // namespace larkspur
