"""What every integration of larkspur_web promises, framework by framework
through its test client: bodies that break larkspur's bounds are bad requests
(400) and only where the nested form is read, memory running out is not
disguised as one, nothing is parsed for a view that reads no form, the nested
form is built once; and each framework's own limits with its own answers."""

import asyncio
import gc
import io
import weakref

import pytest

# First: it skips this module without the frameworks, and configures Django.
from web_setup import DEEP_BODY, DEPTH_LIMIT_IN_BUILD, FILL_BODIES, FORM  # isort: skip

from django.test import AsyncClient, Client, override_settings
from starlette.testclient import TestClient

import django_app
import flask_app
import larkspur
import larkspur_web
import larkspur_web.django
import larkspur_web.flask
import larkspur_web.starlette
import starlette_app


pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


BOUNDS_BODIES = [
    pytest.param(FILL_BODIES[0], id="largest index"),
    pytest.param(FILL_BODIES[1], id="two indexes past the budget together"),
    pytest.param(DEEP_BODY, id="65 steps",
                 marks=pytest.mark.skipif(not DEPTH_LIMIT_IN_BUILD,
                                          reason="this build of larkspur has no depth limit yet")),
]


def django_post(asynchronous):
    def post(path, body, headers=None):
        with override_settings(**django_app.settings_for("ours")):
            if asynchronous:
                response = asyncio.run(AsyncClient(raise_request_exception=False).post(
                    path, body, content_type=FORM, headers=headers))
            else:
                response = Client(raise_request_exception=False).post(
                    path, body, content_type=FORM, headers=headers)
        return response.status_code, response.content

    return post


def flask_post():
    client = flask_app.make_app("ours").test_client()

    def post(path, body, headers=None):
        response = client.post(path, data=body, content_type=FORM, headers=headers)
        return response.status_code, response.data

    return post


def starlette_post(make):
    client = TestClient(make("ours"), raise_server_exceptions=False)

    def post(path, body, headers=None):
        response = client.post(path, content=body, headers={"content-type": FORM, **(headers or {})})
        return response.status_code, response.content

    return post


CLIENTS = {
    "django": lambda: django_post(False),
    "django-asgi": lambda: django_post(True),
    "flask": flask_post,
    "starlette": lambda: starlette_post(starlette_app.make_app),
    "fastapi": lambda: starlette_post(starlette_app.make_fastapi_app),
}
MODULES = {
    "django": larkspur_web.django,
    "django-asgi": larkspur_web.django,
    "flask": larkspur_web.flask,
    "starlette": larkspur_web.starlette,
    "fastapi": larkspur_web.starlette,
}


@pytest.mark.parametrize("framework", CLIENTS)
@pytest.mark.parametrize("body", BOUNDS_BODIES)
def test_body_over_the_bounds_is_a_bad_request_where_nested_is_read(framework, body):
    post = CLIENTS[framework]()
    status, content = post("/echo", body)
    assert status == 400, content
    # The grouped form alone has no such bounds.
    assert post("/", body) == (200, b"2" if body.count(b"&") else b"1")


@pytest.mark.parametrize("framework", CLIENTS)
def test_memory_running_out_is_no_bad_request(framework, monkeypatch):
    def parse(body, build_json):
        raise MemoryError()

    monkeypatch.setattr(larkspur_web.larkspur, "parse", parse)
    status, _ = CLIENTS[framework]()("/echo", b"a=1")
    assert status == 500


class Calls:
    def __init__(self, monkeypatch, module):
        self.grouped = self.nested = 0

        def grouped(body):
            self.grouped += 1
            return larkspur_web.parse_grouped(body)

        parse_nested = larkspur_web.parse_nested

        def nested(body):
            self.nested += 1
            return parse_nested(body)

        monkeypatch.setattr(module, "parse_grouped", grouped)
        monkeypatch.setattr(larkspur_web, "parse_nested", nested)


@pytest.mark.parametrize("framework", CLIENTS)
def test_parses_only_what_the_view_reads(framework, monkeypatch):
    calls = Calls(monkeypatch, MODULES[framework])
    post = CLIENTS[framework]()
    assert post("/", b"a[b]=1&a[c]=2") == (200, b"2")
    assert (calls.grouped, calls.nested) == (1, 0)
    if framework != "fastapi":
        assert post("/ignore", b"a[b]=1")[0] == 200
        assert (calls.grouped, calls.nested) == (1, 0)


def django_form_json_reader():
    from django.test import RequestFactory

    with override_settings(**django_app.settings_for("ours")):
        request = RequestFactory().post("/", b"a[b]=1", content_type=FORM)
    larkspur_web.django.adopt_request(request)
    return lambda: request.form_json


