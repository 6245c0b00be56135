"""Starlette and FastAPI applications served by the integration tests and
the load benchmark, with the form read one of four ways (LARKSPUR_APP_PARSER,
or the argument of make_app and make_fastapi_app): own (Starlette's
request.form), ours (larkspur_web.starlette.read_form, or the
larkspur_web.fastapi dependency), glue (larkspur.parse made into a FormData
by hand) or null (the body read and not parsed). Both parsers run with
max_fields and max_part_size raised, so that Starlette's own takes the large
bodies of the benchmark.

POST / reads the form and answers its number of names; POST /echo answers
the form as JSON (with form_json under "ours"); POST /ignore reads nothing
(the FastAPI application has /echo and / only).

    uvicorn starlette_app:app     uvicorn fastapi_app:app"""

import os

from starlette.applications import Starlette
from starlette.datastructures import FormData
from starlette.requests import Request
from starlette.responses import JSONResponse, PlainTextResponse
from starlette.routing import Route

import larkspur
from larkspur_web.starlette import read_form

MAX_FIELDS = 1_000_000
MAX_PART_SIZE = 16 * 1024 * 1024


def _parser(parser):
    return parser or os.environ.get("LARKSPUR_APP_PARSER", "ours")


async def read(request, parser):
    if parser == "ours":
        return await read_form(request, max_fields=MAX_FIELDS, max_part_size=MAX_PART_SIZE)
    if parser == "glue":
        grouped, _ = larkspur.parse(await request.body(), False)
        return FormData([(name, value) for name, values in grouped.items() for value in values])
    return await request.form(max_fields=MAX_FIELDS, max_part_size=MAX_PART_SIZE)


def echoed(form):
    return {"items": form.multi_items(), "form_json": getattr(form, "form_json", None)}


def make_app(parser=None):
    parser = _parser(parser)

    async def count(request):
        if parser == "null":
            return PlainTextResponse(str(len(await request.body())))
        return PlainTextResponse(str(len(await read(request, parser))))

    async def echo(request):
        return JSONResponse(echoed(await read(request, parser)))

    async def ignore(request):
        return PlainTextResponse("ignored")

    return Starlette(routes=[Route(path, endpoint, methods=["POST"])
                             for path, endpoint in (("/", count), ("/echo", echo), ("/ignore", ignore))])


def make_fastapi_app(parser=None):
    from fastapi import FastAPI

    from larkspur_web.fastapi import form_dependency

    parser = _parser(parser)
    app = FastAPI()
    if parser == "ours":
        Form = form_dependency(max_fields=MAX_FIELDS, max_part_size=MAX_PART_SIZE)

        @app.post("/echo")
        async def echo_ours(form: Form):
            return echoed(form)

        @app.post("/", response_class=PlainTextResponse)
        async def count_ours(form: Form):
            return str(len(form))
    else:

        @app.post("/echo")
        async def echo(request: Request):
            return echoed(await read(request, parser))

        @app.post("/", response_class=PlainTextResponse)
        async def count(request: Request):
            if parser == "null":
                return str(len(await request.body()))
            return str(len(await read(request, parser)))

    return app


app = make_app()
