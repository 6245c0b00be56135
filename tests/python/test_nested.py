"""parse(body, True): the nested structure of bracketed field names, compared
strictly: exact types, dict order at every level, fresh containers."""

import pytest

from test_nested_model import assert_same_tree


def test_one_request_end_to_end(parse):
    grouped, nested = parse(b"user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+", True)
    assert list(grouped.items()) == [
        ("user[name]", ["Ann"]),
        ("user[tags][]", ["a", "b"]),
        ("x", [" 1 "]),
    ]
    assert_same_tree(nested, {"user": {"name": "Ann", "tags": {"": ["a", "b"]}}, "x": "1"})


def test_grouped_keys_are_never_split(parse):
    grouped, nested = parse(b"a[b]=1", True)
    assert list(grouped.items()) == [("a[b]", ["1"])]
    assert_same_tree(nested, {"a": {"b": "1"}})
    assert parse(b"a[b]=1", False) == ({"a[b]": ["1"]}, None)


# Leaves: one value is trimmed of Unicode White_Space, several are kept as
# they came; empty Strings become None where normalisation reaches them.
LEAVES = [
    (b"", {}),
    (b"a=1", {"a": "1"}),
    (b"b=1&a=2", {"b": "1", "a": "2"}),
    (b"a=+x+", {"a": "x"}),
    (b"a=%20x%20&a=y", {"a": [" x ", "y"]}),
    (b"a=", {"a": None}),
    (b"a", {"a": None}),
    (b"a=%20", {"a": None}),
    (b"a=%20%09%0A", {"a": None}),
    (b"=&b=1", {"": None, "b": "1"}),
    (b"a=&a=", {"a": [None, None]}),
    (b"a=&a=x", {"a": [None, "x"]}),
    (b"a=%20&a=x", {"a": [" ", "x"]}),
    (b"a=%C2%A0x%E3%80%80", {"a": "x"}),
    (b"a=%E2%80%8Bx", {"a": "\u200bx"}),
    (b"a=%1Fx%1F", {"a": "\x1fx\x1f"}),
    (b"a=%EF%BB%BFx%E1%A0%8E", {"a": "\ufeffx\u180e"}),
    (b"a=%C2%85%E2%80%A8x%E2%80%A9%E2%80%AF%E2%81%9F", {"a": "x"}),
    (b"a=x%20%20y", {"a": "x  y"}),
    (b"a=%00", {"a": "\x00"}),
    (b"b=1&a=2&b=3", {"b": ["1", "3"], "a": "2"}),
    (b"%20a%20=1", {" a ": "1"}),
]

# Where each name's leaf goes, and what a later name does to what stands
# there.
PLACEMENT = [
    (b"a[b]=1", {"a": {"b": "1"}}),
    (b"a[b]=1&a[c]=2", {"a": {"b": "1", "c": "2"}}),
    (b"a[0]=v&a[2]=w", {"a": ["v", None, "w"]}),
    (b"a[2]=x&a[1]=y", {"a": [None, "y", "x"]}),
    (b"a[b]=1&a[0]=2", {"a": ["2"]}),
    (b"a[0]=x&a[b]=y", {"a": {"b": "y"}}),
    (b"a=1&a[b]=2", {"a": {"b": "2"}}),
    (b"a=1&a[0]=2", {"a": ["2"]}),
    (b"a[b]=1&a=2", {"a": "2"}),
    (b"a[b][c]=1&a[b]=2", {"a": {"b": "2"}}),
    (b"a[b]=1&a[b][c]=2", {"a": {"b": {"c": "2"}}}),
    (b"a[7]=x&a[007]=y", {"a": [None] * 7 + ["y"]}),
    (b"a=1&b=2&a[c]=3", {"a": {"c": "3"}, "b": "2"}),
    (b"a[b]=1&c=2&a[d]=3", {"a": {"b": "1", "d": "3"}, "c": "2"}),
    (b"a[0][b]=1&a[0][c]=2", {"a": [{"b": "1", "c": "2"}]}),
    (b"a[1][b]=1&a[0]=x", {"a": ["x", {"b": "1"}]}),
    (b"a[0]=x&a[0][b]=y", {"a": [{"b": "y"}]}),
    (b"a[0][0]=x", {"a": [["x"]]}),
    (b"a=1&a=2&a[0]=z", {"a": ["z", "2"]}),
    (b"a=1&a=2&a[3]=z", {"a": ["1", "2", None, "z"]}),
    (b"a[0]=x&a[0]=y", {"a": [["x", "y"]]}),
    (b"a[]=x&a[]=y", {"a": {"": ["x", "y"]}}),
    (b"[0]=1", {"": ["1"]}),
    (b"0[0]=x&0[x]=y", {"0": {"x": "y"}}),
    (b"a=1&a[b=2", {"a": "2"}),
    # A repeated name is placed once, at its first appearance, with all its
    # values.
    (
        b"c=0&a[x][y]=1&b=2&a[x][z]=3&a[w]=4&a[x][y]=5",
        {"c": "0", "a": {"x": {"y": ["1", "5"], "z": "3"}, "w": "4"}, "b": "2"},
    ),
]

