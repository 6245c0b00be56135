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
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

MODES = ("grouped", "nested", "floor_grouped", "floor_nested")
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


def count(module_dir: str, body: pathlib.Path, mode: str, calls: int,
          scratch: pathlib.Path) -> int:
    out = scratch / f"{body.stem}.{mode}.{calls}"
    subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
         str(DRIVER), module_dir, str(body), mode, str(calls)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        env={**os.environ, "PYTHONHASHSEED": "0"})
    return total_instructions(out)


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
            per_call = {mode: (runs[name, mode, calls].result() - runs[name, mode, 0].result())
                        / calls for mode in MODES}
            results.append({"name": name, "bytes": size, "fields": fields, "calls": calls,
                            "instructions": per_call})
            print(f"{name:>14}: parse(False) {per_call['grouped'] / per_call['floor_grouped']:.2f}"
                  f" × floor, parse(True) "
                  f"{per_call['nested'] / (per_call['floor_grouped'] + per_call['floor_nested']):.2f}"
                  " × floor", flush=True)
    pathlib.Path(arguments.out).write_text(json.dumps({"bodies": results}, indent=2) + "\n",
                                           encoding="utf-8")


if __name__ == "__main__":
    main()
