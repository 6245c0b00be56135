"""Shared fixtures: the module under test, imported from the build directory
named by LARKSPUR_MODULE_DIR (set by the Makefile) or from sys.path."""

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
