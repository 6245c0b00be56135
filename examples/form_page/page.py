"""The form page: one HTML page of forms in the naming styles applications
use, and, after a submit, what larkspur made of the body beside the body
itself. It imports no framework; each *_app.py serves it with one
integration of larkspur_web.

FORMS describes the forms (the browser tests fill them from it);
render(submission) returns the page, with the result of a submit when
submission is given."""

import html
import json
from dataclasses import dataclass, field


@dataclass(frozen=True)
class Field:
    """One control. kind is "text", "textarea", "checkbox" (value is what a
    checked box sends; None sends the browser's "on") or "select" (a
    multiple select of options)."""

    name: str
    label: str
    kind: str = "text"
    value: str | None = None
    options: tuple[str, ...] = ()
    hint: str = ""


@dataclass(frozen=True)
class Form:
    id: str
    title: str
    note: str
    fields: tuple[Field, ...] = field(default_factory=tuple)


def _row_fields(rows):
    for row in range(rows):
        yield Field(f"items[{row}][name]", f"Row {row}: name", hint="Tea")
        yield Field(f"items[{row}][qty]", f"Row {row}: quantity", hint="2")


FORMS = (
    Form(
        "flat",
        "Flat fields",
        "Plain names, one value each; a textarea; a name that is not ASCII.",
        (
            Field("first_name", "First name", hint="  Zoë  "),
            Field("last_name", "Last name", hint="Ångström"),
            Field("email", "Email", hint="ann+tag@example.org"),
            Field("phone", "Phone", hint="(leave it empty)"),
            Field("straße", "Straße", hint="Q&A = 100%"),
            Field("message", "Message", kind="textarea", hint="Line one\nLine two"),
        ),
    ),
    Form(
        "user",
        "Nested names",
        "user[name], user[address][city]: a dict of dicts in nested.",
        (
            Field("user[name]", "Name", hint="José Nuñez"),
            Field("user[email]", "Email", hint="(leave it empty)"),
            Field("user[address][city]", "City", hint="München"),
            Field("user[address][postcode]", "Postcode", hint=" 80331 "),
        ),
    ),
    Form(
        "rows",
        "Rows of a table",
        "items[0][name], items[0][qty], …: a list of dicts in nested.",
        tuple(_row_fields(3)),
    ),
    Form(
        "lists",
        "Lists",
        "tags[], repeated checkboxes and a multiple select: several values under one name.",
        (
            Field("tags[]", "Tag 1", hint="red"),
            Field("tags[]", "Tag 2", hint="(leave it empty)"),
            Field("tags[]", "Tag 3", hint=" blue "),
            *(Field("toppings", topping, kind="checkbox", value=topping)
              for topping in ("cheese", "olives", "jalapeño", "basil")),
            Field("subscribe", "Subscribe", kind="checkbox"),
            Field("sizes", "Sizes", kind="select", options=("S", "M", "L", "XL")),
        ),
    ),
)


@dataclass(frozen=True)
class Submission:
    """A submitted body and what the integration made of it: grouped as
    {name: [values]} in its order, and the nested form."""

    body: bytes
    grouped: dict
    nested: object


STYLE = """
body { font: 15px/1.4 system-ui, sans-serif; margin: 0 auto; max-width: 72rem; padding: 0 1rem 2rem; color: #1d2330; }
h1 { font-size: 1.5rem; margin: 1rem 0 0.25rem; }
h2 { font-size: 1.05rem; margin: 0 0 0.4rem; }
.result { background: #f3f5f9; border: 1px solid #d4dae6; border-radius: 6px; padding: 0.75rem; margin: 0.75rem 0; }
.columns { display: grid; grid-template-columns: 1fr 1fr; gap: 0.75rem; }
pre { background: #fff; border: 1px solid #d4dae6; border-radius: 4px; padding: 0.5rem; margin: 0;
      font: 13px/1.35 ui-monospace, monospace; white-space: pre-wrap; overflow-wrap: anywhere; }
.forms { display: grid; grid-template-columns: repeat(auto-fill, minmax(16rem, 1fr)); gap: 0.75rem; }
form { border: 1px solid #d4dae6; border-radius: 6px; padding: 0.75rem; }
form p { margin: 0 0 0.5rem; color: #556; font-size: 0.9rem; }
label { display: block; margin: 0.3rem 0; }
label.check { display: inline-block; margin-right: 0.6rem; }
input[type=text], textarea, select { display: block; width: 100%; box-sizing: border-box; font: inherit; }
code { font: 0.9em ui-monospace, monospace; }
"""


