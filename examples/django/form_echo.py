"""A one-file Django project with larkspur's form middleware
(larkspur_web.django): every POST to / is answered with the parsed form, as
JSON.

    pip install .        # the larkspur module and larkspur_web
    python3.14 form_echo.py runserver
    curl -d 'user[name]=Ann&user[tags][]=a&user[tags][]=b' http://127.0.0.1:8000/

answers {"post": {"user[name]": ["Ann"], "user[tags][]": ["a", "b"]},
"form_json": {"user": {"name": "Ann", "tags": {"": ["a", "b"]}}}}."""

import sys

from django.conf import settings
from django.http import JsonResponse
from django.urls import path
from django.views.decorators.csrf import csrf_exempt


@csrf_exempt
def echo(request):
    return JsonResponse({"post": dict(request.POST.lists()), "form_json": request.form_json})


urlpatterns = [path("", echo)]

SETTINGS = {
    "ROOT_URLCONF": __name__,
    "ALLOWED_HOSTS": ["127.0.0.1", "localhost", "testserver"],
    "SECRET_KEY": "form-echo-example-only",
    "MIDDLEWARE": [
        "django.middleware.security.SecurityMiddleware",
        "larkspur_web.django.LarkspurFormMiddleware",
        "django.middleware.csrf.CsrfViewMiddleware",
    ],
}

if __name__ == "__main__":
    settings.configure(**SETTINGS)
    from django.core.management import execute_from_command_line

    execute_from_command_line(sys.argv)
