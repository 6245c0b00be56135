"""Peak memory of one call of larkspur.parse against the memory of its result.

    python3.14 bench/memory.py --module-dir build/bench --out build/bench/memory.json \
        [--markdown bench/results.md] [--sizes 100000,1000000,10000000]

Each hostile shape of body (those of tests/python/test_hostile_bodies.py and
the shapes that stress the bounds: an Index at the fill budget, names at the
depth limit, many short names, wide Objects, names of ill-formed UTF-8) is
made at each size and parsed once, with build_json false and true, in a
fresh process of its own. There, after the body is made and the garbage
collector is stopped, the kernel's peak of resident memory is reset
(/proc/self/clear_refs); the call's peak is then the peak resident memory
(VmHWM) less the resident memory just before the call, so it counts every
page the call touched, the interpreter's and the C++ core's alike. The
result's own memory is sys.getsizeof summed over every object of the
returned tuple that the call made (each once; None is not counted). The goal
for every shape:

    peak <= 1.25 x result + len(body) + 8 MiB

A second table runs a pool of 32 threads that each parse the ~1.6 MB table
body of the corpus once (build_json true), and reports the resident memory
the process holds once every thread has finished its call and dropped its
result, with the threads still alive; the same pool that builds the same
objects with marshal.loads is the floor. The goal: at most 1.25 x the floor.

Resident memory moves with what the allocator keeps and with the machine's
other work; a figure is one run, not a median.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import textwrap

MiB = 2**20
SIZES = (100_000, 1_000_000, 10_000_000)
SECTION = "## Peak memory of one call against its result"
THREADS = 32
POOL_RUNS = 5

# name -> (description, Python expression of the body, with `size` bound).
# The expressions are evaluated in the child, so that no body of the parent
# is resident there.
SHAPES: dict[str, tuple[str, str]] = {
    "sparse at the budget": (
        "a[i]=x with i at the fill budget, then padding",
        'at_budget(b"a[", b"]=x&p=" + b"p" * (size - 16))',
    ),
    "deep [] names": (
        "distinct names of 64 steps, n0[][]...[]=x",
        'b"&".join(b"n%d" % i + b"[]" * 63 + b"=x" for i in range(size // 136 + 1))',
    ),
    "deep [b] names": (
        "distinct names of 64 steps, n0[b][b]...[b]=x",
        'b"&".join(b"n%d" % i + b"[b]" * 63 + b"=x" for i in range(size // 200 + 1))',
    ),
    "deep [b] names in pairs": (
        "pairs of names of 64 steps that part at the last, n0[b]...[b][c]=x&n0[b]...[b][d]=x",
        'b"&".join(b"n%d" % (i // 2) + b"[b]" * 62 + (b"[d]=x" if i % 2 else b"[c]=x") '
        'for i in range(size // 200 + 1))',
    ),
    "deep then sparse": (
        "a[0][0]...[i]=x, 64 steps, the last Index at the budget, then padding",
        'at_budget(b"a" + b"[0]" * 62 + b"[", b"]=x&p=" + b"p" * (size - 220), drawn=62)',
    ),
    "distinct short names": (
        "n0&n1&n2...",
        'b"&".join(b"n%d" % i for i in range(size // 7))',
    ),
    "[] appends": (
        "a[]=v0&a[]=v1&... under one name",
        'b"&".join(b"a[]=v%d" % (i % 1000) for i in range(size // 9))',
    ),
    "ill-formed UTF-8 names": (
        "%FF%FEn0=v&%FF%FEn1=v&..., distinct names with replaced bytes",
        'b"&".join(b"%%FF%%FEn%d=v" % i for i in range(size // 15))',
    ),
    "one ill-formed UTF-8 name": (
        "%FF%FE=v&%FF%FE=v&..., one name with replaced bytes, repeated",
        'b"&".join(b"%FF%FE=v" for i in range(size // 9))',
    ),
    "wide Object": (
        "w[k0]=v&w[k1]=v&..., one Object of many keys",
        'b"&".join(b"w[k%d]=v" % i for i in range(size // 12))',
    ),
    "values under one name": (
        "a=x0&a=x1&...",
        'b"&".join(b"a=x%d" % (i % 10) for i in range(size // 5))',
    ),
    "one long value": ("a=vvv...", 'b"a=" + b"v" * (size - 2)'),
    "empty pieces": ("&&&...", 'b"&" * size'),
    "a run of %": ("a=%%%...", 'b"a=" + b"%" * (size - 2)'),
    "a run of [": ("a[[[...=x", 'b"a" + b"[" * (size - 3) + b"=x"'),
}

CHILD = r"""
import gc, sys
sys.path.insert(0, {module_dir!r})
import larkspur

