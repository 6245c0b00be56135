"""What an escape costs a whole call: parse(body, False) on 1 MB bodies of one
value, each against the same body with every escape (or plus sign) replaced
by plain bytes of the same length.

    python3.14 bench/escape_cost.py --module-dir build/bench [--seconds 3] \
        [--out build/bench/escape_cost.json]

A value is a stretch repeated up to 1 MB: 25 letters and one piece, the
piece an isolated escape (`%2C`), a run of escapes (`%E2%80%94`, the three
bytes of one non-ASCII character; `%2C%3B%21`, three ASCII ones) or a plus
sign. Its plain twin has the same letters with the piece's bytes plain
(`xyz`, `xyzxyzxyz`, `x`). The two bodies and marshal.loads of the twin's
`grouped` (the floor) are timed in turns of a few calls each, one right
after the other, over and over, so that a drifting machine slows them
alike; each figure is the median over the turns. The cost per escape is the
difference between the two bodies' times over the number of escapes (of plus
signs, for the plus sign), and `× floor` is each body's time over the floor
of its own result.

With --corpus, the bodies named by --bodies are timed the same way against
the floor of their own `grouped`, in the same run: the targets of the
escape decoding are ratios taken side by side.
"""

from __future__ import annotations

import argparse
import gc
import importlib.util
import json
import marshal
import pathlib
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import corpus  # noqa: E402
from machine import cpu_model  # noqa: E402

SIZE = 1_000_000
LETTERS = b"abcdefghijklmnopqrstuvwxy"
TURN_SECONDS = 2e-3

# (name, the piece after the 25 letters, its plain twin, how many it counts)
PIECES = [
    ("isolated %XX", b"%2C", b"xyz", 1),
    ("run of 3 non-ASCII %XX", b"%E2%80%94", b"xyzxyzxyz", 3),
    ("run of 3 ASCII %XX", b"%2C%3B%21", b"xyzxyzxyz", 3),
    ("+", b"+", b"x", 1),
]


def load(module_dir: str):
    found = list(pathlib.Path(module_dir).glob("larkspur*.so"))
    if not found:
        raise SystemExit(f"no larkspur module in {module_dir}")
    module_spec = importlib.util.spec_from_file_location("larkspur", found[0])
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def body_of(piece: bytes) -> tuple[bytes, int]:
    """A body of one value of about SIZE bytes, and how many pieces it holds."""
    stretch = LETTERS + piece
    count = SIZE // len(stretch)
    return b"v=" + stretch * count, count


def turns(calls: dict, seconds: float) -> dict[str, float]:
    """The median time per call of each of `calls` over turns taken in rotation."""
    names = list(calls)
    per_turn = {}
    for name in names:
        start = time.perf_counter()
        calls[name]()
        per_turn[name] = max(1, int(TURN_SECONDS / max(time.perf_counter() - start, 1e-7)))
    samples = {name: [] for name in names}
    deadline = time.perf_counter() + seconds
    first = 0
    gc.disable()
    try:
        while time.perf_counter() < deadline:
            for turn in range(len(names)):
                name = names[(first + turn) % len(names)]
                call, n = calls[name], per_turn[name]
                start = time.perf_counter()
                for _ in range(n):
                    call()
                samples[name].append((time.perf_counter() - start) / n)
            first = (first + 1) % len(names)
    finally:
        gc.enable()
    return {name: statistics.median(values) for name, values in samples.items()}


def measure(parse, seconds: float) -> list[dict]:
    rows = []
    for name, piece, twin, per_piece in PIECES:
        body, count = body_of(piece)
        plain, _ = body_of(twin)
        floor_data = marshal.dumps(parse(body, False)[0], 2)
        plain_floor_data = marshal.dumps(parse(plain, False)[0], 2)
        loads = marshal.loads
        times = turns({
            "body": lambda: parse(body, False),
            "plain": lambda: parse(plain, False),
            "floor": lambda: loads(floor_data),
            "plain_floor": lambda: loads(plain_floor_data),
        }, seconds)
        escapes = count * per_piece
        rows.append({
            "piece": name,
            "count": escapes,
            "body_seconds": times["body"],
            "plain_seconds": times["plain"],
            "body_x_floor": times["body"] / times["floor"],
            "plain_x_floor": times["plain"] / times["plain_floor"],
            "ns_per_piece": (times["body"] - times["plain"]) / escapes * 1e9,
        })
    return rows


