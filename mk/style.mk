# Formatting and linting of the C++ sources with the root's clang-format and
# clang-tidy.
# `make format-check` fails on any line that `make format` would change; CI
# runs it.
CXX_SOURCES = $(wildcard src/*.cpp src/*.h src/*/*.cpp src/*/*.h tests/cpp/*.cpp tests/cpp/*.h tests/embedded/*.cpp)
FORMATTED_SOURCES = $(CXX_SOURCES) $(wildcard fuzz/*.cpp fuzz/*.h bench/*.cpp)

.PHONY: format format-check lint in-root-format in-root-format-check in-root-lint
format:
	$(FORKY) $(MAKE) --no-print-directory in-root-format

format-check:
	$(FORKY) $(MAKE) --no-print-directory in-root-format-check

lint:
	$(FORKY) $(MAKE) --no-print-directory in-root-lint

in-root-format:
	clang-format -i $(FORMATTED_SOURCES)

in-root-format-check:
	clang-format --dry-run --Werror $(FORMATTED_SOURCES)

in-root-lint: in-root-module
	clang-tidy -p $(RELEASE) --quiet $(filter %.cpp,$(CXX_SOURCES))
