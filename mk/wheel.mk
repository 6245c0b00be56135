# Packaging: the source distribution from the files git tracks, the wheel
# built from it and repaired by auditwheel to a manylinux tag (its
# `auditwheel show` printed), both into dist/. No build isolation: everything
# the build needs is installed in the root, and nothing is fetched.
#
#   make wheel    dist/larkspur-<version>.tar.gz and
#                 dist/larkspur-<version>-cp314-cp314-manylinux_<glibc>_x86_64.whl
#
# The root has no git, so the list of tracked files is written on this side
# of it, into build/tracked-files (none outside a git checkout: an unpacked
# sdist is then taken whole). More interpreters' wheels join by adding their
# in-root target to WHEEL_TARGETS.

TRACKED_FILES := build/tracked-files
WHEEL_OUT ?= dist
WHEEL_TARGETS += in-root-wheel-cp314

.PHONY: wheel tracked-files in-root-wheel in-root-wheel-cp314

wheel: tracked-files
	$(FORKY) $(MAKE) --no-print-directory in-root-wheel

tracked-files:
	@mkdir -p build
	@if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then \
	    git ls-files -z >$(TRACKED_FILES); else rm -f $(TRACKED_FILES); fi

in-root-wheel: $(WHEEL_TARGETS)

in-root-wheel-cp314:
	$(PYTHON) tools/build-wheel --python $$(command -v $(PYTHON)) --out $(WHEEL_OUT) \
	    $$([ -f $(TRACKED_FILES) ] && echo --files $(TRACKED_FILES))

wheel: wheel-free-threaded  # the cp314t wheel as well (mk/free_threaded.mk)
