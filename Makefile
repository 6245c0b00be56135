# larkspur: every target runs with CPython 3.14 at hand, through tools/forky
# (directly where python3.14 with its headers is installed, otherwise inside
# a Debian forky root that it makes on first use).

FORKY := tools/forky run
PYTHON ?= python3.14
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE := build/release
SANITIZE := build/sanitize
SAMPLE := user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+
FUZZ_SMOKE_SECONDS := 60

.PHONY: demo test test-sanitize module root clean \
        in-root-module in-root-test in-root-test-summary in-root-test-sanitize in-root-demo

demo:
	$(FORKY) $(MAKE) --no-print-directory in-root-demo

# The whole suite: the C++ unit tests, the pytest suite (with the
# allocation-failure sweeps) and a short bounded run of each fuzz target,
# whose output goes to $(FUZZ_LOG); it ends with one line that says what
# passed. The list of tracked files is for the wheel's test (mk/wheel.mk).
test: tracked-files
	$(FORKY) $(MAKE) --no-print-directory in-root-test-summary FUZZ_SECONDS=$(FUZZ_SMOKE_SECONDS)

test-sanitize:
	$(FORKY) $(MAKE) --no-print-directory in-root-test-sanitize

module:
	$(FORKY) $(MAKE) --no-print-directory in-root-module

root:
	tools/forky ensure

clean:
	rm -rf build dist

# --- the targets below expect CPython 3.14 at hand -------------------------

in-root-module:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DPython_EXECUTABLE=$$(command -v $(PYTHON)) -DLARKSPUR_BUILD_TESTS=ON >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

in-root-demo: in-root-module
	printf '%s' '$(SAMPLE)' | PYTHONPATH=$(RELEASE):python $(PYTHON) -m larkspur_web --nested -

in-root-test: in-root-module
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS) --output-junit $(CURDIR)/$(RELEASE)/ctest.xml
	LARKSPUR_PYTEST_COUNTS=$(RELEASE)/pytest-counts.json LARKSPUR_MODULE_DIR=$(RELEASE) PYTHONPATH=$(RELEASE) \
	    $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

FUZZ_LOG := build/fuzz/fuzz-smoke.log

in-root-test-summary:
	@$(MAKE) --no-print-directory in-root-test || \
	    { echo "make test FAILED: a C++ or Python test failed (see above)"; exit 1; }
	@mkdir -p $(dir $(FUZZ_LOG))
	@echo "fuzzing each target for $(FUZZ_SECONDS) s, output in $(FUZZ_LOG)"
	@$(MAKE) --no-print-directory in-root-fuzz >$(FUZZ_LOG) 2>&1 || \
	    { tail -n 40 $(FUZZ_LOG); echo "make test FAILED: a fuzz run failed; its output is in $(FUZZ_LOG)"; exit 1; }
	@$(PYTHON) tools/test-summary --ctest $(RELEASE)/ctest.xml --pytest $(RELEASE)/pytest-counts.json \
	    --fuzz-log $(FUZZ_LOG) --fuzz-seconds $(FUZZ_SECONDS)

# AddressSanitizer and UndefinedBehaviorSanitizer: the core's unit tests with
# leak checking, and the Python suite with the runtime preloaded into the
# uninstrumented interpreter (leak checking off there: the interpreter's own
# allocations at exit are not ours; the debug-interpreter runs count refs).
in-root-test-sanitize:
	cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DLARKSPUR_SANITIZE=address,undefined \
	    -DPython_EXECUTABLE=$$(command -v $(PYTHON)) -DLARKSPUR_BUILD_TESTS=ON >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)
	cd $(SANITIZE) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --output-on-failure -j $(JOBS)
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LARKSPUR_SANITIZED=1 LARKSPUR_MODULE_DIR=$(SANITIZE) PYTHONPATH=$(SANITIZE) \
	    $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

# `test` runs the fuzz targets and lists the tracked files for the wheel's
# test, so the rules of both are always read (a missing file is an error);
# further targets (benchmarks, other machines) live in the other mk/*.mk.
TEST_RULES := mk/fuzz.mk mk/wheel.mk
include $(TEST_RULES)
-include $(filter-out $(TEST_RULES),$(wildcard mk/*.mk))