def at_budget(head, tail, drawn=0):
    # head + i + tail, i the largest Index whose Nones fit the fill budget
    # of this very body after `drawn` others.
    for digits in range(1, 21):
        index = 65_536 + len(head) + len(tail) + digits - drawn - 1
        if len(str(index)) == digits:
            return head + str(index).encode() + tail

size = {size}
body = {expression}
build_json = {build_json}

def status(field):
    with open("/proc/self/status") as lines:
        for line in lines:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

def own_bytes(result):
    seen = set()
    pending = [result]
    total = 0
    while pending:
        item = pending.pop()
        if item is None or id(item) in seen:
            continue
        seen.add(id(item))
        total += sys.getsizeof(item)
        if type(item) is dict:
            pending.extend(item.keys())
            pending.extend(item.values())
        elif type(item) in (list, tuple):
            pending.extend(item)
    return total

larkspur.parse(b"a[b]=1", True)  # the module's first call, outside the figure
gc.collect()
gc.disable()
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")
before = status("VmRSS")
try:
    result = larkspur.parse(body, build_json)
    outcome = "result"
except MemoryError as error:
    result = None
    outcome = "MemoryError: " + str(error)
peak = status("VmHWM") - before
held = status("VmRSS") - before
import json
print(json.dumps({{"body": len(body), "peak": peak, "held": held,
                  "result": own_bytes(result) if result is not None else 0,
                  "outcome": outcome}}))
"""

POOL = """
import marshal, random, sys, threading
sys.path.insert(0, {module_dir!r})
sys.path.insert(0, {bench_dir!r})
import corpus, larkspur
body = dict((name, data) for name, _, data in corpus.generate())["table_1m6"]
data = marshal.dumps(larkspur.parse(body, True), 2)
work = {{"parse": lambda: larkspur.parse(body, True), "marshal": lambda: marshal.loads(data)}}[{way!r}]

def resident():
    with open("/proc/self/status") as lines:
        for line in lines:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024

start = threading.Barrier({threads} + 1)
done = threading.Barrier({threads} + 1)
leave = threading.Barrier({threads} + 1)

def run():
    start.wait()
    result = work()
    del result
    done.wait()
    leave.wait()

pool = [threading.Thread(target=run) for _ in range({threads})]
for thread in pool:
    thread.start()
before = resident()
start.wait()
done.wait()
after = resident()
leave.wait()
for thread in pool:
    thread.join()
print(after - before)
"""


def run_child(script: str) -> str:
    completed = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                               timeout=600)
    if completed.returncode != 0:
        raise SystemExit(f"child failed ({completed.returncode}):\n{completed.stderr[-3000:]}")
    return completed.stdout.strip().splitlines()[-1]


def measure_shapes(module_dir: str, sizes: list[int]) -> list[dict]:
    rows = []
    for name, (description, expression) in SHAPES.items():
        for size in sizes:
            for build_json in (False, True):
                script = CHILD.format(module_dir=module_dir, size=size, expression=expression,
                                      build_json=build_json)
                row = json.loads(run_child(script))
                row.update(shape=name, description=description, size=size,
                           build_json=build_json)
                row["goal"] = 1.25 * row["result"] + row["body"] + 8 * MiB
                rows.append(row)
                print(f"{name:26} {size:>9} {build_json!s:5} peak {row['peak'] / MiB:8.1f} MiB "
                      f"result {row['result'] / MiB:8.1f} MiB goal {row['goal'] / MiB:8.1f} MiB "
                      f"{row['outcome']}", flush=True)
    return rows


def measure_pool(module_dir: str) -> dict:
    """The median of POOL_RUNS fresh processes each, taken in turns: what
    a pool holds moves by a tenth between runs with the order in which its
    threads happen to take the allocator's arenas."""
    bench_dir = str(pathlib.Path(__file__).resolve().parent)
    runs: dict[str, list[int]] = {"parse": [], "marshal": []}
    for _ in range(POOL_RUNS):
        for way in runs:
            script = POOL.format(module_dir=module_dir, bench_dir=bench_dir, way=way,
                                 threads=THREADS)
            runs[way].append(int(run_child(script)))
    held = {way: statistics.median(sizes) for way, sizes in runs.items()}
    for way, sizes in runs.items():
        print(f"pool of {THREADS} threads, {way}: +{held[way] / MiB:.1f} MiB "
              f"({min(sizes) / MiB:.1f} to {max(sizes) / MiB:.1f})", flush=True)
    return {"threads": THREADS, "runs": runs, **held}