# Bracket syntax, after the body is decoded.
KEY_PATHS = [
    (b"a%5Bb%5D=1", {"a": {"b": "1"}}),
    (b"a%5bb%5d%5B0%5D=1", {"a": {"b": ["1"]}}),
    (b"a+b[c+d]=1", {"a b": {"c d": "1"}}),
    (b"a[b=1", {"a": "1"}),
    (b"a[b][c=1", {"a": {"b": "1"}}),
    (b"a]b[=1", {"a]b": "1"}),
    (b"0[1]=x", {"0": [None, "x"]}),
    (b"a[b]c[d]=1", {"a": {"b": {"d": "1"}}}),
    (b"a[b]]=1", {"a": {"b": "1"}}),
    (b"a[b[c]]=1", {"a": {"b[c": "1"}}),
    (b"a[[b]]=1", {"a": {"[b": "1"}}),
    (b"a[]b[]=1", {"a": {"": {"": "1"}}}),
    (b"a[%201]=1&a[%2B1]=2&a[-1]=3&a[1.5]=4", {"a": {" 1": "1", "+1": "2", "-1": "3", "1.5": "4"}}),
    (b"a[000000000000000000000000000001]=x", {"a": [None, "x"]}),
    (b"a[18446744073709551616]=x", {"a": {"18446744073709551616": "x"}}),
    (b"a[%D9%A3]=x", {"a": {"\u0663": "x"}}),
    (b"a%00[b%00]=c%00", {"a\x00": {"b\x00": "c\x00"}}),
    (b"a[%FF]=1", {"a": {"\ufffd": "1"}}),
    (b"%C3%A9[%E4%B8%AD][%F0%9F%98%80]=1", {"\u00e9": {"\u4e2d": {"\U0001f600": "1"}}}),
]

# Normalisation reaches through dicts to any depth, but only one level into
# a list.
NORMALISATION = [
    (b"a[b]=", {"a": {"b": None}}),
    (b"a[b][c]=", {"a": {"b": {"c": None}}}),
    (b"a[b]=1&a[c]=", {"a": {"b": "1", "c": None}}),
    (b"a[b]=&a[b]=", {"a": {"b": [None, None]}}),
    (b"a[0]=", {"a": [None]}),
    (b"a[2]=x", {"a": [None, None, "x"]}),
    (b"a[0]=&a[1]=x", {"a": [None, "x"]}),
    (b"a[b][0]=", {"a": {"b": [None]}}),
    (b"a[0][b]=", {"a": [{"b": ""}]}),
    (b"a[b][0][c]=", {"a": {"b": [{"c": ""}]}}),
    (b"a[0][0]=", {"a": [[""]]}),
    (b"a[0]=&a[0]=x", {"a": [["", "x"]]}),
    (b"a[0][b][c]=", {"a": [{"b": {"c": ""}}]}),
    (b"a[b][c][d][e]=&a[b][f]=%20", {"a": {"b": {"c": {"d": {"e": None}}, "f": None}}}),
]


@pytest.mark.parametrize(
    "body, expected",
    [pytest.param(body, expected, id=body.decode()) for body, expected in
     LEAVES + PLACEMENT + KEY_PATHS + NORMALISATION],
)
def test_nested(parse, body, expected):
    assert_same_tree(parse(body, True)[1], expected)


# A body whose names hold no '[' nests as one dict of its names, made
# straight from the grouped names; one more name with a bracket sends the
# same names through the tree. Both must give the same objects.
FLAT_BODIES = [
    b"a=1&b=2&a=3",
    b"a=&b=%20&c=+x+&d=%C2%A0y%E3%80%80&e=%E2%80%8B",
    b"a=&a=&b=%20&b=x&c=%20x%20&c=",
    b"=&=x&a]=1&%5D=2&a+b=3&%00=%00&%FF=%C3%28",
    b"k&k&k=v&&a",
    b"&".join(b"n%d=%d" % (i % 300, i) for i in range(1000)),
]


@pytest.mark.parametrize("body", FLAT_BODIES, ids=range(len(FLAT_BODIES)))
def test_flat_names_nest_as_through_the_tree(parse, body):
    nested = parse(body, True)[1]
    through_tree = parse(body + b"&zz%5Bk%5D=1", True)[1]
    assert through_tree.pop("zz") == {"k": "1"}
    assert_same_tree(nested, through_tree)


def test_every_call_builds_new_objects(parse):
    body = b"a[0][b]=1&a[1]=&c=x&c=y"
    first = parse(body, True)[1]
    second = parse(body, True)[1]
    assert first is not second
    assert first["a"] is not second["a"]
    assert first["a"][0] is not second["a"][0]
    assert first["c"] is not second["c"]
    first["a"][0]["b"] = "changed"
    assert second["a"][0]["b"] == "1"


def test_many_names_keep_their_order(parse):
    names = [f"k{i}" for i in range(2000, 0, -1)]
    body = "&".join(f"o[{name}]={name}" for name in names).encode()
    # o[k1000]] is another name for the same place.
    nested = parse(body + b"&o[k1000]]=again", True)[1]
    assert list(nested["o"]) == names
    assert nested["o"]["k1000"] == "again"
    assert nested["o"]["k999"] == "k999"
