"""A Flask application served by the integration tests and the load
benchmark, with the form read one of four ways (LARKSPUR_APP_PARSER, or the
argument of make_app): own (werkzeug's parser), ours
(larkspur_web.flask.LarkspurRequest), glue (larkspur.parse adopted by hand)
or null (the body read and not parsed).

POST / reads the form and answers its number of names; POST /echo answers
the form as JSON (with form_json under "ours"); POST /ignore reads nothing.

    gunicorn 'flask_app:make_app("ours")'"""

import os

from flask import Flask, jsonify, request
from werkzeug.datastructures import ImmutableMultiDict

import larkspur
from larkspur_web.flask import LarkspurRequest


def make_app(parser=None):
    parser = parser or os.environ.get("LARKSPUR_APP_PARSER", "ours")
    app = Flask(__name__)
    if parser == "ours":
        app.request_class = LarkspurRequest

    def form_of():
        if parser == "glue":
            grouped, _ = larkspur.parse(request.get_data(), False)
            form = ImmutableMultiDict()
            dict.update(form, grouped)
            return form
        return request.form

    @app.post("/")
    def count():
        if parser == "null":
            return str(len(request.get_data()))
        return str(len(form_of()))

    @app.post("/echo")
    def echo():
        form = form_of()
        return jsonify(lists=list(form.lists()), form_json=getattr(request, "form_json", None))

    @app.post("/ignore")
    def ignore():
        return "ignored"

    return app


app = make_app()
