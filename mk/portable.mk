# Builds for other machines than this one. The ways that take no SSE2 or
# AVX, which every processor but x86 runs and no ordinary x86-64 build
# compiles: the whole suite with them on this machine (LARKSPUR_PORTABLE),
# and the core's unit tests built for 64-bit Arm with Debian's cross
# compiler and run under qemu's user-mode emulation. And the core with its
# unit tests built for 64-bit Windows with MinGW-w64, which shows that they
# compile and link against the Windows headers (there is nothing here to
# run them on).
PORTABLE := build/portable

.PHONY: test-portable in-root-test-portable

test-portable:
	$(FORKY) $(MAKE) --no-print-directory in-root-test-portable

in-root-test-portable:
	cmake -S . -B $(PORTABLE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-DLARKSPUR_PORTABLE \
	    -DPython_EXECUTABLE=$$(command -v $(PYTHON)) -DLARKSPUR_BUILD_TESTS=ON >/dev/null
	cmake --build $(PORTABLE) -j $(JOBS)
	cd $(PORTABLE) && ctest --output-on-failure -j $(JOBS)
	LARKSPUR_MODULE_DIR=$(PORTABLE) PYTHONPATH=$(PORTABLE) $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

AARCH64 := build/aarch64
AARCH64_TOOLCHAIN := $(CURDIR)/tools/aarch64-linux-gnu.cmake
AARCH64_GTEST := $(CURDIR)/$(AARCH64)/googletest-install

.PHONY: test-aarch64 in-root-test-aarch64

test-aarch64:
	$(FORKY) $(MAKE) --no-print-directory in-root-test-aarch64

# GoogleTest is built for Arm from the sources that Debian ships with it.
in-root-test-aarch64:
	cmake -S /usr/src/googletest -B $(AARCH64)/googletest -G Ninja \
	    -DCMAKE_TOOLCHAIN_FILE=$(AARCH64_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_INSTALL_PREFIX=$(AARCH64_GTEST) >/dev/null
	cmake --build $(AARCH64)/googletest -j $(JOBS)
	cmake --install $(AARCH64)/googletest >/dev/null
	cmake -S . -B $(AARCH64)/core -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(AARCH64_TOOLCHAIN) \
	    -DCMAKE_BUILD_TYPE=Release -DLARKSPUR_BUILD_MODULE=OFF -DLARKSPUR_BUILD_TESTS=ON \
	    -DCMAKE_PREFIX_PATH=$(AARCH64_GTEST) >/dev/null
	cmake --build $(AARCH64)/core -j $(JOBS)
	cd $(AARCH64)/core && ctest --output-on-failure -j $(JOBS)

WINDOWS := build/windows
WINDOWS_TOOLCHAIN := $(CURDIR)/tools/x86_64-w64-mingw32.cmake
WINDOWS_GTEST := $(CURDIR)/$(WINDOWS)/googletest-install

.PHONY: test-windows in-root-test-windows

test-windows:
	$(FORKY) $(MAKE) --no-print-directory in-root-test-windows

in-root-test-windows:
	cmake -S /usr/src/googletest -B $(WINDOWS)/googletest -G Ninja \
	    -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_INSTALL_PREFIX=$(WINDOWS_GTEST) >/dev/null
	cmake --build $(WINDOWS)/googletest -j $(JOBS)
	cmake --install $(WINDOWS)/googletest >/dev/null
	cmake -S . -B $(WINDOWS)/core -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) \
	    -DCMAKE_BUILD_TYPE=Release -DLARKSPUR_BUILD_MODULE=OFF -DLARKSPUR_BUILD_TESTS=ON \
	    -DCMAKE_PREFIX_PATH=$(WINDOWS_GTEST) -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
	cmake --build $(WINDOWS)/core -j $(JOBS)
	@echo "built for Windows: $(WINDOWS)/core/larkspur_core_tests.exe"
