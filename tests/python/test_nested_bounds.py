"""The bounds of the nested build: key paths of at most 64 steps, and a
budget of 65,536 + len(body) filler Nones per call; past either, parse
raises MemoryError after releasing what it built."""

import ast
import copy
import json
import os
import pickle
import sys

import pytest

from refcount_helpers import run_python
from test_nested_model import assert_same_tree

SANITIZED = os.environ.get("LARKSPUR_SANITIZED") == "1"

DEPTH_LIMIT = 64
DEPTH_MESSAGE = "key path exceeds the depth limit"
LIMIT_MESSAGE = "array index exceeds the limit"


def budget(body):
    return 65_536 + len(body)


def descend(node, steps):
    """Follows `steps` (keys and positions) from `node`, checking at each
    level that the container holds exactly that one child."""
    for step in steps:
        if type(step) is int:
            assert type(node) is list and len(node) == 1, f"not a one-item list: {type(node)}"
        else:
            assert type(node) is dict and list(node) == [step], f"not a one-key dict: {type(node)}"
        node = node[step]
    return node


def assert_limit(parse, body, message=LIMIT_MESSAGE):
    with pytest.raises(MemoryError) as raised:
        parse(body, True)
    assert str(raised.value) == message


def name_of(steps, segment):
    """A name whose key path holds `steps` steps: 'a' and then segments."""
    return b"a" + segment * (steps - 1)


# ---------------------------------------------------------------------------
# Depth

SEGMENTS = [
    pytest.param(b"[x]", "x", id="objects"),
    pytest.param(b"[0]", 0, id="arrays"),
    pytest.param(b"[]", "", id="empty keys"),
]


@pytest.mark.parametrize("segment, step", SEGMENTS)
def test_a_path_of_the_limit_works(parse, segment, step):
    body = name_of(DEPTH_LIMIT, segment) + b"=v&" + name_of(DEPTH_LIMIT, segment) + b"=w"
    nested = parse(body, True)[1]
    assert descend(nested, ["a"] + [step] * (DEPTH_LIMIT - 1)) == ["v", "w"]


@pytest.mark.parametrize("segment, step", SEGMENTS)
@pytest.mark.parametrize(
    "steps", [DEPTH_LIMIT + 1, 1_000_000], ids=["one step past the limit", "a million steps"]
)
def test_a_deeper_path_fails(parse, segment, step, steps):
    name = name_of(steps, segment)
    # Wherever it stands: alone, after names that built a tree, and after
    # the name of the limit, whose steps it starts with.
    for body in (
        name + b"=v",
        b"b[c]=1&d[0]=2&" + name + b"=v&e=3",
        name_of(DEPTH_LIMIT, segment) + b"=w&" + name + b"=v",
    ):
        assert_limit(parse, body, DEPTH_MESSAGE)
        # Without the tree, names stay opaque.
        assert parse(body, False)[0][name.decode()] == ["v"]


def test_steps_count_as_the_key_path_reads_them(parse):
    # A ']' in the first Key, text between segments and a final unclosed
    # '[' make no step.
    name = b"a]" + b"x[b]" * (DEPTH_LIMIT - 1) + b"[c"
    assert descend(parse(name + b"=v", True)[1], ["a]x"] + ["b"] * (DEPTH_LIMIT - 1)) == "v"
    assert_limit(parse, name + b"]=v", DEPTH_MESSAGE)
    # An escaped bracket is a bracket.
    assert_limit(parse, b"a" + b"%5Bb%5D" * DEPTH_LIMIT + b"=v", DEPTH_MESSAGE)


def test_the_first_bound_reached_is_the_one_reported(parse):
    deep = name_of(DEPTH_LIMIT + 1, b"[x]")
    assert_limit(parse, b"a[99999999]=x&" + deep + b"=v", LIMIT_MESSAGE)
    assert_limit(parse, deep + b"=v&a[99999999]=x", DEPTH_MESSAGE)


def test_a_deep_tree_is_replaced_by_a_later_name(parse):
    body = b"a" + b"[x][0]" * 31 + b"=v&b=1&a[x]=w"
    assert_same_tree(parse(body, True)[1], {"a": {"x": "w"}, "b": "1"})


