# The module without the GIL: built for a free-threaded CPython 3.14
# (python3.14t, the cp314t ABI) that tools/free-threaded builds from the
# CPython source tarball once and keeps outside the checkout.
#
#   make test-free-threaded       the Python suite under python3.14t: the GIL
#                                 stays off after import, the thread tests on
#                                 more threads than cores, and the pure tables
#                                 on several threads at once
#   make test-free-threaded-tsan  the thread tests under a ThreadSanitizer
#                                 python3.14t, the module built with
#                                 -fsanitize=thread
#   make wheel-free-threaded      dist/larkspur-<version>-cp314-cp314t-manylinux_<glibc>_x86_64.whl
#
# Without the source tarball (see tools/free-threaded) each says so and
# passes; LARKSPUR_REQUIRE_FREE_THREADED=1 makes that a failure.

FT_BUILD := build/free-threaded
FT_TSAN_BUILD := build/free-threaded-tsan
FREE_THREADED := tools/free-threaded --jobs $(JOBS)
# The thread tests start this many threads (at least 16), whatever the cores.
FT_THREADS ?= $(shell echo $$(( $$(nproc 2>/dev/null || echo 2) * 2 > 16 ? $$(nproc 2>/dev/null || echo 2) * 2 : 16 )))
# The test files of pure functions (tables of bodies and their results) that
# pytest-run-parallel runs on FT_PARALLEL threads at once, each test on all.
FT_PARALLEL ?= 4
FT_PARALLEL_TESTS := tests/python/test_decoding.py tests/python/test_grouping.py \
    tests/python/test_nested.py tests/python/test_nested_model.py tests/python/test_nested_bounds.py
FT_PYTEST = $(LARKSPUR_FT_PYTHON) -m pytest -q -p no:cacheprovider -rfEs
FT_TSAN_OPTIONS = halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0:$(SYMBOLIZER) \
    suppressions=$(CURDIR)/tools/tsan-cpython.supp

.PHONY: test-free-threaded test-free-threaded-tsan wheel-free-threaded \
        in-root-test-free-threaded in-root-test-free-threaded-tsan in-root-wheel-free-threaded

test-free-threaded:
	$(FREE_THREADED) run release $(MAKE) --no-print-directory in-root-test-free-threaded

test-free-threaded-tsan:
	$(FREE_THREADED) run tsan $(MAKE) --no-print-directory in-root-test-free-threaded-tsan

wheel-free-threaded: tracked-files
	$(FREE_THREADED) run release $(MAKE) --no-print-directory in-root-wheel-free-threaded

# --- the targets below expect LARKSPUR_FT_PYTHON (set by tools/free-threaded)

# $(1): build folder, $(2): build type, $(3): further cmake arguments.
define ft_module
cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=$(2) -DPython_EXECUTABLE=$(LARKSPUR_FT_PYTHON) \
    -DLARKSPUR_BUILD_TESTS=OFF $(3) >/dev/null
cmake --build $(1) -j $(JOBS) --target larkspur
test -n "$$(ls $(1)/larkspur.cpython-314t-*.so)"
endef

in-root-test-free-threaded:
	$(call ft_module,$(FT_BUILD),Release,)
	LARKSPUR_MODULE_DIR=$(FT_BUILD) LARKSPUR_THREADS=$(FT_THREADS) $(FT_PYTEST) tests/python
	LARKSPUR_MODULE_DIR=$(FT_BUILD) $(FT_PYTEST) \
	    --parallel-threads=$(FT_PARALLEL) $(FT_PARALLEL_TESTS)

# The interpreter and the module both built with clang's ThreadSanitizer; a
# report ends the run with an error. tools/tsan-cpython.supp names the
# interpreter's own reports that are let pass, each with its reason.
in-root-test-free-threaded-tsan:
	$(call ft_module,$(FT_TSAN_BUILD),RelWithDebInfo,-DCMAKE_CXX_COMPILER=clang++ -DLARKSPUR_SANITIZE=thread)
	TSAN_OPTIONS="$(FT_TSAN_OPTIONS)" LARKSPUR_SANITIZED_THREADS=1 LARKSPUR_MODULE_DIR=$(FT_TSAN_BUILD) \
	    LARKSPUR_THREADS=$(FT_THREADS) $(FT_PYTEST) tests/python/test_threads.py

# Built and repaired as mk/wheel.mk builds the cp314 wheel.
in-root-wheel-free-threaded:
	$(LARKSPUR_FT_PYTHON) tools/build-wheel --python $(LARKSPUR_FT_PYTHON) --out $(WHEEL_OUT) \
	    $$([ -f $(TRACKED_FILES) ] && echo --files $(TRACKED_FILES))
