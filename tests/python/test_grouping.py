"""The `grouped` dict: every distinct decoded name once, in order of first
appearance, with a list of its own holding every raw value in order."""

import pytest

import larkspur

GROUPED = [
    (b"", {}),
    (b"&&&", {}),
    (b"a=1&b=2&a=3", {"a": ["1", "3"], "b": ["2"]}),
    (b"c=1&b=2&a=3", {"c": ["1"], "b": ["2"], "a": ["3"]}),
    (b"a", {"a": [""]}),
    (b"a=&a", {"a": ["", ""]}),
    (b"a=1&a", {"a": ["1", ""]}),
    (b"=1&=2", {"": ["1", "2"]}),
    (b"a=1&a=1", {"a": ["1", "1"]}),
    (b"a=1&A=2", {"a": ["1"], "A": ["2"]}),
    (b"a=1&%61=2", {"a": ["1", "2"]}),
    (b"a+b=1&a%20b=2", {"a b": ["1", "2"]}),
    (b"x=%20y%20", {"x": [" y "]}),
    (b"a[]=1&a[]=2&a[0]=3", {"a[]": ["1", "2"], "a[0]": ["3"]}),
    (b"a=%FF&%FF=b", {"a": ["\ufffd"], "\ufffd": ["b"]}),
    (b"a=%00", {"a": ["\x00"]}),
    # Equality is on decoded bytes: no folding of any kind, and a NUL inside
    # a name is part of it.
    (b"e%CC%81=1&%C3%A9=2", {"e\u0301": ["1"], "é": ["2"]}),
    (b"a=1&a%00=2&a%00%00=3", {"a": ["1"], "a\x00": ["2"], "a\x00\x00": ["3"]}),
    (b"b=1&a=2&b=3&c=4&a=5", {"b": ["1", "3"], "a": ["2", "5"], "c": ["4"]}),
]


@pytest.mark.parametrize("body, expected", GROUPED, ids=[repr(body) for body, _ in GROUPED])
def test_grouped_table(parse, body, expected):
    grouped, nested = parse(body, False)
    assert nested is None
    assert list(grouped.items()) == list(expected.items())


def assert_plain_shape(grouped):
    assert type(grouped) is dict
    lists = list(grouped.values())
    assert len({id(values) for values in lists}) == len(lists), "two names share one list"
    for name, values in grouped.items():
        assert type(name) is str
        assert type(values) is list and values, f"{name!r} has no list of values"
        assert all(type(value) is str for value in values)


@pytest.mark.parametrize("build_json", [False, True])
def test_every_name_gets_a_new_list_of_str(parse, build_json):
    body = b"a=1&b=1&c=&d&a=1&e=%FF"
    first, _ = parse(body, build_json)
    second, _ = parse(body, build_json)
    assert_plain_shape(first)
    assert first == second
    assert all(first[name] is not second[name] for name in first), "lists reused across calls"
    first["b"].append("changed")
    assert first["c"] == [""] and second["b"] == ["1"]


def test_a_hundred_thousand_distinct_names_keep_body_order(parse):
    names = [f"n{(i * 7919) % 100_000}" for i in range(100_000)]
    body = "&".join(f"{name}={i}" for i, name in enumerate(names)).encode()
    grouped, _ = parse(body, False)
    assert list(grouped) == names
    assert all(grouped[name] == [str(i)] for i, name in enumerate(names))
    assert_plain_shape(grouped)


def test_one_name_a_hundred_thousand_times_keeps_every_value(parse):
    body = "&".join(f"k={i}" for i in range(100_000)).encode()
    grouped, _ = parse(body, False)
    assert list(grouped) == ["k"]
    assert grouped["k"] == [str(i) for i in range(100_000)]

