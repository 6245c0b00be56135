"""The form page on FastAPI, with larkspur_web.fastapi's LarkspurForm
dependency.

    uvicorn fastapi_app:app"""

from fastapi import FastAPI, Request
from fastapi.responses import HTMLResponse

import page
from larkspur_web.fastapi import LarkspurForm
from starlette_app import submission_of

app = FastAPI()


@app.get("/", response_class=HTMLResponse)
async def form_page():
    return page.render(framework="FastAPI")


@app.post("/", response_class=HTMLResponse)
async def submitted(request: Request, form: LarkspurForm):
    # The dependency read the body through this same request, which keeps it.
    return page.render(submission_of(await request.body(), form), framework="FastAPI")
