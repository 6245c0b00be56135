"""Compares builds of the module side by side, in one process.

    python3.14 bench/compare_builds.py [--bodies login,table_75k] [--seconds 4] \
        --corpus build/bench/corpus BASE.so OTHER.so [MORE.so ...]

Each module file is loaded under the name larkspur from its own path, and
parse(body, False) and parse(body, True) are timed on each corpus body in
short turns, one build after the other, for the given seconds. A machine
whose speed drifts (a shared host, a changing clock) then slows every build
alike, and the median of the per-turn ratios to the first build is steady to
a fraction of a percent where separate runs differ by ten. Prints, per body
and mode, each build's best time per call and its median ratio.
"""

import argparse
import gc
import importlib.util
import pathlib
import statistics
import time

TURN_SECONDS = 2e-4  # the length of one build's turn


def load(path: str):
    found = importlib.util.spec_from_file_location("larkspur", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def compare(parsers, body: bytes, build_json: bool, seconds: float):
    start = time.perf_counter()
    parsers[0](body, build_json)
    calls = max(1, int(TURN_SECONDS / max(time.perf_counter() - start, 1e-7)))
    ratios = [[] for _ in parsers]
    best = [float("inf")] * len(parsers)
    deadline = time.perf_counter() + seconds
    while time.perf_counter() < deadline:
        times = []
        for parse in parsers:
            start = time.perf_counter()
            for _ in range(calls):
                parse(body, build_json)
            times.append((time.perf_counter() - start) / calls)
        for i, t in enumerate(times):
            ratios[i].append(t / times[0])
            best[i] = min(best[i], t)
    return best, [statistics.median(r) for r in ratios]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("modules", nargs="+", help="module files, the first the baseline")
    parser.add_argument("--corpus", required=True, help="directory of NAME.form bodies")
    parser.add_argument("--bodies", default="login,signup,checkout,table_75k,scripts_20k")
    parser.add_argument("--seconds", type=float, default=4.0, help="per body and mode")
    args = parser.parse_args()
    parsers = [load(path).parse for path in args.modules]
    gc.disable()
    for name in args.bodies.split(","):
        body = (pathlib.Path(args.corpus) / f"{name}.form").read_bytes()
        for build_json in (False, True):
            best, ratios = compare(parsers, body, build_json, args.seconds)
            cells = "  ".join(f"{b * 1e9:10.0f} ns ×{r:.3f}" for b, r in zip(best, ratios))
            print(f"{name + '/' + str(build_json):22} {cells}", flush=True)


if __name__ == "__main__":
    main()
