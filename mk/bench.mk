# Benchmarks: the seeded corpus, larkspur.parse against Python peers, what
# an escape costs a whole call (bench/escape_cost.py), the
# core's Google Benchmark microbenchmarks against ada, the time of hostile
# bodies against their size (bench/scaling.py), the instructions per call of
# parse and its floors (bench/instructions.py, under callgrind), and
# bench/results.md with bench/chart.png written from these runs.

BENCH_BUILD := build/bench
BENCH_CORPUS := $(BENCH_BUILD)/corpus
BENCH_CORE_FLAGS ?= --benchmark_min_time=0.2s --benchmark_repetitions=7 \
    --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true
BENCH_PYTHON_FLAGS ?=
# e.g. --quick for sizes a tenth as large
BENCH_SCALING_FLAGS ?=

.PHONY: bench-instructions in-root-bench-instructions bench bench-profile bench-scaling in-root-bench in-root-bench-build \
        in-root-bench-profile in-root-bench-scaling bench-load in-root-bench-load
.PHONY: bench-memory in-root-bench-memory

bench:
	$(FORKY) $(MAKE) --no-print-directory in-root-bench

# Only the module and bench/scaling.py: the table of hostile bodies.
bench-scaling:
	$(FORKY) $(MAKE) --no-print-directory in-root-bench-scaling

bench-profile:
	$(FORKY) $(MAKE) --no-print-directory in-root-bench-profile

# Only the module and bench/memory.py: the peak memory of a call against its
# result, and what a pool of threads holds; rewrites that section of
# bench/results.md.
bench-memory:
	$(FORKY) $(MAKE) --no-print-directory in-root-bench-memory

# Only the end-to-end load benchmark (bench/load.py: wrk against gunicorn and
# uvicorn, about 25 minutes); its section of bench/results.md and
# bench/load_chart.png. e.g. BENCH_LOAD_FLAGS="--duration 3 --runs 1"
bench-load:
	$(FORKY) $(MAKE) --no-print-directory in-root-bench-load

# --- the targets below expect CPython 3.14 at hand -------------------------

BENCH_CONFIGURE = cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPython_EXECUTABLE=$$(command -v $(PYTHON)) \
    -DLARKSPUR_BUILD_BENCH=ON -DLARKSPUR_BUILD_TESTS=OFF >/dev/null

BENCH_LOAD_FLAGS ?=
BENCH_LOAD = $(PYTHON) bench/load.py --module-dir $(BENCH_BUILD) --corpus $(BENCH_CORPUS) \
    --out $(BENCH_BUILD)/load.json --markdown bench/results.md --chart bench/load_chart.png $(BENCH_LOAD_FLAGS)

in-root-bench-load: in-root-bench-build
	$(BENCH_LOAD)

in-root-bench-build:
	$(BENCH_CONFIGURE)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(PYTHON) bench/corpus.py $(BENCH_CORPUS)

in-root-bench: in-root-bench-build
	$(PYTHON) bench/run_python.py --module-dir $(BENCH_BUILD) --corpus $(BENCH_CORPUS) \
	    --out $(BENCH_BUILD)/python.json $(BENCH_PYTHON_FLAGS)
	$(PYTHON) bench/scaling.py --module-dir $(BENCH_BUILD) --out $(BENCH_BUILD)/scaling.json \
	    $(BENCH_SCALING_FLAGS)
	$(BENCH_BUILD)/bench/larkspur_core_bench --corpus=$(BENCH_CORPUS) \
	    --benchmark_out=$(BENCH_BUILD)/core.json --benchmark_out_format=json \
	    $(BENCH_CORE_FLAGS)
	$(PYTHON) bench/instructions.py --module-dir $(BENCH_BUILD) --corpus $(BENCH_CORPUS) \
	    --out $(BENCH_BUILD)/instructions.json
	$(PYTHON) bench/memory.py --module-dir $(BENCH_BUILD) --out $(BENCH_BUILD)/memory.json
	$(PYTHON) bench/escape_cost.py --module-dir $(BENCH_BUILD) --corpus $(BENCH_CORPUS) \
	    --out $(BENCH_BUILD)/escape_cost.json
	$(PYTHON) bench/report.py --python $(BENCH_BUILD)/python.json \
	    --core $(BENCH_BUILD)/core.json --scaling $(BENCH_BUILD)/scaling.json \
	    --instructions $(BENCH_BUILD)/instructions.json --memory $(BENCH_BUILD)/memory.json \
	    --escapes $(BENCH_BUILD)/escape_cost.json \
	    --markdown bench/results.md --chart bench/chart.png
	$(BENCH_LOAD)

in-root-bench-memory:
	$(BENCH_CONFIGURE)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target larkspur
	$(PYTHON) bench/memory.py --module-dir $(BENCH_BUILD) --out $(BENCH_BUILD)/memory.json \
	    --markdown bench/results.md

in-root-bench-scaling:
	$(BENCH_CONFIGURE)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target larkspur
	$(PYTHON) bench/scaling.py --module-dir $(BENCH_BUILD) --out $(BENCH_BUILD)/scaling.json \
	    $(BENCH_SCALING_FLAGS)

# Instruction counts per call of parse over the 75 kB table with callgrind,
# for each build_json and for each floor: every mode runs once with
# BENCH_PROFILE_CALLS calls and once with none, and the difference is one
# call's cost. Needs valgrind on the PATH.
BENCH_PROFILE_CALLS ?= 30

in-root-bench-profile: in-root-bench-build
	@command -v valgrind >/dev/null || { echo "bench-profile: valgrind is not installed" >&2; exit 1; }
	for mode in grouped nested floor_grouped floor_nested; do \
	    for calls in 0 $(BENCH_PROFILE_CALLS); do \
	        valgrind --tool=callgrind --callgrind-out-file=$(BENCH_BUILD)/callgrind.$$mode.$$calls \
	            $(PYTHON) bench/profile_driver.py $(BENCH_BUILD) $(BENCH_CORPUS)/table_75k.form \
	            $$mode $$calls >/dev/null 2>&1 || exit 1; \
	    done; \
	    echo "== $$mode"; \
	    $(PYTHON) bench/callgrind_top.py $(BENCH_PROFILE_CALLS) $(BENCH_BUILD)/callgrind.$$mode.$(BENCH_PROFILE_CALLS) \
	        $(BENCH_BUILD)/callgrind.$$mode.0 || exit 1; \
	done

# Instructions per call of core benchmarks (callgrind), steadier than times:
# make bench-instructions BENCH_INSTRUCTIONS="decode_group/table_75k nested_tree/table_75k"
BENCH_INSTRUCTIONS ?= decode_group/table_75k nested_tree/table_75k

bench-instructions:
	$(FORKY) $(MAKE) --no-print-directory in-root-bench-instructions

in-root-bench-instructions: in-root-bench-build
	for benchmark in $(BENCH_INSTRUCTIONS); do \
	    bench/core_instructions.sh $(BENCH_BUILD) $(BENCH_CORPUS) $$benchmark || exit 1; \
	done
