"""Django middleware that parses application/x-www-form-urlencoded POST bodies
with larkspur, for WSGI and ASGI projects alike.

    MIDDLEWARE = [
        "django.middleware.security.SecurityMiddleware",
        "larkspur_web.django.LarkspurFormMiddleware",
        ...
    ]

Nothing is parsed in the middleware itself: it gives each request a class of
its own kind (WSGIRequest or ASGIRequest) whose loader of request.POST and
request.FILES fills request.POST from ``parse(body, False)`` on the first
read, as Django's loader does, and whose ``form_json`` is the nested form,
built on its first read. Django's own rules for this content type hold:
only POST requests are parsed, a charset other than UTF-8 is a BadRequest,
DATA_UPLOAD_MAX_MEMORY_SIZE and DATA_UPLOAD_MAX_NUMBER_FIELDS are enforced
with Django's exceptions (each answered with 400), and a body that breaks
larkspur's nesting bounds is a BadRequest when form_json is read."""

from functools import cached_property

from asgiref.sync import iscoroutinefunction, markcoroutinefunction
from django.conf import settings
from django.core.exceptions import BadRequest, TooManyFieldsSent
from django.http import QueryDict
from django.utils.datastructures import MultiValueDict

from . import FORM_CONTENT_TYPE, FormBoundsError, nested_form, parse_grouped

__all__ = ["LarkspurFormMiddleware", "LarkspurRequestMixin"]


class LarkspurFormMiddleware:
    """Makes each request a LarkspurRequestMixin request: request.POST is
    parsed by larkspur when first read (the CSRF check reads it for every
    POST), and request.form_json is the nested form, built when first read.
    A view that reads neither costs nothing."""

    sync_capable = True
    async_capable = True

    def __init__(self, get_response):
        self.get_response = get_response
        if iscoroutinefunction(get_response):
            markcoroutinefunction(self)

    def __call__(self, request):
        if iscoroutinefunction(self):
            return self.__acall__(request)
        adopt_request(request)
        return self.get_response(request)

    async def __acall__(self, request):
        adopt_request(request)
        return await self.get_response(request)


class LarkspurRequestMixin:
    """Put before Django's request class: loads request.POST of a urlencoded
    POST with larkspur and adds the lazily built ``form_json``."""

    def _load_post_and_files(self):
        body = self._larkspur_form_body()
        if body is None:
            super()._load_post_and_files()
            return
        try:
            grouped = parse_grouped(body)
        except FormBoundsError as error:
            # The bounds are those of nesting, which this call does not
            # build; mapped all the same, so that no bound is a server error.
            raise BadRequest(str(error)) from None
        # Immutable, as Django's request.POST is: dict.update fills the dict
        # underneath without the QueryDict's own (refused) item assignment,
        # and the grouped lists are new, so the QueryDict may keep them.
        post = QueryDict(encoding="utf-8")
        dict.update(post, grouped)
        self._post = post
        self._files = MultiValueDict()

    @cached_property
    def form_json(self):
        """The nested (html-json-forms) form of a urlencoded POST body, or
        None for any other request (and for a body whose stream something
        read before, which Django's loader treats as an empty form). Built on
        the first read, under the same checks as request.POST; a body that
        breaks larkspur's nesting bounds raises BadRequest."""
        return nested_form(self._larkspur_form_body(), BadRequest)

    def _larkspur_form_body(self):
        """The body of a urlencoded POST form after Django's checks, in the
        order of Django's own loader (charset, body size, number of fields),
        raising what Django raises; None for any other request, and for one
        whose raw stream was read before its body was kept."""
        if self.method != "POST" or self.content_type != FORM_CONTENT_TYPE:
            return None
        if self._read_started and not hasattr(self, "_body"):
            return None
        # The content type has no charset of its own: Django accepts UTF-8 only.
        if self._encoding is not None and self._encoding.lower() != "utf-8":
            raise BadRequest(
                "HTTP requests with the 'application/x-www-form-urlencoded' "
                "content type must be UTF-8 encoded."
            )
        # Reading request.body enforces DATA_UPLOAD_MAX_MEMORY_SIZE.
        body = self.body
        check_field_count(body)
        return body


_request_classes = {}


def adopt_request(request):
    """Gives request the LarkspurRequestMixin subclass of its own class (one
    made per class and kept)."""
    cls = type(request)
    if isinstance(request, LarkspurRequestMixin):
        return
    adopted = _request_classes.get(cls)
    if adopted is None:
        adopted = type(f"Larkspur{cls.__name__}", (LarkspurRequestMixin, cls), {"__module__": __name__})
        _request_classes[cls] = adopted
    request.__class__ = adopted


def check_field_count(body):
    """DATA_UPLOAD_MAX_NUMBER_FIELDS, counted as Django counts it: one field
    more than there are '&' separators in a body that is not empty."""
    limit = settings.DATA_UPLOAD_MAX_NUMBER_FIELDS
    if limit is not None and body and body.count(b"&") + 1 > limit:
        raise TooManyFieldsSent(
            "The number of GET/POST parameters exceeded settings.DATA_UPLOAD_MAX_NUMBER_FIELDS."
        )
