# Formatting and linting of the C++ sources (clang-format and clang-tidy from
# the machine, which need no CPython).
CXX_SOURCES = $(wildcard src/*.cpp src/*.h src/*/*.cpp src/*/*.h tests/cpp/*.cpp tests/cpp/*.h)

.PHONY: format lint
format:
	clang-format -i $(CXX_SOURCES)

lint: module
	clang-tidy -p $(RELEASE) --quiet $(filter %.cpp,$(CXX_SOURCES))
