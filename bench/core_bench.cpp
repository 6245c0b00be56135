// Microbenchmarks of the core over the benchmark corpus: decoding and
// grouping, the nested build with normalisation, and the ada URL library's
// url_search_params parsing the same bodies as the decoder's peer.
//
//   larkspur_core_bench --corpus=DIR [Google Benchmark flags]
//
// DIR is where bench/corpus.py wrote its bodies; manifest.tsv gives their
// order; three bodies with nothing to decode are made here. Each benchmark
// reports bytes per second over the body, the counter time_per_field
// (seconds), the time per urlencoded field: one name=value piece of the
// body, and the peak heap bytes a call holds beyond its result.
#include <ada.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "form/grouped_map.h"
#include "nested/build_nested_tree.h"
#include "nested/fill_budget.h"
#include "nested/normalise_tree.h"
#include "nested/tree_memory.h"
#include "shared/scratch_memory.h"

// Peak heap use of one call, measured outside the timed loops: while
// `tracking` is set, the global operator new and delete keep the bytes held
// (as the allocator sizes the blocks) and the most held at once.
namespace memory {
bool tracking = false;
std::int64_t held = 0;
std::int64_t peak = 0;

void* allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (tracking) {
    held += static_cast<std::int64_t>(malloc_usable_size(block));
    if (held > peak) peak = held;
  }
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  if (tracking) held -= static_cast<std::int64_t>(malloc_usable_size(block));
  std::free(block);
}

// The most bytes `run` holds at once; everything it allocates it frees.
// The thread's scratch blocks are released first, so that the call pays for
// all it uses, as the first call of a thread does.
template <typename Run>
std::int64_t peak_of(Run&& run) {
  larkspur::clear_scratch_cache();
  held = 0;
  peak = 0;
  tracking = true;
  run();
  tracking = false;
  return peak;
}
}  // namespace memory

void* operator new(std::size_t size) { return memory::allocate(size); }
void* operator new[](std::size_t size) { return memory::allocate(size); }
void operator delete(void* block) noexcept { memory::release(block); }
void operator delete[](void* block) noexcept { memory::release(block); }
void operator delete(void* block, std::size_t) noexcept { memory::release(block); }
void operator delete[](void* block, std::size_t) noexcept { memory::release(block); }

namespace {

struct CorpusBody {
  std::string name;
  std::string bytes;
  std::size_t fields = 0;
  std::size_t names = 0;
  std::int64_t peak_grouped = 0;  // bytes held at most by group_pairs
  std::int64_t peak_nested = 0;   // ... by the map and the normalised tree together
  // No '%', '+' or non-ASCII byte: every text is a view of the body, and the
  // call needs no memory for decoded texts.
  bool nothing_to_decode = false;
};

bool has_nothing_to_decode(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '%' || c == '+' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Bodies with nothing to decode, where every text is a view of the body:
// the memory that a call needs beyond its result is then the map alone.
std::vector<CorpusBody> plain_bodies() {
  std::vector<CorpusBody> bodies(3);
  bodies[0].name = "plain_fields_1m";  // distinct names, short values
  for (int i = 0; bodies[0].bytes.size() < 1'000'000; ++i) {
    bodies[0].bytes += "field_" + std::to_string(i) + "=value_" + std::to_string(i % 97) + "&";
  }
  bodies[1].name = "plain_repeated_1m";  // one name, many values
  while (bodies[1].bytes.size() < 1'000'000) bodies[1].bytes += "tag=value_of_a_tag&";
  bodies[2].name = "plain_value_1m";  // one long value
  bodies[2].bytes = "text=" + std::string(1'000'000, 'x');
  return bodies;
}

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<CorpusBody> load_corpus(const std::string& directory) {
  std::vector<CorpusBody> bodies;
  std::istringstream manifest(read_whole_file(directory + "/manifest.tsv"));
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty()) continue;
    CorpusBody body;
    body.name = line.substr(0, line.find('\t'));
    body.bytes = read_whole_file(directory + "/" + body.name + ".form");
    bodies.push_back(std::move(body));
  }
  return bodies;
}

std::size_t count_fields(const larkspur::GroupedMap& map) {
  std::size_t fields = 0;
  for (const larkspur::GroupedEntry& entry : larkspur::entries(map)) fields += entry.value_count;
  return fields;
}

