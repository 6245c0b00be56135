"""The form page on Starlette, with larkspur_web.starlette's read_form.

    uvicorn starlette_app:app"""

from starlette.applications import Starlette
from starlette.responses import HTMLResponse
from starlette.routing import Route

import page
from larkspur_web.starlette import read_form


def submission_of(body, form):
    """The page's Submission of a LarkspurFormData, its items grouped again
    by name (they come in grouped order)."""
    grouped = {}
    for name, value in form.multi_items():
        grouped.setdefault(name, []).append(value)
    return page.Submission(body, grouped, form.form_json)


async def form_page(request):
    if request.method == "GET":
        return HTMLResponse(page.render(framework="Starlette"))
    body = await request.body()
    form = await read_form(request)
    return HTMLResponse(page.render(submission_of(body, form), framework="Starlette"))


app = Starlette(routes=[Route("/", form_page, methods=["GET", "POST"])])
