"""The FastAPI application of starlette_app, for `uvicorn fastapi_app:app`."""

from starlette_app import make_fastapi_app

app = make_fastapi_app()
