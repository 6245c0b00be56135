// find_long_stop and the wide scans: the first stop of a value at every
// position relative to the blocks, and no byte read past the text's end.
#include "shared/byte_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace larkspur {
namespace {

constexpr unsigned value_stops = stop_ampersand | stop_plus | stop_percent | stop_non_ascii;

std::size_t model_first_stop(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_stop_byte<value_stops>(static_cast<unsigned char>(text[i]))) return i;
  }
  return text.size();
}

// Scans `text` held in a buffer of exactly its size, so that the sanitizer
// build reports any read past its end: find_long_stop, then every wide way
// this processor has.
void expect_first_stop(const std::string& text) {
  const auto buffer = std::make_unique<char[]>(text.size());
  text.copy(buffer.get(), text.size());
  const char* const begin = buffer.get();
  const char* const end = begin + text.size();
  const std::size_t expected = model_first_stop(text);
  EXPECT_EQ(find_long_stop<value_stops>(begin, end) - begin, static_cast<std::ptrdiff_t>(expected))
      << "find_long_stop, size " << text.size();
  for (const WideScan scan : {WideScan::sixty_four, WideScan::thirty_two, WideScan::sixteen}) {
    if (!wide_scan_available(scan)) continue;
    EXPECT_EQ(find_stop_wide_with<value_stops>(scan, begin, end) - begin,
              static_cast<std::ptrdiff_t>(expected))
        << "way " << static_cast<int>(scan) << ", size " << text.size();
  }
}

// Each stop byte at every position of texts up to past two blocks of 128,
// and none at all; the bytes around the stops ('=', DEL, digits) are none.
TEST(FindLongStop, FindsTheFirstStopAtEveryPosition) {
  for (std::size_t size = 0; size <= 300; ++size) {
    const std::string plain(size, 'a');
    expect_first_stop(plain);
    for (std::size_t at = 0; at < size; ++at) {
      for (const char stop : {'&', '+', '%', '\x80', '\xFF'}) {
        std::string text = plain;
        text[at] = stop;
        if (at + 1 < size) text[at + 1] = "=\x7F"[at % 2];  // no stops
        expect_first_stop(text);
      }
    }
  }
}

// A later stop does not hide an earlier one in the same or the next block.
TEST(FindLongStop, TheEarlierOfTwoStopsWins) {
  for (std::size_t first = 60; first < 200; first += 7) {
    for (std::size_t gap = 1; gap < 140; gap += 13) {
      std::string text(first + gap + 10, 'q');
      text[first + gap] = '&';
      text[first] = '%';
      expect_first_stop(text);
    }
  }
}

}  // namespace
}  // namespace larkspur