def flask_form_json_reader():
    context = flask_app.make_app("ours").test_request_context("/", method="POST", data=b"a[b]=1",
                                                               content_type=FORM)
    context.push()
    from flask import request

    return lambda: request.form_json


def starlette_form_json_reader():
    from starlette.requests import Request

    async def receive():
        return {"type": "http.request", "body": b"a[b]=1", "more_body": False}

    scope = {"type": "http", "method": "POST", "headers": [(b"content-type", FORM.encode())]}
    form = asyncio.run(larkspur_web.starlette.read_form(Request(scope, receive)))
    return lambda: form.form_json


@pytest.mark.parametrize(
    "module, reader",
    [
        (larkspur_web.django, django_form_json_reader),
        (larkspur_web.flask, flask_form_json_reader),
        (larkspur_web.starlette, starlette_form_json_reader),
    ],
    ids=["django", "flask", "starlette"],
)
def test_form_json_is_built_on_first_read_and_kept(module, reader, monkeypatch):
    calls = Calls(monkeypatch, module)
    read = reader()
    assert calls.nested == 0
    first = read()
    assert first == {"a": {"b": "1"}}
    assert read() is first
    assert calls.nested == 1


def wsgi_environ(path, body):
    from werkzeug.test import EnvironBuilder

    return EnvironBuilder(method="POST", path=path, data=body, content_type=FORM).get_environ()


REQUESTS_SEEN = []


def remember_request(get_response):
    """Middleware that keeps a weak reference to each request."""

    def middleware(request):
        REQUESTS_SEEN.append(weakref.ref(request))
        return get_response(request)

    return middleware


def serve_django(path, body):
    from django.core.handlers.wsgi import WSGIHandler

    ours = django_app.settings_for("ours")
    with override_settings(**{**ours, "MIDDLEWARE": [*ours["MIDDLEWARE"], f"{__name__}.remember_request"]}):
        handler = WSGIHandler()
        b"".join(handler(wsgi_environ(path, body), lambda status, headers: None))


def serve_flask(path, body):
    from flask import request

    app = flask_app.make_app("ours")
    app.before_request(lambda: REQUESTS_SEEN.append(weakref.ref(request._get_current_object())))
    b"".join(app(wsgi_environ(path, body), lambda status, headers: None))


@pytest.mark.parametrize("serve", [serve_django, serve_flask], ids=["django", "flask"])
def test_request_is_freed_without_the_cyclic_collector(serve):
    # A cycle through the request would keep it and its form alive until the
    # collector runs: memory and time that a server pays on every request.
    REQUESTS_SEEN.clear()
    gc.collect()
    gc.disable()
    try:
        serve("/echo", b"a[b]=1&a[c]=2")
        [request] = REQUESTS_SEEN
        assert request() is None, gc.get_referrers(request())
    finally:
        gc.enable()


# --- Flask: werkzeug's limits ---------------------------------------------


@pytest.mark.parametrize(
    "config, body, status",
    [
        ({"MAX_CONTENT_LENGTH": 8}, b"a=1&b=22", 200),
        ({"MAX_CONTENT_LENGTH": 8}, b"a=1&b=223", 413),
        # werkzeug applies these to multipart bodies only.
        ({"MAX_FORM_MEMORY_SIZE": 4}, b"a=123456", 200),
        ({"MAX_FORM_PARTS": 1}, b"a=1&b=2&c=3", 200),
    ],
)
def test_flask_keeps_werkzeugs_limits(config, body, status):
    answers = []
    for parser in ("own", "ours"):
        app = flask_app.make_app(parser)
        app.config.update(config)
        response = app.test_client().post("/echo", data=body, content_type=FORM)
        answers.append((response.status_code, response.json["lists"] if status == 200 else None))
    assert answers[0] == answers[1]
    assert answers[1][0] == status


def test_flask_leaves_multipart_to_werkzeug():
    response = flask_app.make_app("ours").test_client().post(
        "/echo", data={"a": ["1", "2"], "f": (io.BytesIO(b"data"), "f.txt")})
    assert response.json == {"lists": [["a", ["1", "2"]]], "form_json": None}


# --- Starlette: max_fields and max_part_size --------------------------------


def starlette_limits_app():
    from starlette.applications import Starlette
    from starlette.responses import JSONResponse
    from starlette.routing import Route

    async def own(request):
        form = await request.form(max_fields=2, max_part_size=4)
        return JSONResponse(list(form.multi_items()))

    async def ours(request):
        form = await larkspur_web.starlette.read_form(request, max_fields=2, max_part_size=4)
        return JSONResponse(list(form.multi_items()))

    return TestClient(Starlette(routes=[Route("/own", own, methods=["POST"]),
                                        Route("/ours", ours, methods=["POST"])]))


