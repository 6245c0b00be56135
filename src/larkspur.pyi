# Type information for the native module larkspur, installed beside it.

from typing import Literal, TypeAlias, overload

__all__ = ["parse"]

# One node of `nested`: a field's value (a `str`, or `None` where the value was
# empty), a list where a name was repeated or indexed, a dict where it was
# bracketed. The root of `nested` is always a dict.
#
# This name exists for type checkers only; the module itself holds nothing but
# `parse` and `__all__`. Import it under `typing.TYPE_CHECKING`.
NestedValue: TypeAlias = str | None | list[NestedValue] | dict[str, NestedValue]

# `build_json` also accepts a NumPy boolean at run time. It is not typed here,
# so that checking a caller needs no NumPy: pass `bool(flag)` to a checker.
@overload
def parse(body: bytes, build_json: Literal[False]) -> tuple[dict[str, list[str]], None]:
    """Parse a urlencoded body into `(grouped, nested)`.

    `grouped` is `{key: [value, ...]}` (raw values) -- adopt it into a
    `QueryDict` with `dict.update`. `nested` is the html-json-forms nesting, or
    `None` when `build_json` is false.
    """

@overload
def parse(
    body: bytes, build_json: Literal[True]
) -> tuple[dict[str, list[str]], dict[str, NestedValue]]: ...
@overload
def parse(
    body: bytes, build_json: bool
) -> tuple[dict[str, list[str]], dict[str, NestedValue] | None]: ...
