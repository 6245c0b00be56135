"""Bodies made to hurt: millions of pieces, names, values or path steps, the
largest Arrays a call may make and the first it may not, and megabytes of
'%' and '['. Each call gives the right result or MemoryError, and leaves the
interpreter as it found it. The largest run only with LARKSPUR_HUGE=1."""

import contextlib
import os

import pytest

import larkspur
from refcount_helpers import DEBUG_BUILD, snapshot

HUGE = os.environ.get("LARKSPUR_HUGE") == "1"
huge = pytest.mark.skipif(not HUGE, reason="set LARKSPUR_HUGE=1 for bodies of 100 MB and more")

MILLION = 1_000_000
BASE_FILL = 65_536
DEPTH_MESSAGE = "key path exceeds the depth limit"


@contextlib.contextmanager
def stays_healthy():
    """Around a test: once its bodies and results are gone, a normal call
    works, and the reference total (debug builds) and the allocated blocks
    are back where they were, give or take the interpreter's own small
    changes. Nothing is checked after a failure, whose report holds objects."""
    before = snapshot()
    yield
    after = snapshot()
    assert larkspur.parse(b"a[b]=1&c=%41", True) == (
        {"a[b]": ["1"], "c": ["A"]},
        {"a": {"b": "1"}, "c": "A"},
    )
    if DEBUG_BUILD:
        assert after[0] - before[0] < 64, f"references: {before[0]} before, {after[0]} after"
    assert after[1] - before[1] < 64, f"allocated blocks: {before[1]} before, {after[1]} after"


def parse_or_none(body, build_json):
    """The result, or None when the call ran out of memory."""
    try:
        return larkspur.parse(body, build_json)
    except MemoryError:
        return None


def check(body, build_json, grouped, nested):
    """parse gives (grouped, nested), nested being None without build_json, or
    MemoryError. `nested` may be a function that checks the object itself."""
    result = parse_or_none(body, build_json)
    if result is None:
        return
    assert result[0] == grouped
    if not build_json:
        assert result[1] is None
    elif callable(nested):
        nested(result[1])
    else:
        assert result[1] == nested


# --- Many pieces, names and values -----------------------------------------


@pytest.mark.parametrize("build_json", [False, True])
@stays_healthy()
def test_ten_million_empty_pieces(build_json):
    check(b"&" * 10 * MILLION, build_json, {}, {})


@pytest.mark.parametrize("build_json", [False, True])
@stays_healthy()
def test_a_million_distinct_names(build_json):
    body = b"&".join(b"n%d" % i for i in range(MILLION))
    names = [f"n{i}" for i in range(MILLION)]
    check(body, build_json, {name: [""] for name in names}, dict.fromkeys(names))


@pytest.mark.parametrize("build_json", [False, True])
@stays_healthy()
def test_a_million_values_under_one_name(build_json):
    values = ["x%d" % (i % 10) for i in range(MILLION)]
    body = b"&".join(b"a=" + value.encode() for value in values) + b"&"
    check(body, build_json, {"a": values}, {"a": values})


# --- Deep paths --------------------------------------------------------------


@pytest.mark.parametrize("segment", [b"[k]", b"[0]", b"[]", b"[0][]"])
@stays_healthy()
def test_a_million_step_path(segment):
    """Names stay opaque in grouped; the tree refuses the path at once."""
    name = b"a" + segment * MILLION
    body = name + b"=v&" + name + b"=w"
    check(body, False, {name.decode(): ["v", "w"]}, None)
    with pytest.raises(MemoryError) as raised:
        larkspur.parse(body, True)
    assert str(raised.value) == DEPTH_MESSAGE


# --- The fill budget ---------------------------------------------------------


def fill_budget(body_length):
    return BASE_FILL + body_length


def index_body(offset, prefix=b""):
    """prefix + b'a[i]=x' with i the call's fill budget plus `offset`, the
    budget being counted from the length of this very body: i = budget - 1
    makes an Array of exactly the budget's length."""
    for digits in range(1, 21):
        index = fill_budget(len(prefix) + len(b"a[]=x") + digits) + offset
        if len(str(index)) == digits:
            return prefix + b"a[%d]=x" % index, index
    raise AssertionError("no index fits its own body")


@pytest.mark.parametrize("offset", [-2, -1])
@stays_healthy()
def test_an_index_within_the_fill_budget(offset):
    """The budget counts every item that filling appends, the leaf's own slot
    included: a[i]=x may make an Array of up to the whole budget. Sixty-five
    thousand items are no strain on memory, so no MemoryError either."""
    body, index = index_body(offset)
    items = larkspur.parse(body, True)[1]["a"]
    assert len(items) == index + 1 and items[-1] == "x"
    assert items.count(None) == index


