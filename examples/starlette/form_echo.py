"""A Starlette application whose form is read by larkspur
(larkspur_web.starlette): every POST to / is answered with the parsed form,
as JSON.

    pip install .        # the larkspur module and larkspur_web
    uvicorn form_echo:app
    curl -d 'user[name]=Ann&user[tags][]=a&user[tags][]=b' http://127.0.0.1:8000/

answers {"form": {"user[name]": ["Ann"], "user[tags][]": ["a", "b"]},
"form_json": {"user": {"name": "Ann", "tags": {"": ["a", "b"]}}}}."""

from starlette.applications import Starlette
from starlette.responses import JSONResponse
from starlette.routing import Route

from larkspur_web.starlette import read_form


async def echo(request):
    form = await read_form(request)
    return JSONResponse({"form": {name: form.getlist(name) for name in form}, "form_json": form.form_json})


app = Starlette(routes=[Route("/", echo, methods=["POST"])])
