"""The form page on Django, with larkspur_web.django's middleware.

    gunicorn django_app:application          (WSGI)
    uvicorn django_app:asgi_application      (ASGI)

The page is a demonstration without sessions or logins, so it has no CSRF
middleware (a project that has one keeps it: its token is one more field)."""

from django.conf import settings
from django.http import HttpResponse, HttpResponseNotAllowed
from django.urls import path

import page

if not settings.configured:
    settings.configure(
        ROOT_URLCONF=__name__,
        ALLOWED_HOSTS=["127.0.0.1", "localhost"],
        SECRET_KEY="larkspur-form-page-example-only",
        DEBUG=False,
        MIDDLEWARE=["larkspur_web.django.LarkspurFormMiddleware"],
    )


def form_page(request):
    if request.method == "GET":
        return HttpResponse(page.render(framework="Django"))
    if request.method != "POST":
        return HttpResponseNotAllowed(["GET", "POST"])
    # request.body is kept, so request.POST is parsed from it afterwards.
    submission = page.Submission(request.body, dict(request.POST.lists()), request.form_json)
    return HttpResponse(page.render(submission, framework="Django"))


urlpatterns = [path("", form_page)]

from django.core.asgi import get_asgi_application  # noqa: E402
from django.core.wsgi import get_wsgi_application  # noqa: E402

application = get_wsgi_application()
asgi_application = get_asgi_application()
