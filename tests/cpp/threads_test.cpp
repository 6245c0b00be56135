// The core on many threads at once: decoding, grouping, placement and
// normalisation over bodies that all threads share, each thread's results
// equal to those of one thread alone, and each thread's own hash keys.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "form/form_pair_reader.h"
#include "form/grouped_map.h"
#include "nested/build_nested_tree.h"
#include "nested/fill_budget.h"
#include "nested/form_value.h"
#include "nested/key_path.h"
#include "nested/normalise_tree.h"
#include "nested/place_leaf.h"
#include "seams.h"
#include "shared/hash_key_source.h"

namespace larkspur {
namespace {

// With seven shared bodies, each thread makes 3 * 7 = 21 calls of run_core and then draws 8 keys
// of its own.
constexpr int thread_count = 16;
constexpr int rounds = 3;
constexpr int keys_per_thread = 8;

// Bodies with bracketed, repeated and escaped names, a long one whose maps
// and Objects grow several times, one that fills an Array with Nulls, and a
// deep path.
std::vector<std::string> make_shared_bodies() {
  // The test reads results back by position: these four bodies are 0 to 3, so the long one pushed
  // next is body 4, the one whose entry count is checked. A body inserted before it would shift
  // that index.
  std::vector<std::string> bodies = {
      "user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+",
      "a=1&a=2&a[3]=z&b[0]=&b[0]=x&c[d][e]=%20&c[d][f]=&c=",
      "%C3%A9=caf%C3%A9&a%5Bb%5D=%FF&a+b[c+d]=%E2%82&=&&=x&a[b]=1&a[0]=2",
      "a[0][b]=&a[1][0]=&a[1][0]=&a[7]=x&a[007]=y&a[2][c]=%00",
  };
  // Yields 6501 distinct names: 6000 under items, tags[] once with 3000 values, and k0 to k499
  // with six values each. That is what keeps the entry count above the 6000 the test demands.
  std::string many;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    many += "items[" + n + "][id]=" + n + "&items[" + n + "][name]=+n" + n + "+&tags[]=t" +
            std::to_string(i % 7) + "&k" + std::to_string(i % 500) + "=v&";
  }
  bodies.push_back(std::move(many));
  bodies.push_back("fill[60000]=end&fill[3]=x&fill[3]=y");
  std::string deep = "d";
  // Even i appends [k] and odd i [0], so with the leading d the path has 64 steps and ends in [k].
  // The body uses it twice, giving one name with two values.
  for (int i = 0; i < 63; ++i) deep += i % 2 == 0 ? "[k]" : "[0]";
  bodies.push_back(deep + "=leaf&" + deep + "=again");
  return bodies;
}

// Declared ahead because walk_tail and walk_tree call each other.
std::string walk_tree(const FormValue& root);

// The walk of the containers a Tail stands for: each step's container holds
// only the next, behind the Nulls of an Index.
std::string walk_tail(const FormTail& tail) {
  // Writes what walk_tree would write for the same containers spelled out, so a tree that keeps a
  // Tail and one that has expanded it compare equal. For the steps [k][2] above a leaf x the
  // result is O1:K1:kA3:NNS1:x.
  std::string out;
  PathStep step;
  for (std::size_t from = tail.from; read_tail_step(tail, from, step); from = step.end) {
    if (step.kind == StepKind::Key) {
      out += "O1:K" + std::to_string(step.key.size()) + ":" + std::string(step.key);
    } else {
      out += "A" + std::to_string(step.index + 1) + ":" + std::string(step.index, 'N');
    }
  }
  return out + walk_tree(tail.value);
}

// The tree in pre-order, with kinds, keys, lengths and texts, walked with an
// explicit stack (a Tail's leaf is shallow); two trees are equal when their
// walks are.
std::string walk_tree(const FormValue& root) {
  std::string out;
  // The key is null for the root and for Array elements, and points at the entry's key for an
  // Object member. Both pointers refer into the tree, which must stay unchanged during the walk.
  std::vector<std::pair<const FormValue*, const std::string_view*>> pending{{&root, nullptr}};
  while (!pending.empty()) {
    // Copied, not bound by reference, because pop_back destroys the element.
    const auto [value, key] = pending.back();
    pending.pop_back();
    if (key != nullptr) out += "K" + std::to_string(key->size()) + ":" + std::string(*key);
    switch (value->kind()) {
      case ValueKind::Tail:
        out += walk_tail(value->tail());
        break;
      case ValueKind::Null:
        out += "N";
        break;
      case ValueKind::String:
        // The length prefix keeps text apart from structure: a String holding N gives S1:N, while
        // a Null gives a bare N.
        out += "S" + std::to_string(value->text().size()) + ":";
        out += value->text();
        break;
      case ValueKind::Array: {
        const FormArray& array = value->array();
        out += "A" + std::to_string(array_length(array)) + ":";
        // The visit runs forwards but the stack pops last in, first out, so the elements are
        // gathered first and then pushed from the back.
        std::vector<const FormValue*> elements;
        for_each_element(array,
                         [&elements](const FormValue& element) { elements.push_back(&element); });
        for (std::size_t i = elements.size(); i-- > 0;) pending.push_back({elements[i], nullptr});
        break;
      }
      case ValueKind::Object: {
        const ObjectEntries& entries = value->object().entries;
        out += "O" + std::to_string(entries.size()) + ":";
        // Pushed in reverse so that the entries come out in stored order. Order therefore counts:
        // equal members in a different order give different walks.
        for (std::size_t i = entries.size(); i-- > 0;) {
          pending.push_back({&entries[i].value, &entries[i].key});
        }
        break;
      }
    }
  }
  return out;
}

// Holds copies only, since the store, map and trees behind them end with run_core. The defaulted
// comparison covers the two flags as well as the texts.
struct Outcome {
  std::vector<std::pair<std::string, std::string>> pairs;
  bool views_inside_body = true;
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
  std::string built;       // build_nested_tree
  std::string placed;      // place_leaf called entry by entry
  std::string normalised;  // normalise_tree of the built tree
  bool fill_limit_hit = false;

