"""Times larkspur.parse on bodies made to hurt, each at two sizes a tenth apart.

    python3.14 bench/scaling.py --module-dir build/bench --out build/bench/scaling.json

Every hostile kind of body (a hundred megabytes of one value, millions of
pieces, names, values or path steps, Arrays stretched to the fill budget and
one Null beyond it, megabytes of '%' and '[') is made at a large size N and
at N/10, and the ratio time(N) / time(N/10) is reported: about 10 when the
call is linear in the body, about 100 when it is quadratic.

A case is "linear" when the ratio is at most 20. Exactly 10 holds only in
theory: the small body fits the caches that the large one overflows (a hash
table of a million names misses the cache on nearly every probe, one of a
hundred thousand hardly ever), the large one's memory may come fresh from
the system (page faults the small one no longer pays), and fixed costs (the
fill budget's 2^16 Nulls, the call itself) weigh on the small body alone.
Those move a linear ratio to anywhere between about 3 and 20, whereas a
quadratic step gives 100 and even an n log n one stays near 12; 20 leaves
room for that and still catches any super-linear step long before it hurts.
A larger ratio still counts as linear ("linear, as the floor") when it is
at most 1.25 times the floor's, defined below: then making the result's own
objects scales as badly, and the caches are what the ratio measures.
To tell the machine from the parser, each case also reports the floor: the
same ratio for marshal.loads of the call's own result, which makes the same
objects natively in one pass (none where the call fails or marshal refuses
the depth), and the minor page faults per call of both sizes.

A sample is a loop of calls, each timed alone with time.perf_counter_ns
with the garbage collector off, its result (or MemoryError, which counts as
a finished call) dropped outside the timing. The loop count is calibrated so
that a sample lasts at least --min-sample-ms, except that a sample never
parses more than about 100 MB, so the largest bodies make one call per
sample. The time is the median of --repeats samples, taken in rounds that
alternate the two sizes. --quick, or LARKSPUR_SCALING_DIVISOR, divides every
size for a short run. The exit status is 0 whatever the verdicts: this is a
report, and it prints the cases that are not linear at the end.
"""

from __future__ import annotations

import argparse
import gc
import json
import marshal
import math
import os
import pathlib
import resource
import statistics
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass

from machine import cpu_model
from report import format_size, format_time

MILLION = 1_000_000
LINEAR_RATIO = 20.0
# A ratio above LINEAR_RATIO still counts as linear when making the result's
# objects alone (the floor) scales nearly as badly on this machine: the
# caches, not the parser, are then what the ratio shows.
FLOOR_SLACK = 1.25
SIZE_STEP = 10
# A sample parses at most this many bytes, so that a body of 100 MB makes
# one call per sample and its ~100 MB results never pile up.
SAMPLE_BYTES = 100 * MILLION
# glibc returns a freed block to the system when it was mapped on its own
# (by default, blocks above a threshold that adapts up to 32 MB) or when the
# free top of the heap passes the trim threshold, and the next call pays a
# page fault for every page of it again. The cliff lies between the two
# sizes of the largest body, so the large body would pay faults that the
# small one does not: the run keeps the heap instead (no mapped blocks, no
# trimming), unless --system-heap.
KEPT_HEAP = "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4611686018427387904"


# --- the bodies -------------------------------------------------------------


def one_value(count: int) -> bytes:
    return b"a=" + b"a" * count


def empty_pieces(count: int) -> bytes:
    return b"&" * count


def distinct_names(count: int) -> bytes:
    return b"".join(b"n%d=&" % i for i in range(count))


def values_under_one_name(count: int) -> bytes:
    return b"a=1&" * count


