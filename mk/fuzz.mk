# Fuzzing (libFuzzer, clang, AddressSanitizer and UBSan) of the core, and the
# ThreadSanitizer run of its thread tests.
#
#   make fuzz          every target for FUZZ_SECONDS (600) each
#   make fuzz-smoke    every target for 60 s each, as CI runs it
#   make test-tsan     the Threads tests built with clang and -fsanitize=thread
#
# Each target starts from its seeds in fuzz/corpus/<target>/, copied to
# build/fuzz/corpus/<target>/, where new inputs go; the decoder's and the
# pipeline's start from the bodies of tests/data/decoding_cases.txt too.
# Crashes are written to build/fuzz/artifacts/<target>/. The inputs of faults found earlier, in
# fuzz/regressions/<target>/ (see its README), are replayed first.
# fuzz_decode checks every ISA variant of the escape decoding that the
# processor has; it runs again built with LARKSPUR_PORTABLE (in
# build/fuzz-portable), where the plain C++ variants are the ones picked.

FUZZ_BUILD := build/fuzz
TSAN_BUILD := build/tsan
FUZZ_TARGETS := fuzz_decode fuzz_key_path fuzz_pipeline
FUZZ_PORTABLE_BUILD := build/fuzz-portable
FUZZ_CASE_TARGETS := fuzz_decode fuzz_pipeline
FUZZ_SECONDS ?= 600
FUZZ_MAX_LEN ?= 4096
FUZZ_RSS_MB ?= 2048
FUZZ_FLAGS = -max_len=$(FUZZ_MAX_LEN) -rss_limit_mb=$(FUZZ_RSS_MB) -timeout=60 \
             -dict=fuzz/form.dict -print_final_stats=1
# The root has no llvm-symbolizer; the sanitizers can symbolize with addr2line.
SYMBOLIZER := external_symbolizer_path=/usr/bin/addr2line
FUZZ_ENV := ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:$(SYMBOLIZER) \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:$(SYMBOLIZER)

.PHONY: fuzz fuzz-smoke fuzz-build test-tsan \
        in-root-fuzz in-root-fuzz-build in-root-test-tsan

fuzz:
	$(FORKY) $(MAKE) --no-print-directory in-root-fuzz FUZZ_SECONDS=$(FUZZ_SECONDS)

fuzz-smoke:
	$(FORKY) $(MAKE) --no-print-directory in-root-fuzz FUZZ_SECONDS=$(FUZZ_SMOKE_SECONDS)

fuzz-build:
	$(FORKY) $(MAKE) --no-print-directory in-root-fuzz-build

test-tsan:
	$(FORKY) $(MAKE) --no-print-directory in-root-test-tsan

# --- the targets below expect clang at hand ---------------------------------

in-root-fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DLARKSPUR_BUILD_MODULE=OFF \
	    -DLARKSPUR_BUILD_FUZZ=ON -DLARKSPUR_BUILD_TESTS=OFF \
	    -DLARKSPUR_SANITIZE=address,undefined >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	cmake -S . -B $(FUZZ_PORTABLE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-DLARKSPUR_PORTABLE \
	    -DLARKSPUR_BUILD_MODULE=OFF -DLARKSPUR_BUILD_FUZZ=ON -DLARKSPUR_BUILD_TESTS=OFF \
	    -DLARKSPUR_SANITIZE=address,undefined >/dev/null
	cmake --build $(FUZZ_PORTABLE_BUILD) -j $(JOBS) --target fuzz_decode

# Every target runs even when an earlier one fails; the run fails if any did.
in-root-fuzz: in-root-fuzz-build
	@status=0; \
	for run in $(FUZZ_TARGETS) portable/fuzz_decode; do \
	    target=$${run#portable/}; build=$(FUZZ_BUILD); \
	    [ "$$run" = "$$target" ] || build=$(FUZZ_PORTABLE_BUILD); \
	    corpus=$$build/corpus/$$target; \
	    artifacts=$$build/artifacts/$$target; \
	    mkdir -p $$corpus $$artifacts; \
	    cp -n fuzz/corpus/$$target/* $$corpus/ 2>/dev/null || true; \
	    case " $(FUZZ_CASE_TARGETS) " in *" $$target "*) \
	        $(PYTHON) tests/data/decoding_cases.py $$corpus || status=1;; esac; \
	    regressions=$$(ls -d fuzz/regressions/$$target/* 2>/dev/null); \
	    if [ -n "$$regressions" ]; then \
	        echo "== $$run: replaying fuzz/regressions/$$target"; \
	        $(FUZZ_ENV) $$build/fuzz/$$target $$regressions || \
	            { status=1; echo "== $$run FAILED on a regression"; continue; }; \
	    fi; \
	    echo "== $$run: fuzzing for $(FUZZ_SECONDS) s"; \
	    $(FUZZ_ENV) $$build/fuzz/$$target $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	        -artifact_prefix=$$artifacts/ $$corpus || { status=1; echo "== $$run FAILED"; }; \
	done; \
	exit $$status

# The test binary replaces the global operator new, which clashes with the
# definitions in the static TSan runtime: link the shared runtime instead,
# found through an rpath, so that the binary's own operator new wins.
in-root-test-tsan:
	runtime=$$(dirname "$$(clang++ -print-file-name=libclang_rt.tsan-x86_64.so)"); \
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DLARKSPUR_BUILD_MODULE=OFF \
	    -DLARKSPUR_BUILD_TESTS=ON -DLARKSPUR_SANITIZE=thread \
	    "-DCMAKE_EXE_LINKER_FLAGS=-shared-libsan -Wl,-rpath,$$runtime" >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target larkspur_core_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:$(SYMBOLIZER) \
	    $(TSAN_BUILD)/larkspur_core_tests --gtest_filter='Threads*'
