"""Instructions per call of parse and of its floors, counted by callgrind.

    python3.14 bench/instructions.py --module-dir build/bench --corpus build/bench/corpus \
        --out build/bench/instructions.json [--jobs N]

For every corpus body and each of parse(body, False), parse(body, True),
marshal.loads(grouped) and marshal.loads(nested), bench/profile_driver.py
runs under callgrind once with some calls and once with none: the difference
divided by the calls is what one call costs, deallocation of its result
included. Counts of instructions do not move with the machine's load as
times do, so their ratios show the same targets steadily. The string hash
seed is fixed, so that the interpreter's dict probes repeat from run to run.

For the calls of parse, the count is also split in two: the instructions of
larkspur's own functions (every function of its namespace, and the
templates made for its types) and the rest, which is the interpreter making
and releasing the result (and the C library under both).
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

MODES = ("grouped", "nested", "floor_grouped", "floor_nested")
PARSE_MODES = ("grouped", "nested")
DRIVER = pathlib.Path(__file__).with_name("profile_driver.py")


def calls_for(size: int) -> int:
    """Enough calls that one call's cost stands well above the noise of the
    interpreter's start, few enough that the largest bodies stay quick."""
    if size < 10_000:
        return 100
    if size < 100_000:
        return 10
    return 3


def total_instructions(path: pathlib.Path) -> int:
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        if line.startswith(("summary:", "totals:")):
            return int(line.split()[1])
    raise ValueError(f"{path}: no instruction total")


FUNCTION_LINE = re.compile(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.*?)\s*$")


def own_instructions(path: pathlib.Path) -> int:
    """The instructions of larkspur's own functions in a callgrind output:
    those whose name holds the name of its namespace."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", str(path)],
                          check=True, capture_output=True, text=True).stdout
    own = 0
    for line in text.splitlines():
        match = FUNCTION_LINE.match(line)
        if match and "PROGRAM TOTALS" not in line:
            function = match.group(2).split(":", 1)[-1]
            if "larkspur" in function.split(" [", 1)[0]:
                own += int(match.group(1).replace(",", ""))
    return own


def count(module_dir: str, body: pathlib.Path, mode: str, calls: int,
          scratch: pathlib.Path) -> tuple[int, int]:
    """The instructions of a run of the driver, and those of larkspur's own
    functions among them."""
    out = scratch / f"{body.stem}.{mode}.{calls}"
    subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
         str(DRIVER), module_dir, str(body), mode, str(calls)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        env={**os.environ, "PYTHONHASHSEED": "0"})
    return total_instructions(out), own_instructions(out) if mode in PARSE_MODES else 0


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--module-dir", required=True)
    options.add_argument("--corpus", required=True)
    options.add_argument("--out", required=True)
    options.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    arguments = options.parse_args()
    if shutil.which("valgrind") is None:
        raise SystemExit("instructions.py: valgrind is not installed")

    corpus = pathlib.Path(arguments.corpus)
    manifest = [line.split("\t") for line in
                (corpus / "manifest.tsv").read_text(encoding="utf-8").splitlines() if line]
    bodies = [(fields[0], int(fields[1]), int(fields[2])) for fields in manifest]
    with tempfile.TemporaryDirectory() as scratch_name, \
            concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        scratch = pathlib.Path(scratch_name)
        runs = {}
        for name, size, _ in bodies:
            calls = calls_for(size)
            for mode in MODES:
                for n in (0, calls):
                    runs[name, mode, n] = pool.submit(
                        count, arguments.module_dir, corpus / f"{name}.form", mode, n, scratch)
        results = []
        for name, size, fields in bodies:
            calls = calls_for(size)
            per_call = {mode: (runs[name, mode, calls].result()[0]
                               - runs[name, mode, 0].result()[0]) / calls for mode in MODES}
            own = {mode: (runs[name, mode, calls].result()[1] - runs[name, mode, 0].result()[1])
                   / calls for mode in PARSE_MODES}
            results.append({"name": name, "bytes": size, "fields": fields, "calls": calls,
                            "instructions": per_call, "own_instructions": own})
            print(f"{name:>14}: parse(False) {per_call['grouped'] / per_call['floor_grouped']:.2f}"
                  f" × floor, parse(True) "
                  f"{per_call['nested'] / (per_call['floor_grouped'] + per_call['floor_nested']):.2f}"
                  " × floor", flush=True)
    pathlib.Path(arguments.out).write_text(json.dumps({"bodies": results}, indent=2) + "\n",
                                           encoding="utf-8")


if __name__ == "__main__":
    main()
