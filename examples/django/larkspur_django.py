"""Django middleware that parses application/x-www-form-urlencoded POST bodies
with larkspur: it fills request.POST from larkspur.parse and sets
request.form_json to the nested (html-json-forms) form of the same body.

    MIDDLEWARE = [
        "django.middleware.security.SecurityMiddleware",
        "larkspur_django.LarkspurFormMiddleware",
        ...
    ]

The middleware keeps Django's own rules for this content type: only POST
requests are parsed, a charset other than UTF-8 is a bad request, and
DATA_UPLOAD_MAX_MEMORY_SIZE and DATA_UPLOAD_MAX_NUMBER_FIELDS are enforced
with Django's exceptions (each answered with 400). See README.md beside this
file for where the result differs from Django's parser."""

from asgiref.sync import iscoroutinefunction, markcoroutinefunction
from django.conf import settings
from django.core.exceptions import BadRequest, TooManyFieldsSent
from django.http import QueryDict
from django.http.request import RawPostDataException
from django.utils.datastructures import MultiValueDict

import larkspur

FORM_CONTENT_TYPE = "application/x-www-form-urlencoded"


class LarkspurFormMiddleware:
    """Parses a urlencoded POST body before the view runs (and before any
    process_view hook, such as the CSRF check that reads request.POST).

    Every request gets the attribute form_json: the nested dict of a parsed
    body, or None when the request's body is not a urlencoded POST form."""

    sync_capable = True
    async_capable = True

    def __init__(self, get_response):
        self.get_response = get_response
        if iscoroutinefunction(get_response):
            markcoroutinefunction(self)

    def __call__(self, request):
        if iscoroutinefunction(self):
            return self.__acall__(request)
        adopt_form(request)
        return self.get_response(request)

    async def __acall__(self, request):
        # The body of an ASGI request is spooled before the middleware runs,
        # so reading it here does not block on the client.
        adopt_form(request)
        return await self.get_response(request)


def adopt_form(request):
    """Sets request.form_json, and for a urlencoded POST body also request.POST,
    in the checks' order of Django's own loader: charset, body size, then the
    number of fields. Raises what Django raises when one of them fails."""
    request.form_json = None
    if request.method != "POST" or request.content_type != FORM_CONTENT_TYPE:
        return
    # The content type has no charset of its own: Django accepts UTF-8 only.
    if request.encoding is not None and request.encoding.lower() != "utf-8":
        raise BadRequest(
            "HTTP requests with the 'application/x-www-form-urlencoded' "
            "content type must be UTF-8 encoded."
        )
    try:
        # Reading request.body enforces DATA_UPLOAD_MAX_MEMORY_SIZE.
        body = request.body
    except RawPostDataException:
        # Something read the raw stream already; Django's loader then gives
        # an empty request.POST, and so does this request.
        return
    check_field_count(body)
    grouped, request.form_json = larkspur.parse(body, True)
    # Immutable, as Django's request.POST is: dict.update fills the dict
    # underneath without the QueryDict's own (refused) item assignment, and
    # the grouped lists are new, so the QueryDict may keep them.
    post = QueryDict(encoding="utf-8")
    dict.update(post, grouped)
    request.POST = post
    # What Django's loader sets for this content type. Without it, the first
    # read of request.FILES would run that loader, which parses the body
    # again and replaces request.POST.
    request._files = MultiValueDict()


def check_field_count(body):
    """DATA_UPLOAD_MAX_NUMBER_FIELDS, counted as Django counts it: one field
    more than there are '&' separators in a body that is not empty."""
    limit = settings.DATA_UPLOAD_MAX_NUMBER_FIELDS
    if limit is not None and body and body.count(b"&") + 1 > limit:
        raise TooManyFieldsSent(
            "The number of GET/POST parameters exceeded "
            "settings.DATA_UPLOAD_MAX_NUMBER_FIELDS."
        )
