"""The form page on Flask, with larkspur_web.flask's request class.

    gunicorn flask_app:app"""

from flask import Flask, request

import page
from larkspur_web.flask import LarkspurRequest

app = Flask(__name__)
app.request_class = LarkspurRequest


@app.route("/", methods=["GET", "POST"])
def form_page():
    if request.method == "GET":
        return page.render(framework="Flask")
    # The body is read (and kept) first: request.form is then parsed from the
    # kept bytes, while reading the form first would leave get_data() empty.
    body = request.get_data()
    submission = page.Submission(body, dict(request.form.lists()), request.form_json)
    return page.render(submission, framework="Flask")
