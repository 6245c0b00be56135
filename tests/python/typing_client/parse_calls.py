"""Calls of larkspur.parse as a client writes them, checked by mypy --strict
against the stub. assert_type pins the type each overload gives; each wrong
call carries the ignore code of the error it must raise, and
--warn-unused-ignores (part of --strict) reports any ignore that was not
needed, that is, any wrong call the stub let through.

The module also runs: the typing-only name NestedValue is imported the way a
client must import it."""

from typing import TYPE_CHECKING, assert_type

import larkspur

if TYPE_CHECKING:
    from larkspur import NestedValue

Grouped = dict[str, list[str]]

grouped, nothing = larkspur.parse(b"a=1&a=2", False)
assert_type(grouped, Grouped)
assert_type(nothing, None)

grouped, nested = larkspur.parse(b"user[name]=Ann", True)
assert_type(grouped, Grouped)
assert_type(nested, "dict[str, NestedValue]")

keywords = larkspur.parse(build_json=True, body=b"x=1")
assert_type(keywords, "tuple[Grouped, dict[str, NestedValue]]")


class Body(bytes):
    """A bytes subclass, which parse accepts."""


assert_type(larkspur.parse(Body(b"x=1"), False)[1], None)


def with_flag(flag: bool) -> "dict[str, NestedValue] | None":
    result = larkspur.parse(b"x=1", flag)
    assert_type(result, "tuple[Grouped, dict[str, NestedValue] | None]")
    return result[1]


def user_name(tree: "dict[str, NestedValue]") -> str | None:
    """Walks the tree the way a client must: narrowing each node."""
    user = tree.get("user")
    if isinstance(user, dict):
        name = user.get("name")
        if isinstance(name, str):
            return name
    return None


def wrong_calls() -> None:
    """Never run: every line is a call parse rejects at run time, or a use of
    the result that the types do not allow."""
    larkspur.parse("x=1", True)  # type: ignore[call-overload]
    larkspur.parse(bytearray(b"x=1"), False)  # type: ignore[call-overload]
    larkspur.parse(memoryview(b"x=1"), False)  # type: ignore[call-overload]
    larkspur.parse(b"x=1", 1)  # type: ignore[call-overload]
    larkspur.parse(b"x=1", None)  # type: ignore[call-overload]
    larkspur.parse(b"x=1")  # type: ignore[call-overload]
    larkspur.parse(b"x=1", True, True)  # type: ignore[call-overload]
    larkspur.parse(b"x=1", json=True)  # type: ignore[call-overload]
    larkspur.parse(b"x=1", False)[1]["x"]  # type: ignore[index]
    larkspur.parse(b"x=1", True)[1]["x"].upper()  # type: ignore[union-attr]
    larkspur.parse(b"x=1", False)[0]["x"].upper()  # type: ignore[attr-defined]
    larkspur.InternalFailure  # type: ignore[attr-defined]


assert user_name(nested) == "Ann"
assert with_flag(False) is None
assert with_flag(True) == {"x": "1"}
