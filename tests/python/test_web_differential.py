"""Each integration against its framework's own parser on generated bodies
(form_differential.py): the same body posted to the same application once
with the framework's parser and once with ours, through the framework's test
client and through a real server (gunicorn or uvicorn on 127.0.0.1, httpx as
the client). The grouped form must be equal wherever the framework does not
differ by design, and equal to larkspur's everywhere; form_json must be
larkspur's nested form."""

import asyncio

import pytest

# First: it skips this module without the frameworks, and configures Django.
from web_setup import BOUNDS_BODIES, FORM  # isort: skip

import httpx
from django.test import AsyncClient, Client, override_settings
from starlette.testclient import TestClient

import django_app
import flask_app
import larkspur
import starlette_app
from form_differential import (
    django_difference,
    generated_bodies,
    grouped_order,
    starlette_difference,
    werkzeug_difference,
)
from servers import serving

BODIES = generated_bodies()

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


def grouped_form(framework, echoed):
    """The form of an echo answer as [(name, [values])], in its order."""
    if framework in ("starlette", "fastapi"):
        grouped = {}
        for name, value in echoed["items"]:
            grouped.setdefault(name, []).append(value)
        return list(grouped.items())
    return [(name, values) for name, values in echoed["lists"]]


DIFFERENCES = {
    "django": django_difference,
    "django-asgi": django_difference,
    "flask": werkzeug_difference,
    "starlette": starlette_difference,
    "fastapi": starlette_difference,
}


def differential(framework, send):
    """Posts every body with both parsers; returns the bodies that differ
    against the rules, with what was seen."""
    wrong = []
    differed = 0
    for body in BODIES:
        own, ours = send("own", body), send("ours", body)
        expected_grouped, expected_nested = larkspur.parse(body, True)
        problems = []
        if grouped_form(framework, ours) != [(k, v) for k, v in expected_grouped.items()]:
            problems.append("ours is not larkspur's grouped form")
        if ours["form_json"] != expected_nested:
            problems.append("form_json is not larkspur's nested form")
        if DIFFERENCES[framework](body) is None:
            if framework in ("starlette", "fastapi"):
                equal = [tuple(item) for item in ours["items"]] == grouped_order(
                    [tuple(item) for item in own["items"]])
            else:
                equal = ours["lists"] == own["lists"] and ours.get("dict") == own.get("dict")
            if not equal:
                problems.append(f"differs from the framework's own: {own!r} against {ours!r}")
        else:
            differed += 1
        if problems:
            wrong.append((body, problems))
    return wrong, differed


# --- the frameworks' test clients -------------------------------------------


def django_sender(asynchronous):
    def send(parser, body):
        with override_settings(**django_app.settings_for(parser)):
            if asynchronous:
                # The header is given itself: as content_type, the client
                # would leave it out for an empty body.
                headers = None if body else {"content-type": FORM}
                response = asyncio.run(AsyncClient().post("/echo", body, content_type=FORM, headers=headers))
            else:
                # The header goes into the environ directly: given as
                # content_type, the client would leave it out for an empty body.
                response = Client().post("/echo", data=body, content_type="application/octet-stream",
                                         CONTENT_TYPE=FORM)
        assert response.status_code == 200, (parser, body, response.content)
        return response.json()

    return send


def flask_sender():
    clients = {parser: flask_app.make_app(parser).test_client() for parser in ("own", "ours")}

    def send(parser, body):
        response = clients[parser].post("/echo", data=body, content_type=FORM)
        assert response.status_code == 200, (parser, body, response.data)
        return response.json

    return send


def starlette_sender(make):
    clients = {parser: TestClient(make(parser)) for parser in ("own", "ours")}

    def send(parser, body):
        response = clients[parser].post("/echo", content=body, headers={"content-type": FORM})
        assert response.status_code == 200, (parser, body, response.content)
        return response.json()

    return send


TEST_CLIENTS = {
    "django": lambda: django_sender(False),
    "django-asgi": lambda: django_sender(True),
    "flask": flask_sender,
    "starlette": lambda: starlette_sender(starlette_app.make_app),
    "fastapi": lambda: starlette_sender(starlette_app.make_fastapi_app),
}


@pytest.mark.parametrize("framework", TEST_CLIENTS)
def test_test_client_equals_own_parser(framework):
    wrong, differed = differential(framework, TEST_CLIENTS[framework]())
    assert not wrong, f"{len(wrong)} of {len(BODIES)} bodies: {wrong[:3]}"
    # The differential means something only if both kinds of body occur.
    assert 25 < differed < len(BODIES) - 100


# --- real servers -----------------------------------------------------------

SERVED = {
    "django": ("gunicorn", "django_app:application"),
    "django-asgi": ("uvicorn", "django_app:asgi_application"),
    "flask": ("gunicorn", "flask_app:app"),
    "starlette": ("uvicorn", "starlette_app:app"),
    "fastapi": ("uvicorn", "fastapi_app:app"),
}


@pytest.mark.parametrize("framework", SERVED)
def test_real_server_equals_own_parser(framework, tmp_path):
    server, target = SERVED[framework]
    log = tmp_path / "server.log"
    with (
        serving(server, target, "own", log) as (own_url, _),
        serving(server, target, "ours", log) as (ours_url, _),
        httpx.Client(timeout=10, trust_env=False) as client,
    ):
        urls = {"own": own_url, "ours": ours_url}

        def send(parser, body):
            response = client.post(urls[parser] + "/echo", content=body, headers={"content-type": FORM})
            assert response.status_code == 200, (parser, body, response.text)
            return response.json()

        wrong, differed = differential(framework, send)
        # Behind the server too, a body over the bounds is a bad request.
        for body in BOUNDS_BODIES:
            response = client.post(ours_url + "/echo", content=body, headers={"content-type": FORM})
            assert response.status_code == 400, (body, response.text)
    assert not wrong, f"{len(wrong)} of {len(BODIES)} bodies: {wrong[:3]}"
    assert 25 < differed < len(BODIES) - 100
