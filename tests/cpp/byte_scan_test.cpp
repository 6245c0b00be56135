// find_long_target and the wide scans: the first target byte of a value at every
// position relative to the blocks, and no byte read past the text's end.
#include "shared/byte_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace larkspur {
namespace {

constexpr unsigned value_targets =
    target_ampersand | target_plus | target_percent | target_non_ascii;

std::size_t model_first_target(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_target_byte<value_targets>(static_cast<unsigned char>(text[i]))) return i;
  }
  return text.size();
}

// Scans `text` held in a buffer of exactly its size, so that the sanitizer
// build reports any read past its end: find_long_target, then every wide variant
// this processor has.
void expect_first_target(const std::string& text) {
  const auto buffer = std::make_unique<char[]>(text.size());
  text.copy(buffer.get(), text.size());
  const char* const begin = buffer.get();
  const char* const end = begin + text.size();
  const std::size_t expected = model_first_target(text);
  EXPECT_EQ(find_long_target<value_targets>(begin, end) - begin,
            static_cast<std::ptrdiff_t>(expected))
      << "find_long_target, size " << text.size();
  for (const WideScan scan : {WideScan::sixty_four, WideScan::thirty_two, WideScan::sixteen}) {
    if (!wide_scan_available(scan)) continue;
    EXPECT_EQ(find_target_wide_with<value_targets>(scan, begin, end) - begin,
              static_cast<std::ptrdiff_t>(expected))
        << "variant " << static_cast<int>(scan) << ", size " << text.size();
  }
}

// Each target byte at every position of texts up to past two blocks of 128,
// and none at all; the bytes around them ('=', DEL) are none.
TEST(FindLongStop, FindsTheFirstTargetByteAtEveryPosition) {
  for (std::size_t size = 0; size <= 300; ++size) {
    const std::string plain(size, 'a');
    expect_first_target(plain);
    for (std::size_t at = 0; at < size; ++at) {
      for (const char target : {'&', '+', '%', '\x80', '\xFF'}) {
        std::string text = plain;
        text[at] = target;
        if (at + 1 < size) text[at + 1] = "=\x7F"[at % 2];  // no target bytes
        expect_first_target(text);
      }
    }
  }
}

// A later target byte does not hide an earlier one in the same or the next block.
TEST(FindLongStop, TheEarlierOfTwoTargetBytesWins) {
  for (std::size_t first = 60; first < 200; first += 7) {
    for (std::size_t gap = 1; gap < 140; gap += 13) {
      std::string text(first + gap + 10, 'q');
      text[first + gap] = '&';
      text[first] = '%';
      expect_first_target(text);
    }
  }
}

}  // namespace
}  // namespace larkspur