def mib(size: float) -> str:
    return f"{size / MiB:.1f}"


def section(data: dict) -> list[str]:
    """The markdown section of a run."""
    lines = [
        SECTION,
        "",
        "Written by bench/memory.py: each body parsed once in a fresh process; *peak* is the "
        "peak resident memory of the call beyond what the process held just before it, "
        "*result* the `sys.getsizeof` total of the objects it returned, and the goal "
        "peak ≤ 1.25 × result + len(body) + 8 MiB. One run each, on a shared machine: "
        "resident figures move by a few MiB between runs.",
        "",
        "| shape | body | build_json | peak MiB | result MiB | goal MiB | peak ÷ body | met | outcome |",
        "|---|---:|---|---:|---:|---:|---:|---|---|",
    ]
    for row in data["shapes"]:
        met = "yes" if row["peak"] <= row["goal"] else "**no**"
        lines.append(
            f"| {row['shape']} | {row['body'] / 1e6:.1f} MB | {row['build_json']} | "
            f"{mib(row['peak'])} | {mib(row['result'])} | {mib(row['goal'])} | "
            f"{row['peak'] / row['body']:.1f} | {met} | {row['outcome']} |"
        )
    missed = [row for row in data["shapes"] if row["peak"] > row["goal"]]
    worst = max(data["shapes"], key=lambda row: row["peak"] / row["body"])
    lines += [
        "",
        f"Goal met by {len(data['shapes']) - len(missed)} of {len(data['shapes'])} calls. "
        f"Most memory per byte of body: {worst['shape']} at {worst['body'] / 1e6:.1f} MB "
        f"(build_json {worst['build_json']}), {worst['peak'] / worst['body']:.1f} bytes a byte.",
    ]
    pool = data.get("pool")
    if pool:
        ratio = pool["parse"] / pool["marshal"] if pool["marshal"] > 0 else float("inf")
        lines += [
            "",
            f"### Memory a pool of {pool['threads']} threads holds",
            "",
            f"Each thread parses the ~1.6 MB table body once (build_json True) and drops the "
            f"result; the resident memory the process holds then, with the threads alive, "
            f"beyond what it held before, in fresh processes taken in turns:",
            "",
            f"| pool | held MiB, median of {len(pool['runs']['parse'])} processes | range |",
            "|---|---:|---|",
            f"| larkspur.parse | +{mib(pool['parse'])} | "
            f"{mib(min(pool['runs']['parse']))} to {mib(max(pool['runs']['parse']))} |",
            f"| marshal.loads of the same result (floor) | +{mib(pool['marshal'])} | "
            f"{mib(min(pool['runs']['marshal']))} to {mib(max(pool['runs']['marshal']))} |",
            "",
            f"parse holds {ratio:.2f} times the floor (goal: at most 1.25): "
            + ("met." if ratio <= 1.25 else "**not met**."),
        ]
    return lines


def update_markdown(path: pathlib.Path, lines: list[str]) -> None:
    """Replaces this benchmark's section of `path`, or appends it."""
    text = path.read_text(encoding="utf-8") if path.exists() else ""
    block = "\n".join(lines) + "\n"
    if SECTION in text:
        start = text.index(SECTION)
        following = text.find("\n## ", start + len(SECTION))
        rest = "" if following < 0 else text[following + 1:]
        text = text[:start] + block + ("\n" + rest if rest else "")
    else:
        text = text.rstrip("\n") + "\n\n" + block
    path.write_text(text, encoding="utf-8")


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--module-dir", required=True)
    options.add_argument("--out", required=True)
    options.add_argument("--markdown", help="a results file whose section to write")
    options.add_argument("--sizes", default=",".join(map(str, SIZES)))
    options.add_argument("--shapes", help="comma-separated names of the shapes to run")
    options.add_argument("--no-pool", action="store_true")
    arguments = options.parse_args()
    if not os.path.exists("/proc/self/clear_refs"):
        raise SystemExit("bench/memory.py reads the peak resident memory of Linux")
    module_dir = str(pathlib.Path(arguments.module_dir).resolve())
    if arguments.shapes:
        wanted = arguments.shapes.split(",")
        for name in list(SHAPES):
            if name not in wanted:
                del SHAPES[name]
    data = {"shapes": measure_shapes(module_dir, [int(s) for s in arguments.sizes.split(",")])}
    if not arguments.no_pool:
        data["pool"] = measure_pool(module_dir)
    pathlib.Path(arguments.out).write_text(json.dumps(data, indent=1), encoding="utf-8")
    if arguments.markdown:
        update_markdown(pathlib.Path(arguments.markdown), section(data))


if __name__ == "__main__":
    main()
