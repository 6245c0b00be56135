"""The parse-form command (larkspur_web.cli, also `python -m larkspur_web`),
run as a process: its JSON on standard output, its one-line errors with exit
status 2 and nothing on standard output. The installed console script is
tested from the wheel (test_wheel.py)."""

import json
import os
import sys

import pytest
import subprocess

from conftest import PROJECT_ROOT

SAMPLE = b"user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+"
GROUPED = {"user[name]": ["Ann"], "user[tags][]": ["a", "b"], "x": [" 1 "]}
NESTED = {"user": {"name": "Ann", "tags": {"": ["a", "b"]}}, "x": "1"}


def parse_form(*arguments, stdin=b"", env=None):
    """(exit status, standard output, standard error) of the command."""
    import larkspur

    path = os.pathsep.join([os.path.dirname(larkspur.__file__), str(PROJECT_ROOT / "python")])
    completed = subprocess.run(
        [sys.executable, "-m", "larkspur_web", *arguments],
        input=stdin, capture_output=True, timeout=60,
        env=dict(os.environ, PYTHONPATH=path, **(env or {})),
    )
    return completed.returncode, completed.stdout, completed.stderr.decode()


@pytest.fixture
def body_file(tmp_path):
    path = tmp_path / "body.form"
    path.write_bytes(SAMPLE)
    return path


@pytest.mark.parametrize(
    "arguments, nested",
    [([], None), (["--nested"], NESTED), (["-", "--nested"], NESTED)],
    ids=["stdin", "nested", "dash"],
)
def test_reads_standard_input(arguments, nested):
    status, output, errors = parse_form(*arguments, stdin=SAMPLE)
    assert (status, errors) == (0, "")
    assert json.loads(output) == {"grouped": GROUPED, "nested": nested}


def test_reads_a_file_and_prints_compact_or_indented(body_file):
    status, output, _ = parse_form("--nested", "--compact", str(body_file))
    assert status == 0
    assert output == (json.dumps({"grouped": GROUPED, "nested": NESTED}, separators=(",", ":")) + "\n").encode()
    status, indented, _ = parse_form(str(body_file))
    assert status == 0 and indented.startswith(b'{\n  "grouped": {\n    "user[name]": [\n')


def test_writes_utf8_whatever_the_locale_says():
    # An escaped é and an ill-formed byte (U+FFFD), under an ASCII locale.
    status, output, errors = parse_form(
        "--compact", stdin=b"a=%C3%A9&b=%FF", env={"LC_ALL": "C", "PYTHONIOENCODING": "ascii"}
    )
    assert (status, errors) == (0, "")
    assert output.decode("utf-8") == '{"grouped":{"a":["é"],"b":["\ufffd"]},"nested":null}\n'


@pytest.mark.parametrize(
    "arguments, stdin, message",
    [
        (["missing.form"], b"", "parse-form: error: cannot read missing.form: No such file or directory"),
        (["."], b"", "parse-form: error: cannot read .: Is a directory"),
        (["--bogus"], b"", "parse-form: error: unrecognized arguments: --bogus"),
        (["a", "b"], b"", "parse-form: error: unrecognized arguments: b"),
        (["--nested"], b"a[18446744073709551615]=x",
         "parse-form: error: the body cannot be parsed: array index exceeds the limit"),
    ],
    ids=["missing file", "directory", "unknown option", "two files", "bounds"],
)
def test_errors_are_one_line_with_status_2_and_no_output(arguments, stdin, message):
    status, output, errors = parse_form(*arguments, stdin=stdin)
    assert (status, output, errors) == (2, b"", message + "\n")


def test_a_closed_standard_output_is_one_error_line():
    import larkspur

    path = os.pathsep.join([os.path.dirname(larkspur.__file__), str(PROJECT_ROOT / "python")])
    reader, writer = os.pipe()
    os.close(reader)
    with os.fdopen(writer, "wb") as closed:
        completed = subprocess.run(
            [sys.executable, "-m", "larkspur_web"], input=SAMPLE, stdout=closed, stderr=subprocess.PIPE,
            timeout=60, env=dict(os.environ, PYTHONPATH=path),
        )
    assert completed.returncode == 2
    assert completed.stderr.decode() == "parse-form: error: cannot write the output: Broken pipe\n"


def test_help_documents_every_option():
    status, output, _ = parse_form("--help")
    assert status == 0
    assert all(option in output.decode() for option in ("--nested", "--compact", "--version", "FILE"))
