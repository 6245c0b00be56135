// parse_key_path: bracketed field names read as Key and Index steps.
#include "nested/key_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "nested/path_resume.h"
#include "seams.h"

namespace larkspur {
namespace {

// A path written as the steps' own notation: Key(text) and Index(n), joined
// by ", ".
std::string describe(const KeyPath& path) {
  std::string out;
  for (const PathStep& step : path) {
    if (!out.empty()) out += ", ";
    if (step.kind == StepKind::Index) {
      out += "Index(" + std::to_string(step.index) + ")";
    } else {
      out += "Key(" + std::string(step.key) + ")";
    }
  }
  return out;
}

struct KeyPathCase {
  std::string_view name;
  std::string_view path;
};

class KeyPathTable : public ::testing::TestWithParam<KeyPathCase> {};

TEST_P(KeyPathTable, ReadsTheNameAsSteps) {
  const KeyPathCase& c = GetParam();
  EXPECT_EQ(describe(parse_key_path(c.name)), c.path) << "name: " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    BracketSyntax, KeyPathTable,
    ::testing::Values(
        KeyPathCase{"a", "Key(a)"}, KeyPathCase{"", "Key()"}, KeyPathCase{"a b", "Key(a b)"},
        KeyPathCase{"a[b]", "Key(a), Key(b)"}, KeyPathCase{"a[0]", "Key(a), Index(0)"},
        KeyPathCase{"a[]", "Key(a), Key()"}, KeyPathCase{"a[][]", "Key(a), Key(), Key()"},
        KeyPathCase{"a[b][0][c]", "Key(a), Key(b), Index(0), Key(c)"},
        KeyPathCase{"[x]", "Key(), Key(x)"}, KeyPathCase{"[0]", "Key(), Index(0)"},
        // The first step is a Key even when it is all digits.
        KeyPathCase{"0[1]", "Key(0), Index(1)"},
        // An unclosed segment ends the path, keeping the steps made so far.
        KeyPathCase{"a[b", "Key(a)"}, KeyPathCase{"a[", "Key(a)"},
        KeyPathCase{"a[b][c", "Key(a), Key(b)"},
        // ']' before the first '[' belongs to the first Key.
        KeyPathCase{"a]b[", "Key(a]b)"}, KeyPathCase{"a]", "Key(a])"},
        // Text outside brackets after the first '[' is skipped.
        KeyPathCase{"a[b]c", "Key(a), Key(b)"}, KeyPathCase{"a[b]c[d]", "Key(a), Key(b), Key(d)"},
        KeyPathCase{"a[b]]", "Key(a), Key(b)"},
        // Brackets do not nest: the first ']' closes the segment.
        KeyPathCase{"a[b[c]]", "Key(a), Key(b[c)"}, KeyPathCase{"a[[b]]", "Key(a), Key([b)"},
        KeyPathCase{"a[]b[]", "Key(a), Key(), Key()"},
        // Only a non-empty run of ASCII digits that fits in 64 bits is an Index.
        KeyPathCase{"a[ 1]", "Key(a), Key( 1)"}, KeyPathCase{"a[1 ]", "Key(a), Key(1 )"},
        KeyPathCase{"a[+1]", "Key(a), Key(+1)"}, KeyPathCase{"a[-1]", "Key(a), Key(-1)"},
        KeyPathCase{"a[1.5]", "Key(a), Key(1.5)"}, KeyPathCase{"a[0x1]", "Key(a), Key(0x1)"},
        KeyPathCase{"a[007]", "Key(a), Index(7)"},
        KeyPathCase{"a[000000000000000000000000000001]", "Key(a), Index(1)"},
        KeyPathCase{"a[00]", "Key(a), Index(0)"},
        KeyPathCase{"a[18446744073709551615]", "Key(a), Index(18446744073709551615)"},
        KeyPathCase{"a[000018446744073709551615]", "Key(a), Index(18446744073709551615)"},
        KeyPathCase{"a[18446744073709551616]", "Key(a), Key(18446744073709551616)"},
        KeyPathCase{"a[18446744073709551620]", "Key(a), Key(18446744073709551620)"},
        KeyPathCase{"a[99999999999999999999]", "Key(a), Key(99999999999999999999)"},
        KeyPathCase{"a[184467440737095516150]", "Key(a), Key(184467440737095516150)"},
        KeyPathCase{"a[\u0663]", "Key(a), Key(\u0663)"},
        KeyPathCase{"a[1\u0663]", "Key(a), Key(1\u0663)"},
        // Multi-byte characters around brackets are cut whole.
        KeyPathCase{"\u00e9[\u4e2d][\U0001F600]", "Key(\u00e9), Key(\u4e2d), Key(\U0001F600)"}));

// Every value from 2^64 - 10 to 2^64 - 1 is an Index, every one of the next
// ten a Key: the overflow test sits exactly at the last digit.
TEST(KeyPath, SixtyFourBitBoundaryIsExact) {
  const std::uint64_t max = UINT64_MAX;
  for (std::uint64_t n = max - 9;; ++n) {
    const std::string name = "a[" + std::to_string(n) + "]";
    const KeyPath path = parse_key_path(name);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[1].kind, StepKind::Index) << n;
    EXPECT_EQ(path[1].index, n);
    if (n == max) break;
  }
  // 18446744073709551616 .. 18446744073709551625: one past the largest value.
  for (int last_digits = 16; last_digits <= 25; ++last_digits) {
    const std::string segment = "184467440737095516" + std::to_string(last_digits);
    const std::string name = "a[" + segment + "]";
    const KeyPath path = parse_key_path(name);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[1].kind, StepKind::Key) << segment;
    EXPECT_EQ(path[1].key, segment);
  }
}