// Minor page faults of this process so far: a freed block that the
// allocator hands back to the system costs a fault per page when the next
// iteration touches it again, which shows in the time.
std::int64_t minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Bytes of the body per second, and the time per field: a counter made
// iteration-invariant, rated and inverted gives seconds per field (printed
// with an SI prefix, so the console shows e.g. 35.2ns).
void report_rates(benchmark::State& state, const CorpusBody& body, std::int64_t faults) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.bytes.size()));
  state.counters["time_per_field"] = benchmark::Counter(
      static_cast<double>(body.fields),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["fields"] = static_cast<double>(body.fields);
  state.counters["names"] = static_cast<double>(body.names);
  state.counters["faults_per_call"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.counters["body_bytes"] = static_cast<double>(body.bytes.size());
  state.counters["peak_grouped_bytes"] = static_cast<double>(body.peak_grouped);
  state.counters["peak_nested_bytes"] = static_cast<double>(body.peak_nested);
  state.counters["nothing_to_decode"] = body.nothing_to_decode ? 1 : 0;
}

// Decoding and grouping: the map is made and released on every iteration,
// as one call of parse makes and releases it.
void decode_group(benchmark::State& state, const CorpusBody* body) {
  const std::int64_t faults_before = minor_faults();
  for (auto _ : state) {
    larkspur::GroupedMap map = larkspur::group_pairs(body->bytes);
    benchmark::DoNotOptimize(map.entries.data());
    benchmark::ClobberMemory();
  }
  report_rates(state, *body, minor_faults() - faults_before);
}

// Key paths and placement, then normalisation, over a map made once
// outside the timing: the part of parse(body, True) that follows grouping,
// short of making Python objects.
void nested_tree(benchmark::State& state, const CorpusBody* body) {
  const larkspur::GroupedMap map = larkspur::group_pairs(body->bytes);
  const std::int64_t faults_before = minor_faults();
  for (auto _ : state) {
    larkspur::FillBudget budget = larkspur::make_fill_budget(body->bytes.size());
    larkspur::TreeArena arena(larkspur::tree_arena_bytes_per_name * map.entries.size());
    larkspur::FormValue tree =
        larkspur::normalise_tree(larkspur::build_nested_tree(map, budget, &arena));
    benchmark::DoNotOptimize(&tree);
    benchmark::ClobberMemory();
  }
  report_rates(state, *body, minor_faults() - faults_before);
}

// The peer: ada splits, replaces '+' and percent-decodes every name and
// value into std::string pairs. Walking the entries keeps the work live.
void ada_search_params(benchmark::State& state, const CorpusBody* body) {
  const std::int64_t faults_before = minor_faults();
  for (auto _ : state) {
    ada::url_search_params params(body->bytes);
    std::size_t total = 0;
    for (const auto& [name, value] : params) total += name.size() + value.size();
    benchmark::DoNotOptimize(total);
  }
  report_rates(state, *body, minor_faults() - faults_before);
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus_directory;
  std::vector<char*> passed_on;
  for (int i = 0; i < argc; ++i) {
    std::string_view argument(argv[i]);
    if (argument.starts_with("--corpus=")) {
      corpus_directory = std::string(argument.substr(9));
    } else {
      passed_on.push_back(argv[i]);
    }
  }
  if (corpus_directory.empty()) {
    std::fprintf(stderr, "usage: %s --corpus=DIR [benchmark flags]\n", argv[0]);
    return 2;
  }
  // Registered benchmarks keep pointers into this vector, which is not
  // changed again.
  std::vector<CorpusBody> bodies = load_corpus(corpus_directory);
  for (CorpusBody& plain : plain_bodies()) bodies.push_back(std::move(plain));
  for (CorpusBody& body : bodies) {
    const larkspur::GroupedMap map = larkspur::group_pairs(body.bytes);
    body.fields = count_fields(map);
    body.names = larkspur::entries(map).size();
    body.nothing_to_decode = has_nothing_to_decode(body.bytes);
    body.peak_grouped = memory::peak_of([&body] {
      const larkspur::GroupedMap map = larkspur::group_pairs(body.bytes);
      benchmark::DoNotOptimize(map.entries.data());
    });
    body.peak_nested = memory::peak_of([&body] {
      const larkspur::GroupedMap map = larkspur::group_pairs(body.bytes);
      larkspur::FillBudget budget = larkspur::make_fill_budget(body.bytes.size());
      larkspur::TreeArena arena(larkspur::tree_arena_bytes_per_name * map.entries.size());
      const larkspur::FormValue tree =
          larkspur::normalise_tree(larkspur::build_nested_tree(map, budget, &arena));
      benchmark::DoNotOptimize(&tree);
    });
  }
  for (const CorpusBody& body : bodies) {
    benchmark::RegisterBenchmark("decode_group/" + body.name, decode_group, &body);
    benchmark::RegisterBenchmark("nested_tree/" + body.name, nested_tree, &body);
    benchmark::RegisterBenchmark("ada_search_params/" + body.name, ada_search_params, &body);
  }

  int passed_count = static_cast<int>(passed_on.size());
  benchmark::Initialize(&passed_count, passed_on.data());
  if (benchmark::ReportUnrecognizedArguments(passed_count, passed_on.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
