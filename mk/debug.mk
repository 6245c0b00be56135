# The module built for the debug interpreter (python3.14d, whose ABI differs
# from the release one), and the whole Python suite run under it. Only there
# do sys.gettotalrefcount() and the debug allocator's checks exist, so the
# reference-leak and allocation-failure tests do their full work in this run.
PYTHON_DEBUG ?= python3.14d
DEBUG := build/debug

.PHONY: test-debug module-debug in-root-module-debug in-root-test-debug

test-debug:
	$(FORKY) $(MAKE) --no-print-directory in-root-test-debug

module-debug:
	$(FORKY) $(MAKE) --no-print-directory in-root-module-debug

# Debian's /usr/include/python3.14d holds links to the release headers beside
# its own pyconfig.h. Given that directory with -isystem, as CMake passes an
# imported target's includes, g++ reads Python.h through the link and then the
# release pyconfig.h, so Py_DEBUG goes unset and every Py_DECREF in the module
# skips the reference total that sys.gettotalrefcount() reports. Plain -I
# keeps the debug pyconfig.h.
in-root-module-debug:
	cmake -S . -B $(DEBUG) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_NO_SYSTEM_FROM_IMPORTED=ON \
	    -DPython_EXECUTABLE=$$(command -v $(PYTHON_DEBUG)) -DLARKSPUR_BUILD_TESTS=OFF >/dev/null
	cmake --build $(DEBUG) -j $(JOBS)

in-root-test-debug: in-root-module-debug
	LARKSPUR_MODULE_DIR=$(DEBUG) PYTHONPATH=$(DEBUG) \
	    $(PYTHON_DEBUG) -m pytest -q -p no:cacheprovider tests/python