  bool operator==(const Outcome&) const = default;
};

bool lies_inside(std::string_view part, std::string_view whole) {
  // An empty view may point anywhere, so its address is not checked.
  if (part.empty()) return true;
  // Compared as integers because ordering pointers into unrelated arrays is unspecified. With
  // whole at 100 and 10 bytes long, a part at 108 passes with 2 bytes and fails with 3.
  const auto start = reinterpret_cast<std::uintptr_t>(whole.data());
  const auto at = reinterpret_cast<std::uintptr_t>(part.data());
  return at >= start && at + part.size() <= start + whole.size();
}

Outcome run_core(std::string_view body) {
  Outcome outcome;
  TextStore store;
  FormPairReader reader = make_form_pair_reader(body, store);
  while (std::optional<FormPair> pair = next_pair(reader)) {
    for (const DecodedText* text : {&pair->name, &pair->value}) {
      // Stored texts are exempt, as their bytes need not lie in the body.
      if (!text->is_stored && !lies_inside(text->view, body)) outcome.views_inside_body = false;
    }
    outcome.pairs.emplace_back(text_bytes(pair->name), text_bytes(pair->value));
  }

  const GroupedMap map = group_pairs(body);
  for (const GroupedEntry& entry : entries(map)) {
    std::vector<std::string> values;
    for_each_value(map, entry, [&values](std::string_view value) { values.emplace_back(value); });
    outcome.grouped.emplace_back(entry_name(entry), std::move(values));
  }

  // An exception leaves the remaining walks empty and sets the flag, so the outcome can still be
  // compared.
  try {
    FillBudget budget = make_fill_budget(body.size());
    FormValue built = build_nested_tree(map, budget);
    outcome.built = walk_tree(built);

    // A fresh budget, so that what the first build used does not count against the second.
    FillBudget place_budget = make_fill_budget(body.size());
    FormValue root = make_object();
    for (const GroupedEntry& entry : entries(map)) {
      place_leaf(root, parse_key_path(entry_name(entry)), make_leaf(map, entry), place_budget);
    }
    outcome.placed = walk_tree(root);

    // Must come after the walk of built, which is moved from here.
    outcome.normalised = walk_tree(normalise_tree(std::move(built)));
  } catch (const FillLimitExceeded&) {
    outcome.fill_limit_hit = true;
  }
  return outcome;
}

TEST(Threads, SixteenThreadsAgreeWithOneAndDrawTheirOwnHashKeys) {
  const std::vector<std::string> bodies = make_shared_bodies();
  std::vector<Outcome> reference;
  for (const std::string& body : bodies) {
    reference.push_back(run_core(body));
    const Outcome& alone = reference.back();
    ASSERT_TRUE(alone.views_inside_body);
    ASSERT_FALSE(alone.fill_limit_hit);
    ASSERT_EQ(alone.placed, alone.built)
        << "place_leaf entry by entry differs from build_nested_tree";
  }
  // The long body is worth racing on only if it really builds a big tree.
  ASSERT_GT(reference[4].grouped.size(), 6000u);

  struct ThreadReport {
    std::vector<std::size_t> mismatched_bodies;
    std::vector<HashKey> keys;
  };
  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock. The main thread reads them only after the joins.
  std::vector<ThreadReport> reports(thread_count);
  // Holds the threads until all 16 have arrived, so the count must equal the number started.
  std::latch start(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is by reference and
    // must outlive the joins.
    threads.emplace_back([&, t] {
      ThreadReport& report = reports[t];
      start.arrive_and_wait();
      for (int round = 0; round < rounds; ++round) {
        // Threads start at different bodies so that different steps overlap.
        for (std::size_t b = 0; b < bodies.size(); ++b) {
          // Thread 9 begins at body 2, for example, and wraps round after body 6.
          const std::size_t i = (b + static_cast<std::size_t>(t)) % bodies.size();
          if (!(run_core(bodies[i]) == reference[i])) report.mismatched_bodies.push_back(i);
        }
      }
      // Drawn in one run with no map made in between, which is why the check below can expect
      // consecutive first halves.
      for (int k = 0; k < keys_per_thread; ++k) report.keys.push_back(next_hash_key());
    });
  }
  // Comes before the assertions that can leave the test early, since destroying a joinable thread
  // ends the program.
  for (std::thread& thread : threads) thread.join();

  std::set<std::pair<std::uint64_t, std::uint64_t>> all_keys;
  std::set<std::pair<std::uint64_t, std::uint64_t>> first_keys;
  const HashKey main_key = next_hash_key();
  all_keys.insert({main_key.k0, main_key.k1});
  for (int t = 0; t < thread_count; ++t) {
    const ThreadReport& report = reports[t];
    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(report.mismatched_bodies.empty())
        << "thread " << t << " got results that differ from one thread alone, first for body "
        << report.mismatched_bodies.front();
    ASSERT_EQ(report.keys.size(), static_cast<std::size_t>(keys_per_thread));
    for (int k = 1; k < keys_per_thread; ++k) {
      EXPECT_EQ(report.keys[k].k0, report.keys[k - 1].k0 + 1)
          << "thread " << t << ": each new map's key advances the first half by one";
      EXPECT_EQ(report.keys[k].k1, report.keys[0].k1) << "thread " << t;
    }
    first_keys.insert({report.keys[0].k0, report.keys[0].k1});
    for (const HashKey& key : report.keys) all_keys.insert({key.k0, key.k1});
  }
  EXPECT_EQ(first_keys.size(), static_cast<std::size_t>(thread_count))
      << "two threads started from the same hash key";
  // A set drops duplicates, so one repeated key would make the size fall short of 16 * 8 + 1 =
  // 129, the last one being the main thread's.
  EXPECT_EQ(all_keys.size(), static_cast<std::size_t>(thread_count * keys_per_thread + 1))
      << "a hash key was handed out twice across threads";
}

}  // namespace
}  // namespace larkspur
