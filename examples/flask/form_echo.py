"""A Flask application whose request.form is parsed by larkspur
(larkspur_web.flask): every POST to / is answered with the parsed form, as
JSON.

    pip install .        # the larkspur module and larkspur_web
    flask --app form_echo run
    curl -d 'user[name]=Ann&user[tags][]=a&user[tags][]=b' http://127.0.0.1:5000/

answers {"form": {"user[name]": ["Ann"], "user[tags][]": ["a", "b"]},
"form_json": {"user": {"name": "Ann", "tags": {"": ["a", "b"]}}}}."""

from flask import Flask, jsonify, request

from larkspur_web.flask import LarkspurRequest

app = Flask(__name__)
app.request_class = LarkspurRequest


@app.post("/")
def echo():
    return jsonify(form=request.form.to_dict(flat=False), form_json=request.form_json)
