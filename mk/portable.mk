# Builds for other machines than this one. The ways that take no SSE2 or
# AVX, which every processor but x86 runs and no ordinary x86-64 build
# compiles: the whole suite with them on this machine (LARKSPUR_PORTABLE),
# and the core's unit tests built for 64-bit Arm and for IBM Z with
# Debian's cross compilers and run under qemu's user-mode emulation. And
# the core with its unit tests built for 64-bit Windows with MinGW-w64,
# with the x86 ways and with the plain ones that MSVC takes, which shows
# that they compile and link against the Windows headers (there is nothing
# here to run them on).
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

# The core's unit tests for another Linux machine: GoogleTest is built for
# it from the sources that Debian ships with it, then the core and its
# tests with tools/linux-cross.cmake, and CTest runs them under qemu.
cross_toolchain = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/tools/linux-cross.cmake -DLARKSPUR_TARGET=$(1)

define emulated_core_tests
.PHONY: test-$(1) in-root-test-$(1)

test-$(1):
	$$(FORKY) $$(MAKE) --no-print-directory in-root-test-$(1)

in-root-test-$(1):
	cmake -S /usr/src/googletest -B build/$(1)/googletest -G Ninja \
	    $(call cross_toolchain,$(1)) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_INSTALL_PREFIX=$$(CURDIR)/build/$(1)/googletest-install >/dev/null
	cmake --build build/$(1)/googletest -j $$(JOBS)
	cmake --install build/$(1)/googletest >/dev/null
	cmake -S . -B build/$(1)/core -G Ninja $(call cross_toolchain,$(1)) \
	    -DCMAKE_BUILD_TYPE=Release -DLARKSPUR_BUILD_MODULE=OFF -DLARKSPUR_BUILD_TESTS=ON \
	    -DCMAKE_PREFIX_PATH=$$(CURDIR)/build/$(1)/googletest-install >/dev/null
	cmake --build build/$(1)/core -j $$(JOBS)
	cd build/$(1)/core && ctest --output-on-failure -j $$(JOBS)
endef

# 64-bit Arm, and big-endian IBM Z: the only build whose words hold their
# first byte in the top bits.
$(eval $(call emulated_core_tests,aarch64))
$(eval $(call emulated_core_tests,s390x))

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
	cmake -S . -B $(WINDOWS)/portable -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) \
	    -DCMAKE_BUILD_TYPE=Release -DLARKSPUR_BUILD_MODULE=OFF -DLARKSPUR_BUILD_TESTS=ON \
	    -DCMAKE_PREFIX_PATH=$(WINDOWS_GTEST) -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
	    -DCMAKE_CXX_FLAGS=-DLARKSPUR_PORTABLE >/dev/null
	cmake --build $(WINDOWS)/portable -j $(JOBS)
	@echo "built for Windows: $(WINDOWS)/core/larkspur_core_tests.exe, $(WINDOWS)/portable/larkspur_core_tests.exe"
