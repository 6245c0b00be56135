"""A Django project served by the integration tests and the load benchmark,
with the form read one of four ways, chosen by LARKSPUR_APP_PARSER:

    own    Django's own parser (no middleware)
    ours   larkspur_web.django.LarkspurFormMiddleware, as a user installs it
    glue   a view that adopts larkspur.parse(request.body, False) by hand
    null   the body read and not parsed: the most any parser could give

POST / reads the form and answers its number of names; POST /echo answers
the form as JSON (with form_json under "ours"); POST /ignore reads nothing. The field limit is off, so
that Django's own parser takes the large bodies of the benchmark.

    gunicorn django_app:application          (WSGI)
    uvicorn django_app:asgi_application      (ASGI)"""

import os

from django.conf import settings
from django.http import HttpResponse, JsonResponse, QueryDict
from django.urls import path

import larkspur

PARSER = os.environ.get("LARKSPUR_APP_PARSER", "ours")
MIDDLEWARE = "larkspur_web.django.LarkspurFormMiddleware"


def settings_for(parser):
    return {
        "ROOT_URLCONF": __name__,
        "ALLOWED_HOSTS": ["127.0.0.1", "localhost", "testserver"],
        "SECRET_KEY": "larkspur-served-app",
        "DEBUG": False,
        "MIDDLEWARE": [MIDDLEWARE] if parser == "ours" else [],
        "DATA_UPLOAD_MAX_NUMBER_FIELDS": None,
    }


if not settings.configured:
    settings.configure(**settings_for(PARSER))


def form_of(request):
    if PARSER == "glue":
        grouped, _ = larkspur.parse(request.body, False)
        post = QueryDict(encoding="utf-8")
        dict.update(post, grouped)
        return post
    return request.POST


def count(request):
    if PARSER == "null":
        return HttpResponse(str(len(request.body)))
    return HttpResponse(str(len(form_of(request))))


def echo(request):
    form = form_of(request)
    return JsonResponse(
        {"lists": list(form.lists()), "dict": form.dict(), "form_json": getattr(request, "form_json", None)}
    )


def ignore(request):
    return HttpResponse("ignored")


urlpatterns = [path("", count), path("echo", echo), path("ignore", ignore)]

from django.core.asgi import get_asgi_application  # noqa: E402
from django.core.wsgi import get_wsgi_application  # noqa: E402

application = get_wsgi_application()
asgi_application = get_asgi_application()
