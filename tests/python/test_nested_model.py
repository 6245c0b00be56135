"""A plain Python model of the nesting rules, a strict comparison of trees,
and a property test of parse(body, True) against the model.

The model starts from the grouped result (parse(body, False)[0]), so it
models the nesting and not the urlencoded decoder."""

import urllib.parse

import larkspur
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

# ---------------------------------------------------------------------------
# Strict comparison


def assert_same_tree(actual, expected):
    """Asserts that `actual` equals `expected` with the exact same types
    (str, None, list, dict) and dict order at every level, and that no list
    or dict is reachable twice in `actual`. Walks iteratively, so trees of
    any depth can be compared."""
    seen = set()
    pending = [(actual, expected, "nested")]
    while pending:
        a, e, where = pending.pop()
        assert type(a) is type(e), f"{where}: {type(a).__name__} where {type(e).__name__} expected"
        if e is None or type(e) is str:
            assert a == e, f"{where}: {a!r} where {e!r} expected"
            continue
        assert id(a) not in seen, f"{where}: the same {type(a).__name__} is reachable twice"
        seen.add(id(a))
        if type(e) is list:
            assert len(a) == len(e), f"{where}: length {len(a)} where {len(e)} expected"
            pending.extend((x, y, f"{where}[{i}]") for i, (x, y) in enumerate(zip(a, e)))
        else:
            assert list(a) == list(e), f"{where}: keys {list(a)!r} where {list(e)!r} expected"
            for key in a:
                assert type(key) is str, f"{where}: key {key!r} is not a str"
            pending.extend((a[k], e[k], f"{where}[{k!r}]") for k in e)


# ---------------------------------------------------------------------------
# The model

# The Unicode White_Space property. Not str.isspace, which also holds for
# U+001C to U+001F.
WHITE_SPACE = "".join(
    map(chr, [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
              0x2028, 0x2029, 0x202F, 0x205F, 0x3000])
)
assert len(WHITE_SPACE) == 25

LARGEST_INDEX = 2**64 - 1


DEPTH_LIMIT = 64


def filler_budget(body):
    return 65_536 + len(body)


def parse_key_path(name):
    """A list of ("key", text) and ("index", number) steps."""
    first = name.find("[")
    if first < 0:
        return [("key", name)]
    steps = [("key", name[:first])]
    rest = name[first:]
    while True:
        opening = rest.find("[")
        if opening < 0:
            break
        after = rest[opening + 1:]
        closing = after.find("]")
        if closing < 0:
            break
        segment = after[:closing]
        # Only ASCII digits: str.isdigit would take U+0663 too.
        if segment and all(c in "0123456789" for c in segment) and int(segment) <= LARGEST_INDEX:
            steps.append(("index", int(segment)))
        else:
            steps.append(("key", segment))
        rest = after[closing + 1:]
    return steps


def make_leaf(values):
    if len(values) == 1:
        return values[0].strip(WHITE_SPACE)
    return list(values)


class OutOfFillers(Exception):
    message = "array index exceeds the limit"


class TooDeep(Exception):
    message = "key path exceeds the depth limit"


def place(root, path, leaf, budget):
    """Puts `leaf` at `path` in the dict `root`; `budget` is a one-item list
    holding the filler Nulls still allowed."""
    parent, slot, node = None, None, root
    for position, (kind, step) in enumerate(path):
        last = position == len(path) - 1
        if kind == "index":
            if type(node) is not list:
                node = []
                parent[slot] = node  # the first step is a Key, so there is a parent
            missing = step + 1 - len(node)
            if missing > 0:
                if missing > budget[0]:
                    raise OutOfFillers
                budget[0] -= missing
                node.extend([None] * missing)
        else:
            if type(node) is not dict:
                node = {}
                parent[slot] = node
            if not last and step not in node:
                node[step] = None
        if last:
            node[step] = leaf  # a dict keeps the key's first position
            return
        parent, slot, node = node, step, node[step]


def normalise(root):
    """Empty str to None through dicts, and one level into lists."""
    pending = [root]
    while pending:
        node = pending.pop()
        for key, value in node.items():
            if value == "":
                node[key] = None
            elif type(value) is list:
                value[:] = [None if item == "" else item for item in value]
            elif type(value) is dict:
                pending.append(value)
    return root


