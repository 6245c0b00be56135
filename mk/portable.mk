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

# GoogleTest for another machine, built into build/$(1) from the sources
# that Debian ships with it, with the toolchain arguments $(2).
define cross_googletest
cmake -S /usr/src/googletest -B build/$(1)/googletest -G Ninja $(2) -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=$(CURDIR)/build/$(1)/googletest-install >/dev/null
cmake --build build/$(1)/googletest -j $(JOBS)
cmake --install build/$(1)/googletest >/dev/null
endef

# The core and its unit tests for that machine, built into build/$(1)/$(2)
# with the arguments $(3).
define cross_core_tests
cmake -S . -B build/$(1)/$(2) -G Ninja $(3) -DCMAKE_BUILD_TYPE=Release \
    -DLARKSPUR_BUILD_MODULE=OFF -DLARKSPUR_BUILD_TESTS=ON \
    -DCMAKE_PREFIX_PATH=$(CURDIR)/build/$(1)/googletest-install >/dev/null
cmake --build build/$(1)/$(2) -j $(JOBS)
endef

# The core's unit tests for another Linux machine, built with
# tools/linux-cross.cmake and run by CTest under qemu.
cross_toolchain = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/tools/linux-cross.cmake -DLARKSPUR_TARGET=$(1)

define emulated_core_tests
.PHONY: test-$(1) in-root-test-$(1)

test-$(1):
	$$(FORKY) $$(MAKE) --no-print-directory in-root-test-$(1)

in-root-test-$(1):
	$$(call cross_googletest,$(1),$(call cross_toolchain,$(1)))
	$$(call cross_core_tests,$(1),core,$(call cross_toolchain,$(1)))
	cd build/$(1)/core && ctest --output-on-failure -j $$(JOBS)
endef

# 64-bit Arm, and big-endian IBM Z: the only build whose words hold their
# first byte in the top bits.
$(eval $(call emulated_core_tests,aarch64))
$(eval $(call emulated_core_tests,s390x))

WINDOWS_TOOLCHAIN := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/tools/x86_64-w64-mingw32.cmake

.PHONY: test-windows in-root-test-windows

test-windows:
	$(FORKY) $(MAKE) --no-print-directory in-root-test-windows

in-root-test-windows:
	$(call cross_googletest,windows,$(WINDOWS_TOOLCHAIN))
	$(call cross_core_tests,windows,core,$(WINDOWS_TOOLCHAIN) -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
	$(call cross_core_tests,windows,portable,$(WINDOWS_TOOLCHAIN) -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
	    -DCMAKE_CXX_FLAGS=-DLARKSPUR_PORTABLE)
	@echo "built for Windows: build/windows/core/larkspur_core_tests.exe, build/windows/portable/larkspur_core_tests.exe"