def path(segment: bytes) -> Callable[[int], bytes]:
    """a, then `count` steps of `segment` (a segment of two steps counts
    twice), then =x."""
    steps = segment.count(b"[")

    def make(count: int) -> bytes:
        return b"a" + segment * (count // steps) + b"=x"

    return make


def percent_run(count: int) -> bytes:
    return b"a=" + b"%" * count


def open_brackets(count: int) -> bytes:
    return b"[" * count + b"=x"


def open_brackets_after_a_key(count: int) -> bytes:
    return b"a" + b"[" * count


def fill_budget(body_length: int) -> int:
    """The Nulls one call may append to Arrays in all (src/nested/fill_budget.h)."""
    return (1 << 16) + body_length


def indexed_names(beyond: int) -> Callable[[int], bytes]:
    """About `count` bytes of n0[K]=x&n1[K]=x&...: every name an Array
    stretched to Index K, the last to whatever is left of the budget, so that
    the call appends exactly the whole budget of Nulls (beyond=0) or one more
    than it (beyond=1, the last placement fails with MemoryError after all
    the others are done). The budget grows with the body: a Null a byte,
    plus 2^16."""

    def make(count: int) -> bytes:
        # As many names as make about `count` bytes with an Index of three
        # digits, then K from the body's length estimated with K's own
        # digits; the last Index absorbs the error.
        names = 2
        length = 0
        while length + len(b"n%d[000]=x&" % names) <= count:
            length += len(b"n%d[000]=x&" % names)
            names += 1
        length = sum(len(b"n%d[]=x&" % i) for i in range(names))
        index = 1
        for _ in range(10):
            index = fill_budget(length + names * len(str(index))) // names - 1
        while True:
            head = b"".join(b"n%d[%d]=x&" % (i, index) for i in range(names - 1))
            tail = b"n%d[]=x" % (names - 1)
            for digits in range(1, 21):
                last = (fill_budget(len(head) + len(tail) + digits) + beyond
                        - (names - 1) * (index + 1) - 1)
                if last >= 0 and len(str(last)) == digits:
                    return head + b"n%d[%d]=x" % (names - 1, last)
            index -= 1  # the last Index came out negative: leave it more

    return make


@dataclass(frozen=True)
class Case:
    name: str
    make: Callable[[int], bytes]
    count: int  # the large size, in `unit`s, the unit that `make` takes
    unit: str
    build_json: bool


KINDS: list[tuple[str, Callable[[int], bytes], int, str, tuple[bool, ...]]] = [
    ("one long value a=aaa...", one_value, 100 * MILLION, "bytes", (False, True)),
    ("empty pieces &&&...", empty_pieces, 10 * MILLION, "pieces", (False, True)),
    ("distinct names n0=&n1=&...", distinct_names, MILLION, "names", (False, True)),
    ("values under one name a=1&a=1&...", values_under_one_name, MILLION, "values", (False, True)),
    ("path of keys a[b][b]...=x", path(b"[b]"), MILLION, "steps", (True,)),
    ("path of indices a[0][0]...=x", path(b"[0]"), MILLION, "steps", (True,)),
    ("path of empty keys a[][]...=x", path(b"[]"), MILLION, "steps", (True,)),
    ("path of both a[0][][0][]...=x", path(b"[0][]"), MILLION, "steps", (True,)),
    ("indices at the fill budget", indexed_names(0), 2 * MILLION, "bytes", (True,)),
    ("indices one Null beyond the budget", indexed_names(1), 2 * MILLION, "bytes", (True,)),
    ("a run of '%' a=%%%...", percent_run, 10 * MILLION, "bytes", (False, True)),
    ("a run of '[' [[[...=x", open_brackets, 10 * MILLION, "bytes", (False, True)),
    ("a then a run of '[' a[[[...", open_brackets_after_a_key, 10 * MILLION, "bytes",
     (False, True)),
]


def cases() -> list[Case]:
    return [Case(name, make, count, unit, build_json)
            for name, make, count, unit, flags in KINDS for build_json in flags]


# --- timing -----------------------------------------------------------------


class Timed:
    """The calls of one function: per-call times and what the calls ended in."""

    def __init__(self, run: Callable[[], object], body_bytes: int) -> None:
        self.run = run
        self.body_bytes = body_bytes
        self.outcome = ""
        self.error = ""
        self.loops = 1
        self.samples: list[float] = []
        self.faults: list[float] = []  # minor page faults per call, per sample

    def call(self) -> int:
        """One call's time in ns; the result is released after the clock stops."""
        run = self.run
        result = None
        error = None
        started = time.perf_counter_ns()
        try:
            result = run()
        except MemoryError as failure:
            error = failure
        elapsed = time.perf_counter_ns() - started
        outcome = "result" if error is None else "MemoryError"
        if self.outcome and outcome != self.outcome:
            outcome = "mixed"  # some calls gave a result, others MemoryError
        self.outcome = outcome
        if error is not None:
            self.error = str(error)
        del result, error
        return elapsed

    def sample(self) -> float:
        """Mean time per call over one loop, garbage collector off."""
        gc.collect()
        gc.disable()
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        try:
            total = sum(self.call() for _ in range(self.loops))
        finally:
            gc.enable()
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
        self.faults.append(faults / self.loops)
        return total / self.loops

    def calibrate(self, min_sample_ns: int) -> None:
        warm = self.sample()  # also a warm-up: not kept
        self.faults.clear()
        most = max(1, SAMPLE_BYTES // max(self.body_bytes, 1))
        self.loops = min(most, max(1, math.ceil(min_sample_ns / max(warm, 1))))

    def median(self) -> float:
        return statistics.median(self.samples)


def floor_of(parse: Callable, body: bytes, build_json: bool) -> Callable[[], object] | None:
    """marshal.loads of the call's own result: what making the same objects
    costs the interpreter, natively and in one pass over bytes, on this
    machine. None where there is no result or marshal refuses it (a path
    deeper than marshal's nesting limit)."""
    try:
        result = parse(body, build_json)
    except MemoryError:
        return None
    try:
        data = marshal.dumps(result if build_json else result[0], 2)
    except ValueError:
        return None
    finally:
        del result
    return lambda: marshal.loads(data)


def verdict(ratio: float, floor_ratio: float | None) -> str:
    if ratio <= LINEAR_RATIO:
        return "linear"
    if floor_ratio is not None and ratio <= FLOOR_SLACK * floor_ratio:
        return "linear, as the floor"
    return "NOT linear"


def run_case(parse: Callable, case: Case, divisor: int, min_sample_ns: int,
             repeats: int) -> dict[str, object]:
    large_count = max(SIZE_STEP, case.count // divisor)
    counts = {"small": large_count // SIZE_STEP, "large": large_count}
    timed: dict[str, Timed] = {}
    sizes: dict[str, int] = {}
    for size, count in counts.items():
        body = case.make(count)
        sizes[size] = len(body)
        build_json = case.build_json
        timed[size] = Timed(lambda body=body: parse(body, build_json), len(body))
        floor = floor_of(parse, body, build_json)
        if floor is not None:
            timed["floor " + size] = Timed(floor, len(body))
        del body, floor
    if len(timed) == 3:  # a floor at one size only tells nothing
        timed = {size: timed[size] for size in counts}
    for one in timed.values():
        one.calibrate(min_sample_ns)
    for _ in range(repeats):
        for one in timed.values():
            one.samples.append(one.sample())
    small, large = timed["small"], timed["large"]
    ratio = large.median() / small.median()
    floor_ratio = (timed["floor large"].median() / timed["floor small"].median()
                   if "floor large" in timed else None)
    record = {
        "name": case.name,
        "build_json": case.build_json,
        "unit": case.unit,
        "small_count": counts["small"],
        "large_count": counts["large"],
        "small_bytes": sizes["small"],
        "large_bytes": sizes["large"],
        "small_median_ns": small.median(),
        "large_median_ns": large.median(),
        "ratio": ratio,
        "verdict": verdict(ratio, floor_ratio),
        "small_outcome": small.outcome,
        "large_outcome": large.outcome,
        "error": large.error or small.error,
        "floor_ratio": floor_ratio,
        "small_faults_per_call": statistics.median(small.faults),
        "large_faults_per_call": statistics.median(large.faults),
        "samples": {size: {"loops": one.loops, "median_ns": one.median(), "samples_ns": one.samples,
                           "faults_per_call": one.faults}
                    for size, one in timed.items()},
    }
    # Nothing of this case may stay alive during the next.
    del timed, small, large
    gc.collect()
    return record


# --- output -----------------------------------------------------------------


def format_count(count: int, unit: str) -> str:
    if count >= MILLION and count % (MILLION // 10) == 0:
        return f"{count / MILLION:g}M {unit}"
    if count >= 1000 and count % 100 == 0:
        return f"{count / 1000:g}k {unit}"
    return f"{count} {unit}"


def format_ratio(ratio: float | None) -> str:
    return "–" if ratio is None else f"{ratio:.1f}"


def outcome(record: dict[str, object]) -> str:
    small, large = record["small_outcome"], record["large_outcome"]
    return str(small) if small == large else f"{small} / {large}"


COLUMNS = (("case", "<36"), ("json", "<5"), ("large N", ">13"), ("small", ">9"),
           ("large", ">9"), ("t(small)", ">10"), ("t(large)", ">10"), ("ratio", ">6"),
           ("floor", ">6"), ("outcome", "<11"), ("verdict", ""))


def print_line(cells: list[str]) -> None:
    print(" ".join(f"{cell:{layout}}" for cell, (_, layout) in zip(cells, COLUMNS)), flush=True)


def print_row(record: dict[str, object]) -> None:
    print_line([record["name"], str(record["build_json"]),
                format_count(record["large_count"], record["unit"]),
                format_size(record["small_bytes"]), format_size(record["large_bytes"]),
                format_time(record["small_median_ns"]), format_time(record["large_median_ns"]),
                format_ratio(record["ratio"]), format_ratio(record["floor_ratio"]),
                outcome(record), record["verdict"]])


def environment() -> dict[str, object]:
    return {"python": sys.version.split()[0], "cpu": cpu_model(),
            "load_average": os.getloadavg()}


def main() -> int:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--module-dir", required=True, help="directory holding the built module")
    options.add_argument("--out", help="JSON file to write")
    options.add_argument("--quick", action="store_true", help="every size divided by 10")
    options.add_argument("--divisor", type=int,
                         default=int(os.environ.get("LARKSPUR_SCALING_DIVISOR", "1")),
                         help="divide every size by this (default: $LARKSPUR_SCALING_DIVISOR or 1)")
    options.add_argument("--min-sample-ms", type=float, default=50.0)
    options.add_argument("--repeats", type=int, default=5)
    options.add_argument("--only", help="run only the cases whose name contains this text")
    options.add_argument("--system-heap", action="store_true",
                         help="leave glibc's malloc as configured (default: keep the heap)")
    arguments = options.parse_args()
    tunables = os.environ.get("GLIBC_TUNABLES", "")
    if not arguments.system_heap and KEPT_HEAP not in tunables:
        # The tunables are read at start-up only: run again with them.
        variables = dict(os.environ, GLIBC_TUNABLES=":".join(filter(None, [tunables, KEPT_HEAP])))
        os.execve(sys.executable, [sys.executable, *sys.orig_argv[1:]], variables)
    divisor = max(1, arguments.divisor) * (10 if arguments.quick else 1)

    sys.path.insert(0, str(pathlib.Path(arguments.module_dir).resolve()))
    import larkspur

    min_sample_ns = int(arguments.min_sample_ms * 1e6)
    selected = [case for case in cases() if not arguments.only or arguments.only in case.name]
    print_line([heading for heading, _ in COLUMNS])
    started = time.perf_counter()
    records = []
    for case in selected:
        record = run_case(larkspur.parse, case, divisor, min_sample_ns, arguments.repeats)
        print_row(record)
        records.append(record)

    # The interpreter is still fit for ordinary work after all of that.
    healthy = larkspur.parse(b"a[b]=1&c=%41", True) == (
        {"a[b]": ["1"], "c": ["A"]}, {"a": {"b": "1"}, "c": "A"})
    elapsed = time.perf_counter() - started
    failing = [record for record in records if not record["verdict"].startswith("linear")]
    print(f"\n{len(records) - len(failing)} of {len(records)} cases linear "
          f"(time(N) / time(N/10) <= {LINEAR_RATIO:g}, or <= {FLOOR_SLACK:g} x the floor's); "
          f"{elapsed:.0f} s")
    for record in failing:
        print(f"NOT LINEAR: {record['name']} (build_json={record['build_json']}): ratio "
              f"{record['ratio']:.1f}, floor (marshal.loads of its result) "
              f"{format_ratio(record['floor_ratio'])}")
    if not healthy:
        print("FAILED: an ordinary call after the hostile bodies gave a wrong result")

    if arguments.out:
        report = {
            "environment": environment(),
            "settings": {"heap": "system" if arguments.system_heap else "kept",
                         "divisor": divisor, "min_sample_ms": arguments.min_sample_ms,
                         "repeats": arguments.repeats, "size_step": SIZE_STEP,
                         "linear_ratio": LINEAR_RATIO, "floor_slack": FLOOR_SLACK},
            "healthy_after": healthy,
            "elapsed_s": elapsed,
            "cases": records,
        }
        pathlib.Path(arguments.out).write_text(json.dumps(report, indent=1), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
