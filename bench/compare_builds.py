"""Compares builds of the module side by side, in one process.

    python3.14 bench/compare_builds.py [--bodies login,table_75k] [--seconds 4] \
        --corpus build/bench/corpus BASE.so OTHER.so [MORE.so ...]

Each module file is loaded under the name larkspur from its own path, and
parse(body, False) and parse(body, True) are timed on each corpus body in
short turns, one build after the other, for the given seconds. A machine
whose speed drifts (a shared host, a changing clock) then slows every build
alike, and the median of the per-turn ratios to the first build is steady to
a fraction of a percent where separate runs differ by ten. Each round of
turns starts with the next build in line, so that no build always follows
the same one. Prints, per body and mode, each build's best time per call
and its median ratio.

Two copies of one module file have differed by up to 3% on the same body,
the same way in process after process, and so have two builds that run the
same instructions with their code laid out apart. With --processes N the
comparison runs in N fresh processes, each with fresh copies of the module
files, loaded in turn from a different build on, so that what holds in all
of them is the build's and not one copy's; each ratio printed is the median
of the processes', with their range.
"""

import argparse
import gc
import importlib.util
import json
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TURN_SECONDS = 2e-4  # the length of one build's turn


def load(path: str):
    found = importlib.util.spec_from_file_location("larkspur", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def compare(parsers, body: bytes, build_json: bool, seconds: float, baseline: int = 0):
    start = time.perf_counter()
    parsers[0](body, build_json)
    calls = max(1, int(TURN_SECONDS / max(time.perf_counter() - start, 1e-7)))
    ratios = [[] for _ in parsers]
    best = [float("inf")] * len(parsers)
    deadline = time.perf_counter() + seconds
    first = 0
    while time.perf_counter() < deadline:
        times = [0.0] * len(parsers)
        for turn in range(len(parsers)):
            i = (first + turn) % len(parsers)
            start = time.perf_counter()
            for _ in range(calls):
                parsers[i](body, build_json)
            times[i] = (time.perf_counter() - start) / calls
        first = (first + 1) % len(parsers)
        for i, t in enumerate(times):
            ratios[i].append(t / times[baseline])
            best[i] = min(best[i], t)
    return best, [statistics.median(r) for r in ratios]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("modules", nargs="+", help="module files, the first the baseline")
    parser.add_argument("--corpus", required=True, help="directory of NAME.form bodies")
    parser.add_argument("--bodies", default="login,signup,checkout,table_75k,scripts_20k")
    parser.add_argument("--seconds", type=float, default=4.0, help="per body and mode")
    parser.add_argument("--processes", type=int, default=1,
                        help="fresh processes to run the comparison in")
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--baseline-index", type=int, default=0, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.processes > 1:
        compare_in_processes(args)
        return
    parsers = [load(path).parse for path in args.modules]
    gc.disable()
    for name in args.bodies.split(","):
        body = (pathlib.Path(args.corpus) / f"{name}.form").read_bytes()
        for build_json in (False, True):
            best, ratios = compare(parsers, body, build_json, args.seconds, args.baseline_index)
            if args.json:
                print(json.dumps({"case": f"{name}/{build_json}", "best": best, "ratios": ratios}),
                      flush=True)
                continue
            cells = "  ".join(f"{b * 1e9:10.0f} ns ×{r:.3f}" for b, r in zip(best, ratios))
            print(f"{name + '/' + str(build_json):22} {cells}", flush=True)


def compare_in_processes(args: argparse.Namespace) -> None:
    """The comparison in args.processes fresh processes: per case, each
    build's best time of all and the median and range of its ratios."""
    results: dict[str, list[dict]] = {}
    count = len(args.modules)
    for process in range(args.processes):
        # This process loads build (process + k) % count k-th; results are
        # put back in the order given.
        order = [(process + k) % count for k in range(count)]
        with tempfile.TemporaryDirectory() as copies:
            paths = []
            for k, i in enumerate(order):
                source = pathlib.Path(args.modules[i])
                paths.append(str(pathlib.Path(copies) / f"{k}-{source.name}"))
                shutil.copyfile(source, paths[-1])
            run = subprocess.run(
                [sys.executable, __file__, *paths, "--corpus", args.corpus,
                 "--bodies", args.bodies, "--seconds", str(args.seconds), "--json",
                 "--baseline-index", str(order.index(0))],
                check=True, capture_output=True, text=True)
        for line in run.stdout.splitlines():
            result = json.loads(line)
            placed = {key: [0.0] * count for key in ("best", "ratios")}
            for k, i in enumerate(order):
                for key in placed:
                    placed[key][i] = result[key][k]
            results.setdefault(result["case"], []).append(placed)
    for case, runs in results.items():
        cells = []
        for i in range(len(args.modules)):
            best = min(run["best"][i] for run in runs)
            ratios = [run["ratios"][i] for run in runs]
            cells.append(f"{best * 1e9:10.0f} ns ×{statistics.median(ratios):.3f} "
                         f"({min(ratios):.3f}–{max(ratios):.3f})")
        print(f"{case:22} {'  '.join(cells)}", flush=True)


if __name__ == "__main__":
    main()