@pytest.mark.parametrize("offset", [0, 1, 2**40])
@stays_healthy()
def test_an_index_beyond_the_fill_budget(offset):
    body, _ = index_body(offset)
    with pytest.raises(MemoryError):
        larkspur.parse(body, True)
    assert larkspur.parse(body, False) == ({body[:-2].decode(): ["x"]}, None)


@stays_healthy()
def test_the_fill_budget_is_shared_by_the_whole_call():
    """Two Arrays each within the budget, together beyond it."""
    half = BASE_FILL // 2 + 1000
    with pytest.raises(MemoryError):
        larkspur.parse(b"a[%d]=x&b[%d]=y" % (half, half), True)
    result = parse_or_none(b"a[%d]=x&b[%d]=y" % (half // 2, half // 2), True)
    assert result is None or len(result[1]["a"]) == len(result[1]["b"]) == half // 2 + 1


# --- Long runs of '%' and '[' ------------------------------------------------

RUN = 5 * MILLION

# Made only when their test runs: a table of the bodies themselves would hold
# them all for the whole session.
RUNS = {
    "percent name": lambda: (b"%" * RUN, {"%" * RUN: [""]}, {"%" * RUN: None}),
    "percent value": lambda: (b"a=" + b"%" * RUN, {"a": ["%" * RUN]}, {"a": "%" * RUN}),
    # '%2' then '%': never a whole escape, all kept as written.
    "half escapes": lambda: (
        b"a=" + b"%2" * (RUN // 2),
        {"a": ["%2" * (RUN // 2)]},
        {"a": "%2" * (RUN // 2)},
    ),
    "whole escapes": lambda: (
        b"a=" + b"%41" * (RUN // 3),
        {"a": ["A" * (RUN // 3)]},
        {"a": "A" * (RUN // 3)},
    ),
    # An unclosed '[' ends the path: only the empty first Key is left.
    "open brackets": lambda: (b"[" * RUN, {"[" * RUN: [""]}, {"": None}),
    "open brackets closed once": lambda: (
        b"[" * RUN + b"]",
        {"[" * RUN + "]": [""]},
        {"": {"[" * (RUN - 1): None}},
    ),
    "unclosed after a key": lambda: (b"a" + b"[" * RUN + b"=v", {"a" + "[" * RUN: ["v"]}, {"a": "v"}),
    "close brackets": lambda: (b"]" * RUN + b"=v", {"]" * RUN: ["v"]}, {"]" * RUN: "v"}),
}


@pytest.mark.parametrize("case", RUNS.values(), ids=RUNS.keys())
@pytest.mark.parametrize("build_json", [False, True])
@stays_healthy()
def test_megabytes_of_percent_and_brackets(case, build_json):
    body, grouped, nested = case()
    check(body, build_json, grouped, nested)


# --- The largest (LARKSPUR_HUGE=1) -------------------------------------------


@huge
@pytest.mark.parametrize("build_json", [False, True])
@stays_healthy()
def test_a_hundred_megabytes(build_json):
    check(b"&" * 100 * MILLION, build_json, {}, {})
    value = "v" * 100 * MILLION
    check(b"a=" + value.encode(), build_json, {"a": [value]}, {"a": value})


@huge
@stays_healthy()
def test_ten_million_distinct_names():
    body = b"&".join(b"n%d" % i for i in range(10 * MILLION))
    result = parse_or_none(body, True)
    if result is not None:
        assert len(result[0]) == len(result[1]) == 10 * MILLION
        assert list(result[1])[-1] == f"n{10 * MILLION - 1}"


@huge
@stays_healthy()
def test_ten_million_step_path():
    with pytest.raises(MemoryError) as raised:
        larkspur.parse(b"a" + b"[k]" * 10 * MILLION + b"=v", True)
    assert str(raised.value) == DEPTH_MESSAGE


@huge
@stays_healthy()
def test_the_whole_fill_budget_of_a_long_body():
    """One more item for every byte of the body: sixteen megabytes of
    padding let one Array grow to about sixteen million."""
    padding = b"pad=" + b"p" * 16 * MILLION + b"&"
    body, index = index_body(-1, padding)
    result = parse_or_none(body, True)
    if result is not None:
        assert len(result[1]["a"]) == index + 1
    del result
    with pytest.raises(MemoryError):
        larkspur.parse(index_body(0, padding)[0], True)
