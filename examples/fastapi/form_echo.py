"""A FastAPI application whose form is read by larkspur (larkspur_web.fastapi):
every POST to / is answered with the parsed form, as JSON.

    pip install .        # the larkspur module and larkspur_web
    uvicorn form_echo:app
    curl -d 'user[name]=Ann&user[tags][]=a&user[tags][]=b' http://127.0.0.1:8000/

answers {"form": {"user[name]": ["Ann"], "user[tags][]": ["a", "b"]},
"form_json": {"user": {"name": "Ann", "tags": {"": ["a", "b"]}}}}."""

from fastapi import FastAPI

from larkspur_web.fastapi import LarkspurForm

app = FastAPI()


@app.post("/")
async def echo(form: LarkspurForm):
    return {"form": {name: form.getlist(name) for name in form}, "form_json": form.form_json}
