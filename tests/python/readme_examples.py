"""The README's interactive examples: every fenced ```pycon block of `>>>`
lines, run as a doctest on its own with larkspur imported. Imported by
test_readme.py, and run as a script by test_wheel.py in a virtual
environment that holds only the installed wheel:

    python readme_examples.py README.md [EXTRA_PATH ...]

prints one line per block and exits 1 if any failed. EXTRA_PATH entries go
at the end of sys.path, after the environment's own site-packages, so that
they can supply a framework but never another larkspur.
"""

import doctest
import re
import sys

FENCE = re.compile(r"^```(?P<info>[^\n`]*)\n(?P<body>.*?)^```[ \t]*$", re.MULTILINE | re.DOTALL)


def fenced_blocks(text):
    """(language, first line number of the block's text, text) of every
    fenced block in `text`."""
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start("body")) + 1
        yield match["info"].strip().split(" ")[0], line, match["body"]


def pycon_blocks(text):
    return [(line, body) for language, line, body in fenced_blocks(text) if language == "pycon"]


def run_block(larkspur, path, line, body):
    """Runs one block; returns (examples, failures, report)."""
    test = doctest.DocTestParser().get_doctest(body, {"larkspur": larkspur}, f"{path}:{line}", str(path), line - 1)
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    result = runner.run(test, out=report.append, clear_globs=True)
    return len(test.examples), result.failed, "".join(report)


def main(argv):
    path, *extra = argv
    sys.path.extend(extra)
    import larkspur

    with open(path, encoding="utf-8") as handle:
        blocks = pycon_blocks(handle.read())
    failed = 0
    for line, body in blocks:
        examples, failures, report = run_block(larkspur, path, line, body)
        print(f"{path}:{line}: {examples} examples, {failures} failed")
        sys.stdout.write(report)
        failed += failures != 0 or examples == 0
    print(f"{len(blocks)} blocks, larkspur from {larkspur.__file__}")
    return 1 if failed or not blocks else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
