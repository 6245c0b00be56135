"""The bounds of the nested build: key paths of at most 64 steps, and a
budget of 65,536 + len(body) filler Nones per call; past either, parse
raises MemoryError after releasing what it built."""

import pytest

from test_nested_model import assert_same_tree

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
