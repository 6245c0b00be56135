# The build with every speed shortcut left out (src/shared/shortcuts.h):
# the core's unit tests and the whole Python suite, the model and
# differential tests among them, on the general path alone.
GENERAL := build/general

.PHONY: test-general in-root-test-general

test-general:
	$(FORKY) $(MAKE) --no-print-directory in-root-test-general

in-root-test-general:
	cmake -S . -B $(GENERAL) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPUR_SHORTCUTS=OFF \
	    -DPython_EXECUTABLE=$$(command -v $(PYTHON)) -DLARKSPUR_BUILD_TESTS=ON >/dev/null
	cmake --build $(GENERAL) -j $(JOBS)
	cd $(GENERAL) && ctest --output-on-failure -j $(JOBS)
	LARKSPUR_MODULE_DIR=$(GENERAL) PYTHONPATH=$(GENERAL) $(PYTHON) -m pytest -q -p no:cacheprovider tests/python
