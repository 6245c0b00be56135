"""What the tests of larkspur_web share: the frameworks (a test module that
imports this is skipped without them), Django's settings, the applications
of apps/ on sys.path, and the bodies that break larkspur's bounds."""

import sys

import pytest

from conftest import PROJECT_ROOT

for name in ("django", "flask", "starlette", "fastapi", "httpx"):
    pytest.importorskip(name)

sys.path.insert(0, str(PROJECT_ROOT / "tests" / "python" / "apps"))

from django.conf import settings  # noqa: E402

if not settings.configured:
    settings.configure(SECRET_KEY="larkspur-tests")

import django  # noqa: E402

django.setup()

import larkspur  # noqa: E402

FORM = "application/x-www-form-urlencoded"

# Over the fill budget of the bounds before and after the change to 65,536 +
# len(body) fillers; and a key path of 65 steps, over the depth limit of 64
# where the build under test has it.
FILL_BODIES = [b"a[18446744073709551615]=x", b"a[1048575]=x&b[1048575]=x"]
DEEP_BODY = b"a" + b"[b]" * 65 + b"=x"


def _depth_limit_in_build():
    try:
        larkspur.parse(DEEP_BODY, True)
    except MemoryError:
        return True
    return False


DEPTH_LIMIT_IN_BUILD = _depth_limit_in_build()
BOUNDS_BODIES = FILL_BODIES + ([DEEP_BODY] if DEPTH_LIMIT_IN_BUILD else [])
