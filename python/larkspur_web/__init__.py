"""Web framework integrations of larkspur: each submodule fills a framework's
form data from ``larkspur.parse`` while keeping the framework's own limits.

    larkspur_web.django     LarkspurFormMiddleware: request.POST, request.form_json
    larkspur_web.flask      LarkspurRequest: request.form, request.form_json
    larkspur_web.starlette  await read_form(request): a FormData with .form_json
    larkspur_web.fastapi    LarkspurForm: the same form as a FastAPI dependency

In every framework the grouped form is the framework's own multi-value
mapping, filled from ``parse(body, False)`` only, and ``form_json`` is the
nested (html-json-forms) form of the same body, built by a second call with
``build_json`` true the first time it is read and kept after that. A body
whose field names break the nesting bounds (a key path too deep, an index
that fills too much) is answered as a bad request (400) by each integration;
any other MemoryError is left as it is.

This module holds what the integrations share; it imports no framework."""

import larkspur

__all__ = [
    "DEPTH_LIMIT_MESSAGE",
    "FILL_LIMIT_MESSAGE",
    "FORM_CONTENT_TYPE",
    "FormBoundsError",
    "nested_form",
    "parse_grouped",
    "parse_nested",
]

FORM_CONTENT_TYPE = "application/x-www-form-urlencoded"

# The messages of the MemoryError that larkspur.parse raises when a body's
# field names break its bounds: a client's fault, unlike memory running out.
DEPTH_LIMIT_MESSAGE = "key path exceeds the depth limit"
FILL_LIMIT_MESSAGE = "array index exceeds the limit"
_BOUND_MESSAGES = frozenset((DEPTH_LIMIT_MESSAGE, FILL_LIMIT_MESSAGE))


class FormBoundsError(ValueError):
    """The body's field names break larkspur's nesting bounds. Each
    integration answers it as its framework's bad request (400)."""


def _is_bounds_error(error):
    return type(error) is MemoryError and str(error) in _BOUND_MESSAGES


def _parse(body, build_json):
    try:
        return larkspur.parse(body, build_json)
    except MemoryError as error:
        if _is_bounds_error(error):
            raise FormBoundsError(str(error)) from None
        raise


def parse_grouped(body):
    """``grouped`` of ``larkspur.parse(body, False)``: a new dict of new lists,
    which the caller may adopt. Raises MemoryError only when memory runs out."""
    return _parse(body, False)[0]


def parse_nested(body):
    """``nested`` of ``larkspur.parse(body, True)``. Raises FormBoundsError
    when the field names break the nesting bounds, MemoryError when memory
    runs out."""
    return _parse(body, True)[1]


def nested_form(body, bad_request):
    """The nested form of body for an integration's form_json: None when body
    is None; raises ``bad_request(message)`` (the framework's exception for a
    400 answer) when the field names break the nesting bounds."""
    if body is None:
        return None
    try:
        return parse_nested(body)
    except FormBoundsError as error:
        raise bad_request(f"The form's field names exceed the nesting limits: {error}.") from None