@pytest.mark.parametrize(
    "body, status",
    [
        (b"a=1&b=2", 200),
        (b"&&a=1&&b=2&&", 200),
        (b"abcd=", 200),
        (b"a=1&b=2&c=3", 400),
        (b"a=12345", 400),
        (b"abcde", 400),
        (b"a=b=cd", 400),
        # The first error in the body wins: a field over the size, read
        # before the one over the count ends; or the count, reached first.
        (b"a=1&b=2&cdefgh=1", 400),
        (b"a=1&b=2&c=3&defghij=1", 400),
        (b"abcdefgh=1&a=1&b=2&c=3", 400),
    ],
)
def test_starlette_limits_are_starlettes(body, status):
    client = starlette_limits_app()
    own = client.post("/own", content=body, headers={"content-type": FORM})
    ours = client.post("/ours", content=body, headers={"content-type": FORM})
    assert (ours.status_code, ours.text) == (own.status_code, own.text)
    assert ours.status_code == status


def test_starlette_form_after_the_body_was_read():
    from starlette.applications import Starlette
    from starlette.responses import JSONResponse
    from starlette.routing import Route

    async def body_first(request):
        await request.body()
        form = await larkspur_web.starlette.read_form(request)
        again = await request.form()
        return JSONResponse({"items": form.multi_items(), "form_json": form.form_json, "same": again is form})

    async def form_first(request):
        own = await request.form()
        form = await larkspur_web.starlette.read_form(request)
        same = own == form and form == own
        return JSONResponse({"items": form.multi_items(), "form_json": form.form_json, "same": same})

    client = TestClient(Starlette(routes=[Route("/body", body_first, methods=["POST"]),
                                          Route("/form", form_first, methods=["POST"])]))
    body = b"a[b]=1&c=2&a[b]=3"
    answer = client.post("/body", content=body, headers={"content-type": FORM}).json()
    assert answer == {"items": [["a[b]", "1"], ["a[b]", "3"], ["c", "2"]], "form_json": {"a": {"b": ["1", "3"]}, "c": "2"},
                      "same": True}
    # Starlette's own form consumed the stream: its items are kept, and there
    # is no body left for a nested form.
    answer = client.post("/form", content=body, headers={"content-type": FORM}).json()
    assert answer == {"items": [["a[b]", "1"], ["c", "2"], ["a[b]", "3"]], "form_json": None, "same": True}


def test_starlette_leaves_multipart_to_starlette():
    from starlette.applications import Starlette
    from starlette.responses import JSONResponse
    from starlette.routing import Route

    async def names(request):
        form = await larkspur_web.starlette.read_form(request)
        items = [(name, value if isinstance(value, str) else await value.read()) for name, value in form.multi_items()]
        return JSONResponse({"items": [[name, str(value)] for name, value in items], "form_json": form.form_json})

    client = TestClient(Starlette(routes=[Route("/", names, methods=["POST"])]))
    answer = client.post("/", data={"a": ["1", "2"]}, files={"f": ("f.txt", b"data")}).json()
    assert answer == {"items": [["a", "1"], ["a", "2"], ["f", "b'data'"]], "form_json": None}


def every_reading(form):
    """What a caller can read from a starlette FormData."""
    return {
        "len": len(form), "keys": list(form.keys()), "iter": list(form), "values": list(form.values()),
        "items": list(form.items()), "multi_items": form.multi_items(),
        "getlist": {name: form.getlist(name) for name in [*form, "missing"]},
        "item": {name: form[name] for name in form}, "get": form.get("missing", "default"),
        "in": ["a" in form, "missing" in form], "repr": repr(form).partition("(")[2],
    }


@pytest.mark.parametrize("body", [b"", b"a=1", b"a=1&b=2&a=3&c&=&a=4", b"x[y]=%41&x[y]=+&z=%FF"])
def test_starlette_form_reads_as_a_formdata(body):
    from starlette.datastructures import FormData

    grouped = larkspur.parse(body, False)[0]
    ours = larkspur_web.starlette.LarkspurFormData.from_grouped(larkspur.parse(body, False)[0], body)
    theirs = FormData([(name, value) for name, values in grouped.items() for value in values])
    assert every_reading(ours) == every_reading(theirs)
    assert ours == theirs and theirs == ours
    wrapped = larkspur_web.starlette.LarkspurFormData(theirs)
    assert every_reading(wrapped) == every_reading(theirs) and wrapped.form_json is None
    assert every_reading(ours) == every_reading(theirs), "reading made the form change"
