"""The README's Python examples run as doctests, so that what it shows is what
larkspur does. An example is a fenced ```pycon block of `>>>` lines; each
block runs on its own, with larkspur imported."""

import doctest
import re

import pytest

import larkspur
from conftest import PROJECT_ROOT

README = PROJECT_ROOT / "README.md"
FENCE = re.compile(r"^```(?P<info>[^\n`]*)\n(?P<body>.*?)^```[ \t]*$", re.MULTILINE | re.DOTALL)


def fenced_blocks():
    """(language, first line number of the block's text, text) of every
    fenced block in the README."""
    text = README.read_text(encoding="utf-8")
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start("body")) + 1
        yield match["info"].strip().split(" ")[0], line, match["body"]


EXAMPLES = [(line, body) for language, line, body in fenced_blocks() if language == "pycon"]


@pytest.mark.parametrize(
    "line, text",
    EXAMPLES or [pytest.param(0, "", marks=pytest.mark.skip(reason="README.md has no ```pycon examples yet"))],
    ids=[f"README.md:{line}" for line, _ in EXAMPLES] or ["none"],
)
def test_readme_example(line, text):
    test = doctest.DocTestParser().get_doctest(
        text, {"larkspur": larkspur}, f"README.md:{line}", str(README), line - 1
    )
    assert test.examples, f"README.md:{line}: a pycon block without a >>> line"
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    result = runner.run(test, out=report.append, clear_globs=True)
    assert result.failed == 0, "".join(report)


def test_every_interactive_example_is_tested():
    # A >>> example under another fence would be skipped without a word.
    untested = [
        f"README.md:{line} (```{language})"
        for language, line, body in fenced_blocks()
        if language != "pycon" and re.search(r"^>>> ", body, re.MULTILINE)
    ]
    assert not untested, f"examples that only a ```pycon fence would run: {untested}"