// NUL is an ordinary byte in names and segments.
TEST(KeyPath, KeepsNulCharacters) {
  using namespace std::string_view_literals;
  const KeyPath path = parse_key_path("a\0b[\0][0\0]"sv);
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0].key, "a\0b"sv);
  EXPECT_EQ(path[1].kind, StepKind::Key);
  EXPECT_EQ(path[1].key, "\0"sv);
  EXPECT_EQ(path[2].kind, StepKind::Key);
  EXPECT_EQ(path[2].key, "0\0"sv);
}

// The invariants of every path, over every name of up to seven characters
// drawn from the bytes that matter to the syntax.
TEST(KeyPath, InvariantsHoldForEveryShortName) {
  constexpr std::string_view alphabet = "a0[]";
  std::string name;
  // Counting in base 4 over lengths 0 to 7.
  for (std::size_t length = 0; length <= 7; ++length) {
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < length; ++i) combinations *= alphabet.size();
    for (std::size_t code = 0; code < combinations; ++code) {
      name.clear();
      for (std::size_t i = 0, rest = code; i < length; ++i, rest /= alphabet.size()) {
        name += alphabet[rest % alphabet.size()];
      }
      const KeyPath path = parse_key_path(name);
      ASSERT_FALSE(path.empty()) << name;
      ASSERT_EQ(path[0].kind, StepKind::Key) << name;
      EXPECT_EQ(path[0].key, name.substr(0, name.find('['))) << name;
      const auto closes = static_cast<std::size_t>(std::count(name.begin(), name.end(), ']'));
      EXPECT_LE(path.size(), closes + 1) << name;
    }
  }
}

// The rules read literally, one byte after another.
KeyPath model_key_path(std::string_view name) {
  KeyPath path;
  std::size_t open = name.find('[');
  path.push_back(PathStep{StepKind::Key, 0, 0, name.substr(0, std::min(open, name.size()))});
  while (open != std::string_view::npos) {
    const std::size_t close = name.find(']', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view segment = name.substr(open + 1, close - open - 1);
    PathStep step{StepKind::Key, 0, 0, segment};
    bool fits = !segment.empty();
    std::uint64_t value = 0;
    for (const char c : segment) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      fits = fits && c >= '0' && c <= '9' && value <= (UINT64_MAX - digit) / 10;
      if (!fits) break;
      value = value * 10 + digit;
    }
    if (fits) step = PathStep{StepKind::Index, 0, value, {}};
    path.push_back(step);
    open = name.find('[', close + 1);
  }
  return path;
}