def test_a_deep_tree_is_released_when_the_call_fails(parse):
    assert_limit(parse, name_of(DEPTH_LIMIT - 1, b"[x]") + b"[18446744073709551615]=v")
    assert_limit(parse, name_of(DEPTH_LIMIT, b"[0]") + b"&a[0][1][99999999]")
    assert parse(b"a[0]=1", True) == ({"a[0]": ["1"]}, {"a": ["1"]})


# ---------------------------------------------------------------------------
# The filler budget


def test_largest_index_fails_at_once(parse):
    assert_limit(parse, b"a[18446744073709551615]=x")
    assert_limit(parse, b"a[0][18446744073709551614]=x")
    # Without the tree, nothing is filled and nothing fails.
    assert parse(b"a[18446744073709551615]=x", False) == ({"a[18446744073709551615]": ["x"]}, None)


def test_a_hundred_names_of_a_thousand_fail(parse):
    assert_limit(parse, b"&".join(b"a%d[1000]=x" % n for n in range(100)))


def test_an_index_of_65535_works_in_any_body(parse):
    nested = parse(b"a[65535]=x", True)[1]
    filled = nested["a"]
    assert type(filled) is list and len(filled) == 65_536
    assert filled[-1] == "x"
    assert filled.count(None) == 65_535


def test_a_long_body_fills_a_slot_per_byte(parse):
    padding = b"&p=" + b"p" * 1_000_000
    body = b"a[1000000]=x" + padding
    assert len(parse(body, True)[1]["a"]) == 1_000_001
    assert_limit(parse, b"a[1100000]=x" + padding)


# Each template holds one 5-digit Index, the last name; the others draw
# `drawn` filler Nones first, and the Index meets an Array `length` long.
@pytest.mark.parametrize(
    "template, drawn, length",
    [
        pytest.param(b"a[%d]=x", 0, 0, id="alone"),
        pytest.param(b"b[999]=x&a[%d]=x", 1000, 0, id="after-another-array"),
        pytest.param(b"a=1&a=2&a[%d]=z", 0, 2, id="into-an-array-leaf"),
        # The Array of a[999] is discarded by a[k], but its Nones still count.
        pytest.param(b"a[999]=x&a[k]=y&a[0%d]=z", 1000, 0, id="after-a-discarded-array"),
        pytest.param(b"c[0][0]=1&c[5][2]=2&a[%d]=x", 1 + 1 + 5 + 3, 0, id="nested-arrays"),
    ],
)
def test_budget_edge(parse, template, drawn, length):
    last = budget(template % 10_000) - drawn + length - 1
    assert len(str(last)) == len(str(last + 1)) == 5  # the body's length is the same for both
    nested = parse(template % last, True)[1]
    assert len(nested["a"]) == last + 1
    assert nested["a"][-1] in ("x", "z")
    assert_limit(parse, template % (last + 1))


def test_descending_indices_draw_only_once(parse):
    top = budget(b"a[65567]=x&a[3]=y&a[2]=z&a[1]=w&a[0]=v") - 1
    body = b"a[%d]=x&a[3]=y&a[2]=z&a[1]=w&a[0]=v" % top
    assert len(body) == len(b"a[65567]=x&a[3]=y&a[2]=z&a[1]=w&a[0]=v")
    filled = parse(body, True)[1]["a"]
    assert len(filled) == top + 1
    assert filled[:5] == ["v", "w", "z", "y", None]
    assert filled[-1] == "x"
    assert_limit(parse, b"a[%d]=x&a[3]=y&a[2]=z&a[1]=w&a[0]=v" % (top + 1))


def test_the_budget_is_per_call(parse):
    body = b"a[%d]=x" % (budget(b"a[65545]=x") - 1)
    for _ in range(3):
        assert len(parse(body, True)[1]["a"]) == budget(body)


# ---------------------------------------------------------------------------
# Results at the bounds, for every tool that walks them


