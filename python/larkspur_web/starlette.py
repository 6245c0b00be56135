"""Starlette: an async helper that reads a request's form with larkspur.

    from larkspur_web.starlette import read_form

    async def endpoint(request):
        form = await read_form(request)      # a starlette FormData
        form.getlist("tags"), form.form_json

For an application/x-www-form-urlencoded body the form is a FormData
(LarkspurFormData) filled from ``parse(body, False)``, with Starlette's
limits kept: ``max_fields`` fields and ``max_part_size`` bytes of name and
value per field, counted as Starlette counts them, refused with Starlette's
own messages (an HTTPException 400 inside an application, a
MultiPartException outside one). Any other body is read by Starlette's
``request.form`` with the same limits. ``form.form_json`` is the nested form
of a urlencoded body (None otherwise), built on its first read; a body that
breaks larkspur's nesting bounds raises HTTPException 400 there.

The body may have been read before (``await request.body()``); the form is
kept as the request's form, so that ``await request.form()`` gives it too
and Starlette closes it with the request."""

from python_multipart.multipart import parse_options_header
from starlette.datastructures import FormData
from starlette.exceptions import HTTPException
from starlette.formparsers import MultiPartException

from . import FORM_CONTENT_TYPE, FormBoundsError, nested_form, parse_grouped

__all__ = ["DEFAULT_MAX_FIELDS", "DEFAULT_MAX_PART_SIZE", "LarkspurFormData", "read_form"]

# Starlette's own defaults of request.form().
DEFAULT_MAX_FIELDS = 1000
DEFAULT_MAX_PART_SIZE = 1024 * 1024
_FORM_CONTENT_TYPE = FORM_CONTENT_TYPE.encode()


class LarkspurFormData(FormData):
    """Starlette's FormData with the nested form of the same body as
    ``form_json``. The grouped order is kept: ``multi_items()`` lists each
    name's values together, at the name's first appearance.

    The form holds the grouped dict ({name: [values]}) it was made from.
    Starlette's own methods read ``_dict`` ({name: last value}) and ``_list``
    ((name, value) pairs in order); here these are made from the grouped dict
    on the first read, and the methods that a grouped dict answers at once
    (len, in, [], iteration, keys, getlist) do not make them."""

    _body = None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        grouped = {}
        for name, value in self._list:
            grouped.setdefault(name, []).append(value)
        self._grouped = grouped

    @classmethod
    def from_grouped(cls, grouped, body):
        """A form that adopts grouped ({name: [values]}, each list new and
        not empty) as its items, and body for its nested form."""
        form = cls.__new__(cls)
        form._grouped = grouped
        form._body = body
        return form

    @property
    def _dict(self):
        last_values = self.__dict__.get("_last_values")
        if last_values is None:
            last_values = {name: values[-1] for name, values in self._grouped.items()}
            self.__dict__["_last_values"] = last_values
        return last_values

    @_dict.setter
    def _dict(self, last_values):
        self.__dict__["_last_values"] = last_values

    @property
    def _list(self):
        items = self.__dict__.get("_items")
        if items is None:
            items = [(name, value) for name, values in self._grouped.items() for value in values]
            self.__dict__["_items"] = items
        return items

    @_list.setter
    def _list(self, items):
        self.__dict__["_items"] = items

    def __len__(self):
        return len(self._grouped)

    def __contains__(self, key):
        return key in self._grouped

    def __getitem__(self, key):
        return self._grouped[key][-1]

    def __iter__(self):
        return iter(self._grouped)

    def keys(self):
        return self._grouped.keys()

    def getlist(self, key):
        return list(self._grouped.get(key, ()))

    async def close(self):
        # A urlencoded form holds no files.
        if self._body is None:
            await super().close()

    def __eq__(self, other):
        # Starlette's equality asks for the same class; any FormData of the
        # same items is equal here, as it is from FormData's side.
        if isinstance(other, FormData):
            return sorted(self._list) == sorted(other._list)
        return NotImplemented

    __hash__ = None

    @property
    def form_json(self):
        """The nested (html-json-forms) form of a urlencoded body, or None for
        any other; built on the first read and kept."""
        try:
            return self.__dict__["_form_json"]
        except KeyError:
            nested = nested_form(self._body, _bad_request)
            self.__dict__["_form_json"] = nested
            return nested


def _bad_request(message):
    return HTTPException(status_code=400, detail=message)


async def read_form(request, *, max_fields=DEFAULT_MAX_FIELDS, max_part_size=DEFAULT_MAX_PART_SIZE):
    """The request's form as a LarkspurFormData (see the module's help)."""
    form = request._form
    if isinstance(form, LarkspurFormData):
        return form
    # Read as Starlette reads it, to take the same bodies.
    content_type, _ = parse_options_header(request.headers.get("Content-Type"))
    if content_type != _FORM_CONTENT_TYPE or form is not None:
        # Starlette's own form (multipart, none, or parsed before): the same
        # items, without a nested form.
        if form is None:
            form = await request.form(max_fields=max_fields, max_part_size=max_part_size)
        ours = LarkspurFormData(form)
        request._form = ours
        return ours
    body = await request.body()
    try:
        check_limits(body, max_fields, max_part_size)
        grouped = parse_grouped(body)
        check_field_count(grouped, max_fields)
    except MultiPartException as error:
        if "app" in request.scope:
            raise HTTPException(status_code=400, detail=error.message) from None
        raise
    except FormBoundsError as error:
        # The bounds are those of nesting, which this call does not build;
        # mapped all the same, so that no bound is a server error.
        raise HTTPException(status_code=400, detail=str(error)) from None
    form = LarkspurFormData.from_grouped(grouped, body)
    request._form = form
    return form


def check_limits(body, max_fields, max_part_size):
    """Starlette's limits where they can be checked before parsing: a field
    (a piece between '&'s that is not empty) is over max_part_size when its
    name and value hold more bytes than that, its first '=' not counted.
    Starlette checks a field's size as it reads it and the count at each
    field's end, so the error of whichever comes first in the body wins."""
    # A body no longer than max_part_size holds no field over it.
    if len(body) <= max_part_size:
        return
    pieces = body.split(b"&")
    if max(map(len, pieces)) <= max_part_size:
        return
    fields = 0
    for piece in pieces:
        if not piece:
            continue
        if len(piece) - (b"=" in piece) > max_part_size:
            raise MultiPartException(f"Field exceeded maximum size of {int(max_part_size / 1024)}KB.")
        fields += 1
        if fields > max_fields:
            break
    check_field_count_of(fields, max_fields)


def check_field_count(grouped, max_fields):
    """max_fields: each non-empty piece is a field, and one value of grouped."""
    if len(grouped) > max_fields or sum(map(len, grouped.values())) > max_fields:
        check_field_count_of(max_fields + 1, max_fields)


def check_field_count_of(fields, max_fields):
    if fields > max_fields:
        raise MultiPartException(f"Too many fields. Maximum number of fields is {max_fields}.")