def model_nested(grouped, body):
    """The expected `nested`, or OutOfFillers or TooDeep for the first name
    past a bound."""
    root = {}
    budget = [filler_budget(body)]
    for name, values in grouped.items():
        path = parse_key_path(name)
        if len(path) > DEPTH_LIMIT:
            raise TooDeep
        place(root, path, make_leaf(values), budget)
    return normalise(root)


# ---------------------------------------------------------------------------
# The property

BASE_NAMES = ["a", "b", "", "0", "a b", "\u00e9", "a]"]
SEGMENTS = [
    "[]", "[b]", "[c]", "[0]", "[00]", "[1]", "[2]", "[7]", "[007]", "[0000000000000000000000001]",
    "[100]", "[18446744073709551615]", "[18446744073709551616]", "[99999999999999999999]",
    "[\u0663]", "[ 1]", "[+1]", "[-1]", "[b[c]", "[[b]", "[", "]", "[b", "x", "[a b]",
]
VALUES = [
    "", "x", "1", "+x+", "%20", "%20x%20", "x%20%20y", "%09%0A%0D", "%C2%A0", "%C2%A0x%E3%80%80",
    "%E3%80%80", "%E2%80%8B", "%E2%80%8Bx", "%1Fx%1F", "%C2%85x", "%E2%80%A8", "%EF%BB%BFx",
    "%00", "%FF", "%E1%9A%80x%E2%80%8A",
]


@st.composite
def field_names(draw):
    segments = draw(st.lists(st.sampled_from(SEGMENTS), max_size=4))
    if draw(st.integers(0, 7)) == 0:
        # A run of steps around the depth limit.
        segments.append(draw(st.sampled_from(["[b]", "[0]", "[]"])) * draw(st.integers(58, 66)))
    name = draw(st.sampled_from(BASE_NAMES)) + "".join(segments)
    encoded = urllib.parse.quote(name, safe="[] ")
    if draw(st.booleans()):
        encoded = encoded.replace("[", "%5B").replace("]", "%5d")
    return encoded.replace(" ", "+")


@st.composite
def bodies(draw):
    # A small pool of names, drawn from repeatedly, so that names collide
    # (a and a[b, a[7] and a[007]) and repeat.
    pool = draw(st.lists(field_names(), min_size=1, max_size=6))
    pairs = []
    for _ in range(draw(st.integers(0, 10))):
        name = draw(st.sampled_from(pool))
        value = draw(st.sampled_from(VALUES))
        pairs.append(draw(st.sampled_from([f"{name}={value}", name, f"{name}={value}{value}"])))
    separator = draw(st.sampled_from(["&", "&&"]))
    return separator.join(pairs).encode("ascii")


def check_against_model(body):
    parse = larkspur.parse
    grouped = parse(body, False)[0]
    try:
        expected = model_nested(grouped, body)
    except (OutOfFillers, TooDeep) as bound:
        try:
            parse(body, True)
        except MemoryError as error:
            assert str(error) == bound.message
        else:
            raise AssertionError(f"{body!r}: no MemoryError past a bound")
        return
    actual_grouped, nested = parse(body, True)
    assert actual_grouped == grouped
    assert_same_tree(nested, expected)


@settings(max_examples=1500, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(body=bodies())
@example(body=b"a=1&a[b=2&a[7]=x&a[007]=y")
@example(body=b"a[b]=1&a[0]=2&a=%20&a[1][c]=&a[1][d]=")
@example(body=b"a=%1F&b=%E2%80%8B&c=%C2%A0&d=%20&d=")
@example(body=b"a[18446744073709551615]=x&b=1")
@example(body=b"a" + b"[0]" * 63 + b"=x&a" + b"[0]" * 62 + b"[b]=y")
@example(body=b"a[1]=p&a[100][c]=x&a[0]=q&a[102]=y&a[100][d]=&a[50]=m&a[101]=&a[101]=")
@example(body=b"b=1&a" + b"[b]" * 64 + b"=x&a[99999999]=y")
@example(body=b"a[b][c][0][d]=&a[b][c][0][e]=x&a[b][x]=&a[b][c][1]=")
@example(body=b"a[b][20][c]=1&a[b][20][d]=&a[b][3]=z&a[b][20][c][e]=")
@example(body=b"a[0][b][c]=1&a[0][b]=2&d[e][f]=&d[e][0]=3&g[h][i]=&g[h][i]=")
@example(body=b"n" + b"[b]" * 62 + b"[c]=&n" + b"[b]" * 62 + b"[d]=x&n" + b"[b]" * 30 + b"[0]=y")
def test_parse_matches_the_model(body):
    check_against_model(body)
