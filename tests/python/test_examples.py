"""The example applications of examples/ answer a form through their
framework's test client as their docstrings say."""

import importlib.util

import pytest

from conftest import PROJECT_ROOT

BODY = b"user[name]=Ann&user[tags][]=a&user[tags][]=b"
ECHOED_FORM = {"user[name]": ["Ann"], "user[tags][]": ["a", "b"]}
ECHOED_JSON = {"user": {"name": "Ann", "tags": {"": ["a", "b"]}}}
FORM = "application/x-www-form-urlencoded"

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


def load(folder):
    path = PROJECT_ROOT / "examples" / folder / "form_echo.py"
    module_spec = importlib.util.spec_from_file_location(f"form_echo_{folder}", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def test_django_example():
    pytest.importorskip("django")
    import sys

    sys.path.insert(0, str(PROJECT_ROOT / "examples" / "django"))
    from django.conf import settings

    if not settings.configured:
        settings.configure(SECRET_KEY="larkspur-tests")
    import django

    django.setup()
    from django.test import Client, override_settings

    import form_echo

    with override_settings(ROOT_URLCONF="form_echo", MIDDLEWARE=form_echo.SETTINGS["MIDDLEWARE"]):
        response = Client().post("/", data=BODY, content_type=FORM)
    assert response.status_code == 200
    assert response.json() == {"post": ECHOED_FORM, "form_json": ECHOED_JSON}


def test_flask_example():
    pytest.importorskip("flask")
    response = load("flask").app.test_client().post("/", data=BODY, content_type=FORM)
    assert response.json == {"form": ECHOED_FORM, "form_json": ECHOED_JSON}


@pytest.mark.parametrize("folder", ["starlette", "fastapi"])
def test_asgi_examples(folder):
    pytest.importorskip(folder)
    from starlette.testclient import TestClient

    response = TestClient(load(folder).app).post("/", content=BODY, headers={"content-type": FORM})
    assert response.json() == {"form": ECHOED_FORM, "form_json": ECHOED_JSON}
