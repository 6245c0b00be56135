"""The parse-form command: parses an application/x-www-form-urlencoded body
and prints what larkspur.parse returns as JSON.

    parse-form [--nested] [--compact] [FILE]
    python -m larkspur_web [--nested] [--compact] [FILE]

The body is read from FILE, or from standard input when FILE is - or
absent. The output is {"grouped": ..., "nested": ...} in UTF-8, with
"nested" null unless --nested is given. An error is one line on standard
error, ``parse-form: error: ...``, with exit status 2, and nothing on
standard output.
"""

import argparse
import importlib.metadata
import json
import os
import sys

PROG = "parse-form"
ERROR_STATUS = 2


class CommandError(Exception):
    """A failure reported as one line and exit status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line, without the usage that argparse would print first.
        raise CommandError(message)


def _parser():
    parser = _Parser(
        prog=PROG,
        description="Parse an application/x-www-form-urlencoded body and print "
        'larkspur.parse\'s result as JSON: {"grouped": ..., "nested": ...}.',
    )
    parser.add_argument("file", nargs="?", default="-", metavar="FILE",
                        help="the body's file; - or absent: standard input")
    parser.add_argument("--nested", action="store_true",
                        help='also build the nested form ("nested" is null without it)')
    parser.add_argument("--compact", action="store_true",
                        help="print the JSON on one line, without spaces")
    parser.add_argument("--version", action="version", version=f"{PROG} {_version()}")
    return parser


def _version():
    try:
        return importlib.metadata.version("larkspur")
    except importlib.metadata.PackageNotFoundError:
        return "(not installed)"


def _read_body(name):
    try:
        if name == "-":
            return sys.stdin.buffer.read()
        with open(name, "rb") as handle:
            return handle.read()
    except OSError as error:
        reason = error.strerror or str(error)
        raise CommandError(f"cannot read {'standard input' if name == '-' else name}: {reason}") from None


def _render(body, build_json, compact):
    try:
        import larkspur
    except ImportError as error:
        raise CommandError(f"cannot import larkspur: {error}") from None
    try:
        grouped, nested = larkspur.parse(body, build_json)
    except MemoryError as error:
        raise CommandError(f"the body cannot be parsed: {error or 'out of memory'}") from None
    layout = {"separators": (",", ":")} if compact else {"indent": 2}
    text = json.dumps({"grouped": grouped, "nested": nested}, ensure_ascii=False, **layout)
    # The texts are well-formed Unicode (larkspur replaces ill-formed
    # UTF-8), so they always encode; UTF-8 whatever the locale says.
    return (text + "\n").encode("utf-8")


def run(argv=None):
    """Runs the command on `argv` (default: sys.argv[1:]); returns the exit
    status. The whole output is made before any of it is written."""
    try:
        options = _parser().parse_args(argv)
        output = _render(_read_body(options.file), options.nested, options.compact)
        try:
            sys.stdout.buffer.write(output)
            sys.stdout.buffer.flush()
        except OSError as error:
            # The interpreter would try the flush again at exit and report
            # it a second time.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            raise CommandError(f"cannot write the output: {error.strerror or error}") from None
    except SystemExit as exit:  # --help and --version
        return exit.code
    except CommandError as error:
        sys.stderr.write(f"{PROG}: error: {error}\n")
        return ERROR_STATUS
    except KeyboardInterrupt:
        return 130
    return 0


def main():
    """The console script's entry point."""
    sys.exit(run())
