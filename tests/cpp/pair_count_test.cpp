// count_pairs: the non-empty pieces of a body, which every value of the
// map is given capacity for at once.
#include "form/pair_count.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "form/form_pair_reader.h"

namespace larkspur {
namespace {

std::size_t pairs_read(const std::string& body) {
  TextStore store;
  FormPairReader reader = make_form_pair_reader(body, store);
  std::size_t pairs = 0;
  while (next_pair(reader)) ++pairs;
  return pairs;
}

// Every variant of counting that this processor has, the portable one at least.
std::vector<PairCounter> available_counters() {
  std::vector<PairCounter> counters;
  for (const PairCounter counter :
       {PairCounter::avx2, PairCounter::popcnt, PairCounter::portable}) {
    if (pair_counter_available(counter)) counters.push_back(counter);
  }
  return counters;
}

struct CountCase {
  std::string body;
  std::size_t pairs;
};

TEST(CountPairs, CountsNonEmptyPieces) {
  const CountCase cases[] = {
      {"", 0},
      {"&", 0},
      {"&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&", 0},
      {"a", 1},
      {"=", 1},
      {"a=1&b=2", 2},
      {"&a&&b&", 2},
      // Pieces that start, end or are split at a block edge.
      {std::string(15, 'x') + "&y", 2},
      {std::string(16, 'x') + "&y", 2},
      {std::string(15, '&') + "y" + std::string(16, '&') + "z", 2},
      {std::string(31, 'x') + "&", 1},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(count_pairs(c.body), c.pairs) << '"' << c.body << '"';
    for (const PairCounter counter : available_counters()) {
      EXPECT_EQ(count_pairs_with(counter, c.body), c.pairs)
          << '"' << c.body << "\" counted by variant " << static_cast<int>(counter);
    }
    EXPECT_EQ(pairs_read(c.body), c.pairs) << '"' << c.body << '"';
  }
}

// The count is the reader's, on bodies long enough for the byte lanes of
// the block count to be summed several times.
TEST(CountPairs, AgreesWithTheReader) {
  std::mt19937 random(7);
  for (const std::size_t size : {17u, 63u, 64u, 65u, 100u, 255u, 256u, 257u, 4095u, 4096u, 4097u,
                                 16 * 255u + 3, 2 * 64 * 127u + 9, 100000u}) {
    for (const char* alphabet : {"a&", "&&&a", "ab=&", "&"}) {
      const std::string letters(alphabet);
      std::string body(size, ' ');
      for (char& c : body) c = letters[random() % letters.size()];
      const std::size_t expected = pairs_read(body);
      EXPECT_EQ(count_pairs(body), expected) << size << " bytes of " << alphabet;
      for (const PairCounter counter : available_counters()) {
        EXPECT_EQ(count_pairs_with(counter, body), expected)
            << size << " bytes of " << alphabet << ", counted by variant "
            << static_cast<int>(counter);
      }
    }
  }
  const std::string every_other = [] {
    std::string body;
    for (int i = 0; i < 100000; ++i) body += "a&";
    return body;
  }();
  EXPECT_EQ(count_pairs(every_other), 100000u) << "a long body of short pairs";
}

}  // namespace
}  // namespace larkspur