def results_at_the_bounds():
    deep = {
        "[x]": name_of(DEPTH_LIMIT, b"[x]"),
        "[0]": name_of(DEPTH_LIMIT, b"[0]"),
        "[]": name_of(DEPTH_LIMIT, b"[]"),
        "[x][0]": b"a" + b"[x][0]" * 31 + b"[x]",
    }
    return {
        # Two values: the leaf is an Array, one level below the 64th step.
        **{f"64 steps of {segment}, an Array leaf": name + b"=v&" + name + b"=w"
           for segment, name in deep.items()},
        "a wide Object": b"&".join(b"w[k%d]=v" % i for i in range(100_000)),
        "a long Array": b"a[65535]=x",
        "wide and deep": b"&".join(b"r%d" % i + b"[x]" * (DEPTH_LIMIT - 1) + b"=v" for i in range(500)),
    }


RESULTS = results_at_the_bounds()


@pytest.mark.parametrize("body", RESULTS.values(), ids=RESULTS.keys())
def test_results_at_the_bounds_work_with_recursive_tools(parse, body):
    assert sys.getrecursionlimit() == 1000, "the tools are to be checked under the default limit"
    nested = parse(body, True)[1]
    again = parse(body, True)[1]
    assert nested == again
    assert json.loads(json.dumps(nested)) == nested
    assert json.loads(json.dumps(nested, indent=2)) == nested
    assert copy.deepcopy(nested) == nested
    for protocol in (0, pickle.DEFAULT_PROTOCOL, pickle.HIGHEST_PROTOCOL):
        assert pickle.loads(pickle.dumps(nested, protocol)) == nested
    assert ast.literal_eval(repr(nested)) == nested


# ---------------------------------------------------------------------------
# Under an address-space limit


# Bodies of about 1 MB at the bounds and past them, made in the child, and
# what each gives with room to spare.
LIMITED_BODIES = {
    "deep names": ('b"&".join(b"n%d" % i + b"[]" * 63 + b"=x" for i in range(7500))', "result"),
    "deep keyed names": ('b"&".join(b"n%d" % i + b"[b]" * 63 + b"=x" for i in range(5000))', "result"),
    "sparse at the budget": ('b"a[%d]=x" % (budget - 1) + padding', "result"),
    "sparse past the budget": ('b"a[%d]=x" % budget + padding', f"MemoryError({LIMIT_MESSAGE})"),
    "deep then sparse": ('b"a" + b"[0]" * 62 + b"[%d]=x" % (budget - 100) + padding', "result"),
    "too deep": ('b"a" + b"[]" * 500_000', f"MemoryError({DEPTH_MESSAGE})"),
}


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve address space beyond any limit")
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.parametrize("build_json", [False, True])
@pytest.mark.parametrize("body_expression, expected", LIMITED_BODIES.values(), ids=LIMITED_BODIES.keys())
def test_bodies_at_the_bounds_end_in_a_result_or_memory_error_under_an_address_space_limit(
    body_expression, expected, build_json
):
    """In a fresh process, under limits from 1 MiB to 512 MiB above what it
    holds once the body is made: the call gives its result or a clean
    MemoryError, never a signal (a tree released by recursion would
    overflow the stack here), and once the limit is lifted the next call
    works."""
    completed = run_python(
        f"""
        import resource, larkspur
        MiB = 2**20
        padding = b"&p=" + b"p" * MiB
        budget = 65_536 + len(b"a[]=x") + 7 + len(padding)
        assert len(str(budget)) == 7
        body = {body_expression}
        def held_bytes():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024
        held = held_bytes()
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        for room in (1, 4, 16, 64, 512):
            resource.setrlimit(resource.RLIMIT_AS, (held + room * MiB, hard))
            try:
                result = larkspur.parse(body, {build_json!r})
            except MemoryError as error:
                outcome = f"MemoryError({{error}})"
            else:
                outcome = "result"
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            result = None
            print(outcome, flush=True)
        assert larkspur.parse(b"a[b]=1", True) == ({{"a[b]": ["1"]}}, {{"a": {{"b": "1"}}}})
        print("healthy")
        """
    )
    lines = completed.stdout.splitlines()
    assert completed.returncode == 0 and lines[-1:] == ["healthy"], (
        f"exit {completed.returncode} after {lines}\n{completed.stderr[-3000:]}"
    )
    allowed = {"result", "MemoryError()", f"MemoryError({DEPTH_MESSAGE})",
               f"MemoryError({LIMIT_MESSAGE})"}
    assert set(lines[:-1]) <= allowed, lines
    # With room to spare, the outcome is the bound's, not the memory's.
    assert lines[-2] == (expected if build_json else "result"), lines