def measure_bodies(parse, bodies: list[tuple[str, bytes]], seconds: float) -> list[dict]:
    rows = []
    for name, body in bodies:
        floor_data = marshal.dumps(parse(body, False)[0], 2)
        loads = marshal.loads
        times = turns({"parse": lambda: parse(body, False), "floor": lambda: loads(floor_data)},
                      seconds)
        rows.append({"body": name, "parse_seconds": times["parse"],
                     "floor_seconds": times["floor"],
                     "x_floor": times["parse"] / times["floor"]})
    return rows


def body_markdown(rows: list[dict]) -> str:
    lines = ["| body | parse(body, False) | floor | × floor |", "|---|---:|---:|---:|"]
    for row in rows:
        lines.append(f"| {row['body']} | {row['parse_seconds'] * 1e6:.1f} µs "
                     f"| {row['floor_seconds'] * 1e6:.1f} µs | {row['x_floor']:.2f} |")
    return "\n".join(lines)


def markdown(rows: list[dict]) -> str:
    lines = [
        "| piece (25 letters + piece, to 1 MB) | pieces | parse | × floor | plain twin | × floor "
        "| cost per piece |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for row in rows:
        lines.append(
            f"| {row['piece']} | {row['count']:,} | {row['body_seconds'] * 1e6:.0f} µs "
            f"| {row['body_x_floor']:.2f} | {row['plain_seconds'] * 1e6:.0f} µs "
            f"| {row['plain_x_floor']:.2f} | {row['ns_per_piece']:.2f} ns |")
    return "\n".join(lines)


def section(run: dict) -> list[str]:
    """The section of bench/results.md written from this script's JSON."""
    lines = [
        "## What an escape costs a whole call",
        "",
        "Written by bench/escape_cost.py: parse(body, False) on 1 MB bodies of one value, 25 "
        "letters and a piece repeated, against the same body with the piece's bytes plain "
        "(`xyz` for `%2C`), in turns of a few calls each, medians over the turns; the cost per "
        "piece is the difference of the two times over the escapes (or plus signs) of the "
        "body, and each × floor is against marshal.loads of that body's own `grouped`. "
        "Where the escapes stand for non-ASCII text, most of their cost is the interpreter's: "
        "the UTF-8 check, and PyUnicode_FromStringAndSize decoding the text into a wider str "
        f"(as the floor's own marshal.loads does). CPU: {run['cpu']}; the AVX-512 decoder, "
        "where the processor has it.",
        "",
        markdown(run["rows"]),
    ]
    if run.get("bodies"):
        lines += ["", "Corpus bodies timed the same way in the same run:", "",
                  body_markdown(run["bodies"])]
    return lines


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module-dir", required=True)
    parser.add_argument("--seconds", type=float, default=3.0, help="per piece")
    parser.add_argument("--corpus", help="directory written by corpus.py")
    parser.add_argument("--bodies", default="textarea_ascii_1m,base64url_1m,scripts_20k,textarea_1m",
                        help="corpus bodies to time against their floor")
    parser.add_argument("--out", help="JSON file for the rows")
    args = parser.parse_args()
    parse = load(args.module_dir).parse
    rows = measure(parse, args.seconds)
    body_rows = []
    if args.corpus:
        wanted = args.bodies.split(",")
        found = {name: body for name, _, body in corpus.load(pathlib.Path(args.corpus))}
        body_rows = measure_bodies(parse, [(name, found[name]) for name in wanted], args.seconds)
    if args.out:
        pathlib.Path(args.out).write_text(json.dumps(
            {"cpu": cpu_model(), "rows": rows, "bodies": body_rows}, indent=1))
    print(markdown(rows))
    if body_rows:
        print()
        print(body_markdown(body_rows))


if __name__ == "__main__":
    main()