// Names of every length from empty to past the longest scanned a word at a
// time, with the bytes next to '[' and ']' in value ('Z', '\\', '^', and the
// same with the high bit set) that a word scan must not take for them,
// agree with the rules read literally.
TEST(KeyPath, AgreesWithTheRulesOnRandomNames) {
  constexpr std::string_view alphabet =
      "a0[]Z\\^\x80\xDB\xDD"
      "1";
  std::mt19937 random(5);
  for (int round = 0; round < 20000; ++round) {
    std::string name(random() % 90, ' ');
    for (char& c : name) c = alphabet[random() % alphabet.size()];
    const KeyPath path = parse_key_path(name);
    const KeyPath expected = model_key_path(name);
    ASSERT_EQ(path.size(), expected.size()) << name;
    for (std::size_t i = 0; i < path.size(); ++i) {
      ASSERT_EQ(path[i].kind, expected[i].kind) << name << " step " << i;
      if (path[i].kind == StepKind::Index) {
        ASSERT_EQ(path[i].index, expected[i].index) << name << " step " << i;
      } else {
        ASSERT_EQ(path[i].key, expected[i].key) << name << " step " << i;
      }
    }
  }
}

// A name read on from the steps it shares with the name before gives the
// path it gives read alone. The second name keeps a random start of the
// first, so that most pairs share steps, and the bytes before each search
// hold '[' and ']' that a search must not go back to.
TEST(KeyPath, ReadingOnFromSharedStepsAgreesWithReadingAlone) {
  constexpr std::string_view alphabet = "a0[]Z1";
  std::mt19937 random(11);
  const auto random_text = [&](std::size_t size) {
    std::string text(size, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  KeyPath path;
  for (int round = 0; round < 20000; ++round) {
    const std::string first = random_text(random() % 40);
    const std::string second =
        first.substr(0, random() % (first.size() + 1)) + random_text(random() % 12);
    parse_key_path_into(first, path);
    const std::size_t shared = steps_in_common(path, first, second, path.size());
    parse_key_path_after(second, shared, path);
    const KeyPath expected = model_key_path(second);
    ASSERT_EQ(path.size(), expected.size()) << first << " then " << second;
    for (std::size_t i = 0; i < path.size(); ++i) {
      ASSERT_EQ(path[i].kind, expected[i].kind) << first << " then " << second << " step " << i;
      if (path[i].kind == StepKind::Index) {
        ASSERT_EQ(path[i].index, expected[i].index) << first << " then " << second;
      } else {
        ASSERT_EQ(path[i].key, expected[i].key) << first << " then " << second << " step " << i;
      }
    }
  }
}

// A path as long as the name allows: one step per "[x]".
TEST(KeyPath, LongPathIsReadInFull) {
  std::string name = "a";
  for (int i = 0; i < 100000; ++i) name += (i % 2 == 0) ? "[x]" : "[12]";
  const KeyPath path = parse_key_path(name);
  ASSERT_EQ(path.size(), 100001u);
  EXPECT_EQ(path[1].kind, StepKind::Key);
  EXPECT_EQ(path[1].key, "x");
  EXPECT_EQ(path[100000].kind, StepKind::Index);
  EXPECT_EQ(path[100000].index, 12u);
}

// Reading can stop after a number of steps: the rest of the name is not
// read, whatever it holds.
TEST(KeyPath, ReadingStopsAtTheStepsAskedFor) {
  KeyPath path;
  parse_key_path_after("a[b][0][c][d", 0, path, 3);
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[2].kind, StepKind::Index);
  parse_key_path_after("a[b][0]", 0, path, 3);
  EXPECT_EQ(path.size(), 3u);
  parse_key_path_after("a[b]", 0, path, 3);
  EXPECT_EQ(path.size(), 2u);
  parse_key_path_after("a", 0, path, 1);
  EXPECT_EQ(path.size(), 1u);
  parse_key_path_after("a[b][c][d][e]", 0, path);
  parse_key_path_after("a[b][c][x][y][z]", 3, path, 4);
  ASSERT_EQ(path.size(), 4u);
  EXPECT_EQ(path[3].key, "x");
}

}  // namespace
}  // namespace larkspur
