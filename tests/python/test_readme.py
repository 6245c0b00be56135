"""The README's Python examples run as doctests, so that what it shows is what
larkspur does. An example is a fenced ```pycon block of `>>>` lines; each
block runs on its own, with larkspur imported (see readme_examples.py; the
wheel's test runs the same blocks against the installed wheel). The README
is also the package's description on an index, so its links must not lead
into the source tree."""

import re

import pytest

import larkspur
from conftest import PROJECT_ROOT
from readme_examples import fenced_blocks, pycon_blocks, run_block

README = PROJECT_ROOT / "README.md"
TEXT = README.read_text(encoding="utf-8")
EXAMPLES = pycon_blocks(TEXT)


@pytest.mark.parametrize(
    "line, text",
    EXAMPLES or [pytest.param(0, "", marks=pytest.mark.skip(reason="README.md has no ```pycon examples yet"))],
    ids=[f"README.md:{line}" for line, _ in EXAMPLES] or ["none"],
)
def test_readme_example(line, text):
    examples, failures, report = run_block(larkspur, README, line, text)
    assert examples, f"README.md:{line}: a pycon block without a >>> line"
    assert failures == 0, report


def test_every_interactive_example_is_tested():
    # A >>> example under another fence would be skipped without a word.
    untested = [
        f"README.md:{line} (```{language})"
        for language, line, body in fenced_blocks(TEXT)
        if language != "pycon" and re.search(r"^>>> ", body, re.MULTILINE)
    ]
    assert not untested, f"examples that only a ```pycon fence would run: {untested}"


def test_links_work_where_the_readme_is_the_package_description():
    # Markdown links and HTML src/href: on a package index a relative target
    # resolves against the index, not the source tree. The one exception is
    # the picture of the form page: there the index shows its alt text, which
    # says what the picture shows, and the README names its file.
    targets = re.findall(r"(?<!!)\[[^\]]*\]\(([^)\s]+)[^)]*\)", TEXT) + re.findall(r"(?:src|href)=\"([^\"]+)\"", TEXT)
    relative = [target for target in targets if not re.match(r"(https?:|mailto:|#)", target)]
    assert not relative, f"links that break on a package index: {relative}"
    images = re.findall(r"!\[([^\]]*)\]\(([^)\s]+)[^)]*\)", TEXT)
    for alt, target in images:
        if re.match(r"https?:", target):
            continue
        assert target == "docs/form-page.png", f"a picture that breaks on a package index: {target}"
        assert (PROJECT_ROOT / target).is_file(), f"the README shows {target}, which is not in the tree"
        assert len(alt.split()) >= 5, f"the picture's alt text says too little for an index: {alt!r}"
        assert f"`{target}` in the source tree" in TEXT, "the README should name the picture's file"
    assert "example.invalid" not in TEXT
