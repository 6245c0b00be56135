// Microbenchmarks of the core over the benchmark corpus: decoding and
// grouping, the nested build with normalisation, and the ada URL library's
// url_search_params parsing the same bodies as the decoder's peer.
//
//   larkspur_core_bench --corpus=DIR [Google Benchmark flags]
//
// DIR is where bench/corpus.py wrote its bodies; manifest.tsv gives their
// order. Each benchmark reports bytes per second over the body and the
// counter time_per_field (seconds), the time per urlencoded field: one
// name=value piece of the body.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ada.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "form/grouped_map.h"
#include "nested/build_nested_tree.h"
#include "nested/fill_budget.h"
#include "nested/normalise_tree.h"

namespace {

struct CorpusBody {
  std::string name;
  std::string bytes;
  std::size_t fields = 0;
};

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
  state.counters["faults_per_call"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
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
    larkspur::FormValue tree = larkspur::normalise_tree(larkspur::build_nested_tree(map, budget));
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
  for (CorpusBody& body : bodies) {
    body.fields = count_fields(larkspur::group_pairs(body.bytes));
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
