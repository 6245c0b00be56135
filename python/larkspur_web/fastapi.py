"""FastAPI: the form of larkspur_web.starlette as a dependency.

    from larkspur_web.fastapi import LarkspurForm

    @app.post("/")
    async def submit(form: LarkspurForm):
        return {"tags": form.getlist("tags"), "nested": form.form_json}

``LarkspurForm`` is a LarkspurFormData (Starlette's FormData, with the nested
form as ``form_json``) read with Starlette's default limits;
``form_dependency(max_fields=..., max_part_size=...)`` makes one with other
limits. A form over a limit, or one whose field names break larkspur's
nesting bounds, is answered 400 by FastAPI's HTTPException handling."""

from typing import Annotated

from fastapi import Depends, Request

from .starlette import DEFAULT_MAX_FIELDS, DEFAULT_MAX_PART_SIZE, LarkspurFormData, read_form

__all__ = ["LarkspurForm", "form_dependency", "larkspur_form"]


async def larkspur_form(request: Request) -> LarkspurFormData:
    """The request's form under Starlette's default limits."""
    return await read_form(request)


def form_dependency(*, max_fields=DEFAULT_MAX_FIELDS, max_part_size=DEFAULT_MAX_PART_SIZE):
    """An annotated LarkspurFormData dependency read under these limits:
    ``form: form_dependency(max_fields=5000)``."""

    async def dependency(request: Request) -> LarkspurFormData:
        return await read_form(request, max_fields=max_fields, max_part_size=max_part_size)

    return Annotated[LarkspurFormData, Depends(dependency)]


LarkspurForm = Annotated[LarkspurFormData, Depends(larkspur_form)]