def _attribute(text):
    return html.escape(text, quote=True)


def _control(control):
    name = _attribute(control.name)
    title = f'<code>{html.escape(control.name)}</code>'
    if control.kind == "text":
        return (f'<label>{html.escape(control.label)} {title}'
                f'<input type="text" name="{name}" placeholder="{_attribute(control.hint)}"></label>')
    if control.kind == "textarea":
        return (f'<label>{html.escape(control.label)} {title}'
                f'<textarea name="{name}" rows="3" placeholder="{_attribute(control.hint)}"></textarea></label>')
    if control.kind == "checkbox":
        value = "" if control.value is None else f' value="{_attribute(control.value)}"'
        return (f'<label class="check"><input type="checkbox" name="{name}"{value}> '
                f'{html.escape(control.label)}</label>')
    if control.kind == "select":
        options = "".join(f'<option>{html.escape(option)}</option>' for option in control.options)
        return (f'<label>{html.escape(control.label)} {title} (several: Ctrl-click)'
                f'<select name="{name}" multiple size="{len(control.options)}">{options}</select></label>')
    raise ValueError(f"unknown kind of field: {control.kind}")


def _form(form):
    controls = "\n".join(_control(control) for control in form.fields)
    return (f'<form id="{form.id}" method="post" action="/" accept-charset="utf-8">\n'
            f'<h2>{html.escape(form.title)}</h2><p>{html.escape(form.note)}</p>\n{controls}\n'
            f'<button type="submit">Submit</button>\n</form>')


def _text(value):
    return html.escape(value, quote=False)


def _json(value):
    return _text(json.dumps(value, ensure_ascii=False, indent=2))


def _grouped_json(grouped):
    """grouped as JSON with one name and its list a line."""
    if not grouped:
        return "{}"
    lines = (f"  {json.dumps(name, ensure_ascii=False)}: {json.dumps(values, ensure_ascii=False)}"
             for name, values in grouped.items())
    return _text("{\n" + ",\n".join(lines) + "\n}")


def _result(submission):
    # A browser's urlencoded body is ASCII; any other byte is shown escaped.
    body = submission.body.decode("ascii", "backslashreplace")
    return f"""<section class="result" id="result">
<h2>The body the browser sent ({len(submission.body)} bytes)</h2>
<pre id="body">{_text(body)}</pre>
<div class="columns">
<div><h2><code>grouped</code></h2><pre id="grouped">{_grouped_json(submission.grouped)}</pre></div>
<div><h2><code>nested</code></h2><pre id="nested">{_json(submission.nested)}</pre></div>
</div>
</section>"""


def render(submission=None, framework=""):
    """The page as text: the forms, and the result of submission when given."""
    result = _result(submission) if submission is not None else ""
    served = f" (served by {html.escape(framework)})" if framework else ""
    forms = "\n".join(_form(form) for form in FORMS)
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>What larkspur makes of a form</title>
<style>{STYLE}</style>
</head>
<body>
<h1>What larkspur makes of a form{served}</h1>
<p>Fill in a form and submit it: the page shows the body your browser sent and the
<code>grouped</code> and <code>nested</code> results of <code>larkspur.parse</code> for it.</p>
{result}
<div class="forms">
{forms}
</div>
</body>
</html>
"""
