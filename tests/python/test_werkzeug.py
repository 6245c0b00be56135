"""The example Django project of examples/django (with larkspur_web.django) served as a plain WSGI
application (Django's WSGIHandler, not its test client's handler) under
werkzeug's test client, and compared with werkzeug's own form parsing of the
same bodies."""

import json
import sys

import pytest

from conftest import PROJECT_ROOT

django = pytest.importorskip("django")
pytest.importorskip("werkzeug")

sys.path.insert(0, str(PROJECT_ROOT / "examples" / "django"))

from django.conf import settings  # noqa: E402

if not settings.configured:
    settings.configure(SECRET_KEY="larkspur-tests")
django.setup()

import form_echo  # noqa: E402
from django.core.handlers.wsgi import WSGIHandler  # noqa: E402
from django.test import override_settings  # noqa: E402
from werkzeug.test import Client, EnvironBuilder, run_wsgi_app  # noqa: E402
from werkzeug.wrappers import Request  # noqa: E402

FORM = "application/x-www-form-urlencoded"


@pytest.fixture
def client():
    with override_settings(
        ROOT_URLCONF="form_echo",
        ALLOWED_HOSTS=form_echo.SETTINGS["ALLOWED_HOSTS"],
        MIDDLEWARE=form_echo.SETTINGS["MIDDLEWARE"],
        DATA_UPLOAD_MAX_MEMORY_SIZE=64,
    ):
        # The handler reads MIDDLEWARE when it is made.
        yield Client(WSGIHandler())


def werkzeugs_form(body):
    environ = EnvironBuilder(method="POST", data=body, content_type=FORM).get_environ()
    return Request(environ).form


@pytest.mark.parametrize(
    "body",
    [
        pytest.param(b"", id="empty"),
        pytest.param(b"user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+", id="bracketed"),
        pytest.param(b"=v&k=&k&&&=&b=2&b=3", id="empty names, values and pairs"),
        pytest.param(b"a;b=1&c=2;d=3", id="semicolon is no separator"),
        pytest.param(b"a+b=%2B%26%3D&%zz=%4&e=%C3%A9&r=\xc3\xa9", id="escapes and raw UTF-8"),
    ],
)
def test_wsgi_request_parses_as_werkzeug_does(client, body):
    response = client.post("/", data=body, content_type=FORM)
    assert response.status_code == 200
    echoed = response.json
    form = werkzeugs_form(body)
    assert list(echoed["post"].items()) == list(form.lists())
    assert echoed["form_json"] is not None


# werkzeug keeps an escape that decodes to ill-formed UTF-8 as the escape
# text, and drops the whole form when the raw body is not UTF-8; larkspur
# puts U+FFFD in place of each ill-formed sequence, as the WHATWG URL
# Standard does.
@pytest.mark.parametrize(
    "body, ours, werkzeugs",
    [
        (b"s=%ED%A0%80&t=%FF", {"s": ["\ufffd" * 3], "t": ["\ufffd"]}, {"s": ["%ED%A0%80"], "t": ["%FF"]}),
        (b"a=\xff&b=1", {"a": ["\ufffd"], "b": ["1"]}, {}),
    ],
)
def test_ill_formed_utf8_differs_from_werkzeug(client, body, ours, werkzeugs):
    assert client.post("/", data=body, content_type=FORM).json["post"] == ours
    assert dict(werkzeugs_form(body).lists()) == werkzeugs


def test_content_length_bounds_the_body(client):
    # Django reads no further than CONTENT_LENGTH says, and refuses a length
    # over DATA_UPLOAD_MAX_MEMORY_SIZE before reading anything.
    environ = EnvironBuilder(method="POST", data=b"a=1&b=2", content_type=FORM).get_environ()
    environ["CONTENT_LENGTH"] = "3"
    body, status, _ = run_wsgi_app(client.application, environ, buffered=True)
    assert status == "200 OK"
    assert json.loads(b"".join(body))["post"] == {"a": ["1"]}
    refused = client.post("/", data=b"a=" + b"1" * 100, content_type=FORM)
    assert refused.status_code == 400
