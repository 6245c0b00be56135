"""The reader of decoding_cases.txt, for the Python tests and the fuzz seeds.

    python3 tests/data/decoding_cases.py DIR

writes the body of each case into DIR as a seed of the fuzz targets
(case-NNN), so that fuzzing starts from every case the tests check.
"""

import pathlib
import re
import sys

CASES_FILE = pathlib.Path(__file__).resolve().with_name("decoding_cases.txt")
QUOTED = re.compile(rb'"((?:[^"\\]|\\.)*)"')


def unquote(field: bytes) -> bytes:
    """The bytes a quoted field of the cases file stands for."""
    out = bytearray()
    i = 0
    while i < len(field):
        if field[i] == ord("\\"):
            if field[i + 1] == ord("x"):
                out.append(int(field[i + 2 : i + 4], 16))
                i += 4
                continue
            out.append(field[i + 1])
            i += 2
        else:
            out.append(field[i])
            i += 1
    return bytes(out)


def read_cases(kind: str) -> list[tuple[bytes, list[str]]]:
    """Each case of `kind` (body or text): its raw bytes and the texts it
    decodes to."""
    cases = []
    for line in CASES_FILE.read_bytes().splitlines():
        if not line.startswith(kind.encode() + b" "):
            continue
        raw, *decoded = QUOTED.findall(line)
        assert QUOTED.sub(b"Q", line).startswith(kind.encode() + b" Q ->"), line
        cases.append((unquote(raw), [unquote(field).decode() for field in decoded]))
    assert cases, f"no {kind} cases in {CASES_FILE}"
    return cases


def write_seeds(directory: pathlib.Path) -> None:
    directory.mkdir(parents=True, exist_ok=True)
    for number, (body, _) in enumerate(read_cases("body")):
        (directory / f"case-{number:03}").write_bytes(body)


if __name__ == "__main__":
    write_seeds(pathlib.Path(sys.argv[1]))
