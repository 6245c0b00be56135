"""Flask (and plain werkzeug) request classes whose ``request.form`` of an
application/x-www-form-urlencoded body is filled by larkspur.

    from flask import Flask
    from larkspur_web.flask import LarkspurRequest

    app = Flask(__name__)
    app.request_class = LarkspurRequest

``request.form`` is werkzeug's ImmutableMultiDict filled from
``parse(body, False)``; ``request.form_json`` is the nested form of the same
body, built on its first read. werkzeug's rules hold: the form is parsed for
any request whose content type says so, on the first read of request.form
(or request.values), from a stream that MAX_CONTENT_LENGTH limits (413 past
it; MAX_FORM_MEMORY_SIZE and MAX_FORM_PARTS apply to multipart bodies only,
in werkzeug as here); multipart and other bodies are left to werkzeug. A body
that breaks larkspur's nesting bounds is a BadRequest (400) when form_json
is read."""

from functools import cached_property

from flask import Request as FlaskRequest
from werkzeug.exceptions import BadRequest
from werkzeug.formparser import FormDataParser
from werkzeug.wrappers import Request as WerkzeugRequest

from . import FORM_CONTENT_TYPE, FormBoundsError, nested_form, parse_grouped

__all__ = ["LarkspurFormDataParser", "LarkspurRequest", "LarkspurRequestMixin", "LarkspurWerkzeugRequest"]


class LarkspurFormDataParser(FormDataParser):
    """werkzeug's form data parser with the urlencoded body parsed by
    larkspur. Keeps the body it read in ``body`` (None until then), for the
    nested form."""

    body = None

    def _parse_urlencoded(self, stream, mimetype, content_length, options):
        # The stream is limited to max_content_length already; as in
        # werkzeug, the whole body is read at once.
        body = stream.read()
        try:
            grouped = parse_grouped(body)
        except FormBoundsError as error:
            # The bounds are those of nesting, which this call does not
            # build; mapped all the same, so that no bound is a server error.
            raise BadRequest(str(error)) from None
        form = self.cls()
        # dict.update adopts the new lists of grouped as the MultiDict's own
        # storage ({key: [values]}), without copying them, and fills an
        # immutable class too.
        dict.update(form, grouped)
        self.body = body
        return stream, form, self.cls()


class LarkspurRequestMixin:
    """Put before werkzeug's (or Flask's) request class."""

    form_data_parser_class = LarkspurFormDataParser
    _larkspur_body = None

    def make_form_data_parser(self):
        parser = super().make_form_data_parser()
        self.__dict__["_larkspur_parser"] = parser
        return parser

    def _load_form_data(self):
        try:
            super()._load_form_data()
        finally:
            # Only the body is kept: the parser refers back to the request
            # (its stream factory), and a cycle would keep the request and
            # its form alive until the cyclic collector runs.
            parser = self.__dict__.pop("_larkspur_parser", None)
            if parser is not None and parser.body is not None:
                self._larkspur_body = parser.body

    @cached_property
    def form_json(self):
        """The nested (html-json-forms) form of a urlencoded body, or None
        for any other request. Built on the first read (which reads
        request.form first, under werkzeug's limits); a body that breaks
        larkspur's nesting bounds raises BadRequest."""
        if self.mimetype != FORM_CONTENT_TYPE:
            return None
        self._load_form_data()
        return nested_form(self._larkspur_body, BadRequest)


class LarkspurRequest(LarkspurRequestMixin, FlaskRequest):
    """Flask's request class with the form parsed by larkspur: set it as
    ``app.request_class``."""


class LarkspurWerkzeugRequest(LarkspurRequestMixin, WerkzeugRequest):
    """werkzeug's request class with the form parsed by larkspur."""
