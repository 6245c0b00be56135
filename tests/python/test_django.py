"""The Django middleware of larkspur_web.django against Django's own parsing:
real requests through Django's test clients, the same body sent once with the
middleware and once without, so that request.POST can be compared whole. The
cases where the two differ are pinned as the documented differences."""

import asyncio

import pytest

django = pytest.importorskip("django")

from django.conf import settings  # noqa: E402

if not settings.configured:
    settings.configure(SECRET_KEY="larkspur-tests")
django.setup()

from django.http import HttpResponse, QueryDict  # noqa: E402
from django.middleware.csrf import get_token  # noqa: E402
from django.test import AsyncClient, Client, override_settings  # noqa: E402
from django.urls import path  # noqa: E402
from django.views.decorators.csrf import csrf_exempt  # noqa: E402

import larkspur  # noqa: E402

FORM = "application/x-www-form-urlencoded"
MIDDLEWARE = "larkspur_web.django.LarkspurFormMiddleware"
CSRF = "django.middleware.csrf.CsrfViewMiddleware"

seen = []


def capture(request):
    # Read as a view would; FILES before POST, since a first read of FILES
    # must not replace the middleware's request.POST with Django's parse.
    request.FILES
    request.POST
    seen.append(request)
    return HttpResponse("ok")


def capture_reencoded(request):
    request.encoding = "utf-8"
    return capture(request)


def token(request):
    return HttpResponse(get_token(request))


class urls:
    urlpatterns = [
        path("", csrf_exempt(capture)),
        path("reencoded", csrf_exempt(capture_reencoded)),
        path("checked", capture),
        path("token", token),
    ]


@pytest.fixture(autouse=True)
def site():
    with override_settings(
        ROOT_URLCONF=urls,
        ALLOWED_HOSTS=["testserver"],
        DATA_UPLOAD_MAX_NUMBER_FIELDS=1000,
        DATA_UPLOAD_MAX_MEMORY_SIZE=2_621_440,
    ):
        yield


def post(body, *, ours=True, url="/", content_type=FORM, method="post", **settings_changes):
    """Sends body as a request; gives the response and the request the view
    saw (None when the request was refused before the view)."""
    settings_changes.setdefault("MIDDLEWARE", [MIDDLEWARE] if ours else [])
    seen.clear()
    with override_settings(**settings_changes):
        # The header goes into the environ directly: given as content_type,
        # the client would leave it out for an empty body and re-encode the
        # body for its charset.
        response = getattr(Client(), method)(
            url, data=body, content_type="application/octet-stream", CONTENT_TYPE=content_type
        )
    return response, (seen[0] if seen else None)


def snapshot(query_dict):
    """Everything a caller can read from a QueryDict, for a whole comparison."""
    return {
        "type": type(query_dict),
        "lists": list(query_dict.lists()),
        "getlist": {key: query_dict.getlist(key) for key in query_dict},
        "dict": query_dict.dict(),
        "urlencode": query_dict.urlencode(),
        "encoding": query_dict.encoding,
    }


AGREED_BODIES = [
    pytest.param(b"", id="empty"),
    pytest.param(b"a=1&a=2&b=3&a=4", id="repeated names keep first-appearance order"),
    pytest.param(b"user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+", id="bracketed"),
    pytest.param(b"a;b=1&c=2;d=3", id="semicolon is no separator"),
    pytest.param(b"=v&k=&k&&&=&", id="empty names, values and pairs"),
    pytest.param(b"a+b=c+d%2Bplus&%26=%3D", id="plus and escaped delimiters"),
    pytest.param(b"%zz=%4&%41%42=%c3%A9&%=%%", id="malformed and mixed-case escapes"),
    pytest.param(b"s=%ED%A0%80&t=%F0%9F%98&o=%C0%80&h=%F4%90%80%80", id="ill-formed escaped UTF-8"),
    pytest.param(b"name=Jos\xc3\xa9&e=\xf0\x9f\x98\x80&%EF%BB%BFb=\xef\xbb\xbf", id="raw UTF-8 and BOMs"),
    pytest.param(b"nul=%00&tab=\t&cr=%0D%0A", id="control characters"),
]


@pytest.mark.parametrize("body", AGREED_BODIES)
def test_post_equals_djangos_own_parse(body):
    response, request = post(body)
    own_response, own = post(body, ours=False)
    assert response.status_code == own_response.status_code == 200
    assert snapshot(request.POST) == snapshot(own.POST)
    assert request.form_json == larkspur.parse(body, True)[1]
    assert not request.FILES
    with pytest.raises(AttributeError, match="immutable"):
        request.POST["added"] = "1"
    copy = request.POST.copy()
    copy.appendlist("added", "1")
    assert "added" not in request.POST


# Django decodes a body that is not well-formed UTF-8 as ISO-8859-1 as a
# whole, then percent-decodes: every raw non-ASCII byte becomes its Latin-1
# character, also in the parts that were good UTF-8. larkspur decodes by the
# WHATWG URL Standard: each ill-formed sequence becomes one U+FFFD, the rest
# stays as sent.
@pytest.mark.parametrize(
    "body, ours, djangos",
    [
        pytest.param(b"name=Jos\xc3\xa9&bad=\xff", {"name": ["José"], "bad": ["\ufffd"]},
                     {"name": ["JosÃ©"], "bad": ["ÿ"]}, id="good UTF-8 beside a bad byte"),
        pytest.param(b"a=\xc3%A9", {"a": ["é"]}, {"a": ["Ã\ufffd"]}, id="raw lead byte, escaped tail"),
        pytest.param(b"k\xe9=%C3%A9", {"k\ufffd": ["é"]}, {"ké": ["é"]}, id="Latin-1 name"),
    ],
)
def test_body_not_utf8_differs_from_django(body, ours, djangos):
    _, request = post(body)
    _, own = post(body, ours=False)
    assert dict(request.POST.lists()) == ours
    assert dict(own.POST.lists()) == djangos
    assert request.form_json == larkspur.parse(body, True)[1]


