"""Shared fixtures: the module under test, imported from the build directory
named by LARKSPUR_MODULE_DIR (set by the Makefile) or from sys.path."""

import json
import os
import pathlib
import sys

import pytest

_module_dir = os.environ.get("LARKSPUR_MODULE_DIR")
if _module_dir:
    sys.path.insert(0, str(pathlib.Path(_module_dir).resolve()))

PROJECT_ROOT = pathlib.Path(__file__).resolve().parents[2]
# The pure-Python integrations package, from the source tree.
sys.path.insert(1, str(PROJECT_ROOT / "python"))

import larkspur  # noqa: E402

SANITIZED = os.environ.get("LARKSPUR_SANITIZED") == "1"


@pytest.fixture
def parse():
    return larkspur.parse


def pytest_terminal_summary(terminalreporter):
    """Writes the run's counts as JSON to the file LARKSPUR_PYTEST_COUNTS
    names, for the line that ends `make test` (tools/test-summary)."""
    path = os.environ.get("LARKSPUR_PYTEST_COUNTS")
    if path:
        stats = terminalreporter.stats
        counts = {kind: len(stats.get(kind, [])) for kind in ("passed", "skipped", "failed", "error", "xfailed", "xpassed")}
        pathlib.Path(path).write_text(json.dumps(counts))
