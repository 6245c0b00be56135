"""Repeated calls of parse, successful and failing, keep nothing: neither
references (counted on a debug interpreter) nor memory blocks."""

import sys
import sysconfig

import pytest

import larkspur
from refcount_helpers import DEBUG_BUILD, assert_no_growth

LARGEST_INDEX = 2**64 - 1

# Bodies that between them take every road through a call: plain and
# repeated names, empty pieces, escapes, ill-formed UTF-8, brackets of every
# shape, names that collide, filled Arrays and deep paths.
BODIES = {
    "flat": b"alpha=one&beta=two&gamma=three",
    "repeated": b"name=first&name=second&name=third&other=x",
    "empty pieces": b"&&solo&=&=value&name=&&",
    "escapes": b"a+b=c%20d&%E2%82%AC=%FF%FE&k%00=v%00&bad=%zz%4",
    "bracketed": b"user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+",
    "malformed brackets": b"a[b=1&a]b[=2&[x]=3&a[b]c=4&a[b[c]]=5&a[=6",
    "collisions": b"a=1&a[b]=2&a[0]=3&a[0][c]=4&a[c]=5&a=6",
    "filled arrays": b"list[5]=x&list[2]=y&grid[3][4]=z&list[]=w",
    "normalised": b"a=%20&b[]=&b[]=&c[0][d]=&e[0]=&e[0]=x&f=",
    "deep keys": b"a" + b"[key]" * 63 + b"=deep",
    "deep indices": b"a" + b"[0]" * 63 + b"=deep&a" + b"[0]" * 63 + b"=again",
    "wide": b"&".join(b"field%d=value%d" % (i, i) for i in range(200)),
}


@pytest.mark.parametrize("build_json", [False, True])
@pytest.mark.parametrize("body", BODIES.values(), ids=BODIES.keys())
def test_successful_calls_keep_nothing(body, build_json):
    parse = larkspur.parse
    assert_no_growth(lambda: parse(body, build_json), calls=100)


class NotNumpyBool:
    """Stands in for a NumPy boolean whose truth test misbehaves: the module
    recognises NumPy's booleans by the names of their type only."""

    @staticmethod
    def make(name, bool_method):
        namespace = {"__module__": "numpy"}
        if bool_method is not None:
            namespace["__bool__"] = bool_method
        return type(name, (), namespace)()


def _raise(exception_class, message):
    # A new exception each time: raising one instance again would lengthen its
    # traceback, a growth of the test's own making.
    def method(self):
        raise exception_class(message)

    return method


class UnprintableName(str):
    def __str__(self):
        raise RuntimeError("no text for this keyword")


# Every way a call can be refused, each with the exception it must raise.
FAILING_CALLS = {
    "no arguments": ((), {}, TypeError),
    "missing build_json": ((b"a=1",), {}, TypeError),
    "missing body": ((), {"build_json": True}, TypeError),
    "too many": ((b"", True, 1), {}, TypeError),
    "too many with keyword": ((b"", True, 1), {"extra": 1}, TypeError),
    "unexpected keyword": ((b"", True), {"extra": 1}, TypeError),
    "multiple values": ((b"",), {"body": b""}, TypeError),
    "surrogate keyword": ((b"",), {"\ud800": 1}, TypeError),
    "unprintable keyword": ((b"", True), {UnprintableName("odd"): 1}, TypeError),
    "str body": (("a=1", True), {}, TypeError),
    "bytearray body": ((bytearray(b"a=1"), True), {}, TypeError),
    "None body": ((None, True), {}, TypeError),
    "int build_json": ((b"a=1", 1), {}, TypeError),
    "None build_json": ((b"a=1", None), {}, TypeError),
    "truthless numpy bool": ((b"a=1", NotNumpyBool.make("bool_", None)), {}, TypeError),
    "numpy bool raising TypeError": (
        (b"a=1", NotNumpyBool.make("bool", _raise(TypeError, "no truth"))),
        {},
        TypeError,
    ),
    "numpy bool raising ValueError": (
        (b"a=1", NotNumpyBool.make("bool_", _raise(ValueError, "no truth"))),
        {},
        ValueError,
    ),
    "largest index": ((b"a[%d]=x" % LARGEST_INDEX, True), {}, MemoryError),
    "path past the depth limit after a tree": (
        (b"a[0][b]=1&c" + b"[d]" * 40 + b"=x&c" + b"[d]" * 64 + b"=y", True),
        {},
        MemoryError,
    ),
    "index past the fill limit after a fill": (
        (b"a[1000]=x&b[3]=y&a[%d]=z" % (2**21), True),
        {},
        MemoryError,
    ),
}


@pytest.fixture
def quiet_unraisable(monkeypatch):
    """Collects what reaches sys.unraisablehook (the unprintable keyword goes
    there) as text, so the collection itself holds no objects."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: seen.append(repr(report.exc_value)))
    return seen


@pytest.mark.parametrize(
    "args, kwargs, expected", FAILING_CALLS.values(), ids=FAILING_CALLS.keys()
)
def test_failing_calls_keep_nothing(args, kwargs, expected, quiet_unraisable):
    parse = larkspur.parse

    def call():
        try:
            parse(*args, **kwargs)
        except expected:
            pass
        else:
            raise AssertionError(f"parse{args} with {kwargs} did not raise {expected.__name__}")
        quiet_unraisable.clear()

    assert_no_growth(call, calls=20 if expected is MemoryError else 100)


def test_the_counts_see_a_leak():
    """The helper itself finds one object kept per call."""
    kept = []
    with pytest.raises(AssertionError, match="leak"):
        assert_no_growth(lambda: kept.append(object()), calls=100)


@pytest.mark.skipif(not DEBUG_BUILD, reason="needs a debug interpreter")
def test_module_is_built_for_the_debug_interpreter():
    """A debug interpreter also loads a module built for the release one, and a
    module compiled without Py_DEBUG loads and runs too, but its reference
    operations skip the interpreter's total, which then drifts upward with
    every object it releases, and every leak check here accuses it falsely.
    Each call below releases several objects inside the module."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    assert larkspur.__file__.endswith(suffix), f"{larkspur.__file__} is not a {suffix} build"
    parse = larkspur.parse
    assert_no_growth(lambda: parse(b"abc=def&ghi=jkl", False), calls=100, tolerance=8)
