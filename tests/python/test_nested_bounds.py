"""The bounds of the nested build: paths of any depth, and a budget of
2**20 + 16 * len(body) filler Nones per call, past which parse raises
MemoryError.

Deep results are walked iteratively: comparing or printing them would
recurse in the interpreter."""

import pytest

from test_nested_model import assert_same_tree

DEEP = 1_000_000
LIMIT_MESSAGE = "array index exceeds the limit"


def budget(body):
    return 2**20 + 16 * len(body)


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


def assert_limit(parse, body):
    with pytest.raises(MemoryError) as raised:
        parse(body, True)
    assert str(raised.value) == LIMIT_MESSAGE


# ---------------------------------------------------------------------------
# Depth


@pytest.mark.parametrize(
    "segment, steps",
    [
        pytest.param(b"[x]", ["x"], id="objects"),
        pytest.param(b"[0]", [0], id="arrays"),
        pytest.param(b"[x][0]", ["x", 0], id="mixed"),
    ],
)
def test_a_million_steps(parse, segment, steps):
    repeat = DEEP // len(steps)
    body = b"a" + segment * repeat + b"=v"
    nested = parse(body, True)[1]
    assert descend(nested, ["a"] + steps * repeat) == "v"


def test_a_million_objects_deep_are_normalised_to_the_bottom(parse):
    nested = parse(b"a" + b"[x]" * DEEP + b"=%20", True)[1]
    assert descend(nested, ["a"] + ["x"] * DEEP) is None


def test_a_deep_tree_is_replaced_by_a_later_name(parse):
    body = b"a" + b"[x][0]" * (DEEP // 2) + b"=v&b=1&a[x]=w"
    assert_same_tree(parse(body, True)[1], {"a": {"x": "w"}, "b": "1"})


def test_a_deep_tree_is_released_when_the_call_fails(parse):
    assert_limit(parse, b"a" + b"[x]" * DEEP + b"[18446744073709551615]=v")
    assert_limit(parse, b"a" + b"[0]" * DEEP + b"&a[0][1][99999999]")
    assert parse(b"a[0]=1", True) == ({"a[0]": ["1"]}, {"a": ["1"]})


# ---------------------------------------------------------------------------
# The filler budget


def test_largest_index_fails_at_once(parse):
    assert_limit(parse, b"a[18446744073709551615]=x")
    assert_limit(parse, b"a[0][18446744073709551614]=x")
    # Without the tree, nothing is filled and nothing fails.
    assert parse(b"a[18446744073709551615]=x", False) == ({"a[18446744073709551615]": ["x"]}, None)


def test_a_thousand_names_of_a_million_fail(parse):
    assert_limit(parse, b"&".join(b"a%d[1000000]=x" % n for n in range(1000)))


def test_an_index_of_a_million_works(parse):
    nested = parse(b"a[1048575]=x", True)[1]
    filled = nested["a"]
    assert type(filled) is list and len(filled) == 1_048_576
    assert filled[-1] == "x"
    assert filled.count(None) == 1_048_575


# Each template holds one 7-digit Index, the last name; the others draw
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
    last = budget(template % 1_000_000) - drawn + length - 1
    assert len(str(last)) == len(str(last + 1)) == 7  # the body's length is the same for both
    nested = parse(template % last, True)[1]
    assert len(nested["a"]) == last + 1
    assert nested["a"][-1] in ("x", "z")
    assert_limit(parse, template % (last + 1))


def test_descending_indices_draw_only_once(parse):
    top = budget(b"a[1048767]=x&a[3]=y&a[2]=z&a[1]=w&a[0]=v") - 1
    body = b"a[%d]=x&a[3]=y&a[2]=z&a[1]=w&a[0]=v" % top
    assert len(body) == len(b"a[1048767]=x&a[3]=y&a[2]=z&a[1]=w&a[0]=v")
    filled = parse(body, True)[1]["a"]
    assert len(filled) == top + 1
    assert filled[:5] == ["v", "w", "z", "y", None]
    assert filled[-1] == "x"
    assert_limit(parse, b"a[%d]=x&a[3]=y&a[2]=z&a[1]=w&a[0]=v" % (top + 1))


def test_the_budget_is_per_call(parse):
    body = b"a[%d]=x" % (budget(b"a[1048767]=x") - 1)
    for _ in range(3):
        assert len(parse(body, True)[1]["a"]) == budget(body)
