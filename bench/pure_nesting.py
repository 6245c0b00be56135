"""A plain pure-Python html-json-forms nesting, the peer of parse(body, True).

It is written the way an application would write it over urllib.parse.parse_qsl
output, following the same rules as larkspur: fields grouped by name in
order of first appearance; one value gives a string trimmed of Unicode
White_Space, several values a list; a bracketed name is a path of keys and
indexes (a non-empty run of ASCII digits below 2**64 is an index, the first
step is always a key); each step turns what stands in its way into the
container it needs, an index pads its list with None; the last writer wins;
empty strings become None through dicts and one level into a list.
"""

from __future__ import annotations

from urllib.parse import parse_qsl

# The Unicode White_Space property: the characters str.strip must remove.
WHITE_SPACE = (
    "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007"
    "\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"
)
INDEX_LIMIT = 1 << 64


def key_path(name: str) -> list[str | int]:
    """name[seg][seg]...: str steps are keys, int steps are indexes."""
    opening = name.find("[")
    if opening < 0:
        return [name]
    steps: list[str | int] = [name[:opening]]
    while True:
        opening = name.find("[", opening)
        if opening < 0:
            break
        closing = name.find("]", opening + 1)
        if closing < 0:
            break
        segment = name[opening + 1 : closing]
        if segment.isascii() and segment.isdigit() and int(segment) < INDEX_LIMIT:
            steps.append(int(segment))
        else:
            steps.append(segment)
        opening = closing + 1
    return steps


def place(root: dict, path: list[str | int], leaf: object) -> None:
    parent: dict | list = root
    slot: str | int = path[0]
    for step in path[1:]:
        node = parent.get(slot) if type(parent) is dict else parent[slot]
        if type(step) is int:
            if type(node) is not list:
                node = []
                parent[slot] = node
            if len(node) <= step:
                node.extend([None] * (step + 1 - len(node)))
        elif type(node) is not dict:
            node = {}
            parent[slot] = node
        parent, slot = node, step
    parent[slot] = leaf


def normalise(value: object) -> object:
    if type(value) is str:
        return value or None
    if type(value) is list:
        return [None if element == "" else element for element in value]
    if type(value) is dict:
        return {key: normalise(member) for key, member in value.items()}
    return value


def nest_body(body: bytes) -> dict:
    grouped: dict[str, list[str]] = {}
    for name, value in parse_qsl(
        body.decode("ascii"), keep_blank_values=True, encoding="utf-8", errors="replace"
    ):
        values = grouped.get(name)
        if values is None:
            grouped[name] = [value]
        else:
            values.append(value)
    root: dict = {}
    for name, values in grouped.items():
        leaf = values[0].strip(WHITE_SPACE) if len(values) == 1 else list(values)
        place(root, key_path(name), leaf)
    return normalise(root)