def test_setting_the_encoding_in_a_view_parses_post_again():
    # Django's encoding setter drops request.POST; the next read runs the
    # request's loader again, which is larkspur's for a UTF-8 form.
    _, request = post(b"bad=\xff", url="/reencoded")
    assert request.POST.getlist("bad") == ["\ufffd"]
    assert request.form_json == {"bad": "\ufffd"}


@pytest.mark.parametrize(
    "content_type, status",
    [
        (FORM, 200),
        ("Application/X-WWW-Form-URLEncoded; q=1", 200),
        (f"{FORM}; charset=utf-8", 200),
        (f"{FORM}; charset=UTF-8", 200),
        (f"{FORM}; charset=utf8", 400),
        (f"{FORM}; charset=latin-1", 400),
        (f"{FORM}; charset=no-such-codec", 200),
    ],
)
def test_content_type_and_charset_rules_are_djangos(content_type, status):
    # Django ignores a charset that names no codec and refuses any other than
    # exactly "utf-8" (any case) for this content type.
    response, request = post(b"a=1", content_type=content_type)
    own_response, _ = post(b"a=1", content_type=content_type, ours=False)
    assert response.status_code == own_response.status_code == status
    if status == 200:
        assert request.POST.getlist("a") == ["1"] and request.form_json == {"a": "1"}


@pytest.mark.parametrize(
    "body, limits, refused",
    [
        pytest.param(b"a=1&b=2", {"DATA_UPLOAD_MAX_NUMBER_FIELDS": 2}, False, id="fields at the limit"),
        pytest.param(b"a=1&b=2&c", {"DATA_UPLOAD_MAX_NUMBER_FIELDS": 2}, True, id="fields over the limit"),
        # Django counts separators, not the fields that survive.
        pytest.param(b"a&&", {"DATA_UPLOAD_MAX_NUMBER_FIELDS": 2}, True, id="empty pairs count"),
        pytest.param(b"", {"DATA_UPLOAD_MAX_NUMBER_FIELDS": 0}, False, id="empty body has no field"),
        pytest.param(b"&" * 5000, {"DATA_UPLOAD_MAX_NUMBER_FIELDS": None}, False, id="no field limit"),
        pytest.param(b"a=12345678", {"DATA_UPLOAD_MAX_MEMORY_SIZE": 10}, False, id="size at the limit"),
        pytest.param(b"a=123456789", {"DATA_UPLOAD_MAX_MEMORY_SIZE": 10}, True, id="size over the limit"),
        pytest.param(b"a=1" * 10_000, {"DATA_UPLOAD_MAX_MEMORY_SIZE": None}, False, id="no size limit"),
    ],
)
def test_djangos_limits_hold(body, limits, refused):
    response, request = post(body, **limits)
    own_response, _ = post(body, ours=False, **limits)
    assert response.status_code == own_response.status_code == (400 if refused else 200)
    assert (request is None) == refused


@pytest.mark.parametrize(
    "method, content_type",
    [
        ("put", FORM),
        ("patch", FORM),
        ("post", "text/plain"),
        ("post", "application/json"),
    ],
)
def test_other_requests_are_left_to_django(method, content_type):
    response, request = post(b"a=1", method=method, content_type=content_type)
    assert response.status_code == 200
    assert request.form_json is None
    assert not request.POST


def read_the_stream(get_response):
    """Middleware of a project that reads the raw body before the form one."""

    def middleware(request):
        request.read()
        return get_response(request)

    return middleware


def test_stream_read_before_the_middleware_gives_djangos_empty_post():
    _, request = post(b"a=1", MIDDLEWARE=[f"{__name__}.read_the_stream", MIDDLEWARE])
    assert request.form_json is None
    assert not request.POST


def test_multipart_post_is_left_to_django():
    seen.clear()
    with override_settings(MIDDLEWARE=[MIDDLEWARE]):
        response = Client().post("/", {"a": ["1", "2"]})
    assert response.status_code == 200
    [request] = seen
    assert request.form_json is None
    assert request.POST.getlist("a") == ["1", "2"]


def test_csrf_check_reads_the_token_from_our_post():
    with override_settings(MIDDLEWARE=[MIDDLEWARE, CSRF]):
        client = Client(enforce_csrf_checks=True)
        csrf_token = client.get("/token").content
        refused = client.post("/checked", data=b"a=1", content_type=FORM)
        accepted = client.post(
            "/checked", data=b"csrfmiddlewaretoken=" + csrf_token + b"&a=1", content_type=FORM
        )
    assert refused.status_code == 403
    assert accepted.status_code == 200


def test_async_stack_parses_the_same():
    body = b"user[name]=Ann&user[tags][]=a&user[tags][]=b"
    seen.clear()
    with override_settings(MIDDLEWARE=[MIDDLEWARE]):
        response = asyncio.run(AsyncClient().post("/", data=body, content_type=FORM))
    assert response.status_code == 200
    [request] = seen
    assert snapshot(request.POST) == snapshot(QueryDict(body, encoding="utf-8"))
    assert request.form_json == {"user": {"name": "Ann", "tags": {"": ["a", "b"]}}}
