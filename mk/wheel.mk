# Packaging: the wheel and the source distribution, built into dist/ by the
# root's build frontend and scikit-build-core. No build isolation: everything
# the build needs is installed in the root, and nothing is fetched.
#
#   make wheel    dist/larkspur-<version>-<tag>.whl and dist/larkspur-<version>.tar.gz

.PHONY: wheel in-root-wheel

wheel:
	$(FORKY) $(MAKE) --no-print-directory in-root-wheel

in-root-wheel:
	$(PYTHON) -m build --no-isolation --wheel --sdist --outdir dist .
wheel: wheel-free-threaded  # the cp314t wheel as well (mk/free_threaded.mk)
