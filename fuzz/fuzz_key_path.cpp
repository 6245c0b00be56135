// Fuzz target for parse_key_path: the invariants every KeyPath keeps, and
// agreement with a character-by-character model of the bracket syntax.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "nested/key_path.h"
#include "nested/path_resume.h"
#include "seams.h"

namespace {

struct ModelStep {
  bool is_index = false;
  std::uint64_t index = 0;
  std::string key;
};

// A non-empty run of ASCII digits is an Index when its value, leading zeros
// aside, is at most 2^64 - 1; this compares digit strings instead of doing
// arithmetic.
ModelStep model_classify(const std::string& segment) {
  ModelStep step;
  step.key = segment;
  if (segment.empty()) return step;
  for (const char c : segment) {
    if (c < '0' || c > '9') return step;
  }
  const std::size_t first_nonzero = segment.find_first_not_of('0');
  const std::string digits =
      first_nonzero == std::string::npos ? std::string("0") : segment.substr(first_nonzero);
  static const std::string largest = "18446744073709551615";
  if (digits.size() > largest.size()) return step;
  if (digits.size() == largest.size() && digits > largest) return step;
  step.is_index = true;
  step.key.clear();
  for (const char c : digits) step.index = step.index * 10 + static_cast<std::uint64_t>(c - '0');
  return step;
}

// The bracket syntax as a three-state machine over the bytes: the head
// before the first '[', the text between segments (skipped), and the inside
// of a segment, which only ']' closes. A segment still open at the end is
// dropped.
std::vector<ModelStep> model_parse(std::string_view name) {
  enum class State { Head, Between, Inside };
  std::vector<ModelStep> steps;
  State state = State::Head;
  std::string current;
  for (const char c : name) {
    switch (state) {
      case State::Head:
        if (c == '[') {
          steps.push_back(ModelStep{false, 0, current});
          current.clear();
          state = State::Inside;
        } else {
          current.push_back(c);
        }
        break;
      case State::Between:
        if (c == '[') {
          current.clear();
          state = State::Inside;
        }
        break;
      case State::Inside:
        if (c == ']') {
          steps.push_back(model_classify(current));
          current.clear();
          state = State::Between;
        } else {
          current.push_back(c);
        }
        break;
    }
  }
  if (state == State::Head) steps.push_back(ModelStep{false, 0, current});
  return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const larkspur::KeyPath path = larkspur::parse_key_path(name);

  std::size_t closing = 0;
  for (const char c : name) closing += c == ']';
  FUZZ_CHECK(!path.empty(), "a KeyPath has at least one step");
  FUZZ_CHECK(path.front().kind == larkspur::StepKind::Key, "the first step is a Key");
  FUZZ_CHECK(path.size() <= closing + 1, "a KeyPath has at most one step more than ']' characters");

  const std::vector<ModelStep> expected = model_parse(name);
  FUZZ_CHECK(path.size() == expected.size(), "the number of steps matches the model");
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool is_index = path[i].kind == larkspur::StepKind::Index;
    FUZZ_CHECK(is_index == expected[i].is_index, "each step's kind matches the model");
    if (is_index) {
      FUZZ_CHECK(path[i].index == expected[i].index, "each Index matches the model");
    } else {
      FUZZ_CHECK(path[i].key == expected[i].key, "each Key text matches the model");
    }
  }

  // A pure function of the name: a second parse of a copy gives the same path.
  const std::string copy(name);
  const larkspur::KeyPath again = larkspur::parse_key_path(copy);
  FUZZ_CHECK(again.size() == path.size(), "parsing is repeatable");
  for (std::size_t i = 0; i < path.size(); ++i) {
    FUZZ_CHECK(again[i].kind == path[i].kind && again[i].index == path[i].index &&
                   again[i].key == path[i].key,
               "parsing is repeatable");
  }

  // A name read after another: the steps it shares with the other's path
  // are kept, the rest read on, and the path is the one read afresh. The
  // two names are the input's parts around its first newline, or its first
  // half and the whole.
  const std::size_t cut = name.find('\n');
  const std::string_view first =
      cut == std::string_view::npos ? name.substr(0, name.size() / 2) : name.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? name : name.substr(cut + 1);
  larkspur::KeyPath shared_path = larkspur::parse_key_path(first);
  const larkspur::KeyPath fresh = larkspur::parse_key_path(second);
  const std::size_t shared =
      larkspur::steps_in_common(shared_path, first, second, shared_path.size() - 1);
  for (std::size_t i = 0; i < shared; ++i) {
    FUZZ_CHECK(i < fresh.size() && shared_path[i].end == fresh[i].end,
               "a shared step ends where the name's own step ends");
  }
  larkspur::parse_key_path_after(second, shared, shared_path);
  FUZZ_CHECK(shared_path.size() == fresh.size(), "reading on gives as many steps as afresh");
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    FUZZ_CHECK(shared_path[i].kind == fresh[i].kind && shared_path[i].index == fresh[i].index &&
                   shared_path[i].key == fresh[i].key && shared_path[i].end == fresh[i].end,
               "reading on gives the steps read afresh");
  }
  return 0;
}
