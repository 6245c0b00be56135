# Formatting and linting of the C++ sources with the root's clang-format and
# clang-tidy.
CXX_SOURCES = $(wildcard src/*.cpp src/*.h src/*/*.cpp src/*/*.h tests/cpp/*.cpp tests/cpp/*.h tests/embedded/*.cpp)

.PHONY: format lint in-root-format in-root-lint
format:
	$(FORKY) $(MAKE) --no-print-directory in-root-format

lint:
	$(FORKY) $(MAKE) --no-print-directory in-root-lint

in-root-format:
	clang-format -i $(CXX_SOURCES)

in-root-lint: in-root-module
	clang-tidy -p $(RELEASE) --quiet $(filter %.cpp,$(CXX_SOURCES))
