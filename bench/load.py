"""End-to-end load: requests per second of Django and Flask under gunicorn
(sync workers) and Starlette under uvicorn, on 127.0.0.1, driven by wrk.

Each framework serves the applications of tests/python/apps four ways:
"own" (the framework's own form parser), "ours" (the larkspur_web
integration as a user installs it), "glue" (a few lines adopting
larkspur.parse(body, False) by hand) and "null" (the body read and not
parsed: the most any parser could give). Every request POSTs one corpus
body and the application answers its number of names. The server and wrk
run on separate sets of cores (taskset); the four servers of a framework
run side by side and are measured in turns, round after round, so that a
drifting machine slows them alike. Server CPU per request is the CPU time
of the server's processes over the requests wrk counted.

    python3.14 bench/load.py --module-dir build/bench --corpus build/bench/corpus \\
        --out build/bench/load.json --markdown bench/results.md --chart bench/load_chart.png

The markdown section between the load markers of --markdown is replaced (or
appended). Goals: ours ÷ own at least the figures of GOALS, and ours at
least 0.9 × glue on every body."""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))

FRAMEWORKS = {
    "django": ("Django", "gunicorn", "django_app:application"),
    "flask": ("Flask", "gunicorn", "flask_app:app"),
    "starlette": ("Starlette", "uvicorn", "starlette_app:app"),
}
APPS = ("own", "ours", "glue", "null")
BODIES = ("login", "checkout", "table_75k", "textarea_1m")
# ours ÷ own, at least: what a few lines of glue reached when this was asked.
GOALS = {
    "login": {"django": 1.1, "flask": 1.05, "starlette": 1.3},
    "checkout": {"django": 2.0, "flask": 2.0, "starlette": 4.0},
    "table_75k": {"django": 10.0, "flask": 7.0, "starlette": 20.0},
}
GLUE_SHARE = 0.9
BEGIN, END = "<!-- load benchmark: begin -->", "<!-- load benchmark: end -->"

WRK_SCRIPT = """
local file = io.open(os.getenv("LOAD_BODY"), "rb")
wrk.method = "POST"
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
"""


def session_cpu_seconds(session):
    """User and system CPU seconds of every live process of a session."""
    ticks = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        # After the command: state, ppid, pgrp, session, ... utime (12), stime (13).
        if int(fields[3]) == session:
            ticks += int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def run_wrk(url, body_path, options, script_path, seconds):
    command = ["taskset", "-c", options.client_cpus, "wrk", "-t", str(options.threads),
               "-c", str(options.connections), "-d", f"{seconds}s", "--latency", "-s", str(script_path), url]
    result = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60,
                            env={**os.environ, "LOAD_BODY": str(body_path)}, check=True)
    out = result.stdout
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    if errors or socket_errors:
        raise RuntimeError(f"wrk saw failed requests against {url}:\n{out}")
    return requests, float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))


def measure(options):
    from servers import serving

    corpus = pathlib.Path(options.corpus)
    results = {"options": {key: value for key, value in vars(options).items()}, "runs": [],
               "load_average": {"start": os.getloadavg()}}
    with tempfile.TemporaryDirectory() as scratch:
        script = pathlib.Path(scratch) / "post.lua"
        script.write_text(WRK_SCRIPT)
        for framework in options.frameworks:
            label, server, target = FRAMEWORKS[framework]
            log = pathlib.Path(scratch) / f"{framework}.log"
            servers = []
            try:
                for app in APPS:
                    context = serving(server, target, app, log, workers=options.workers,
                                      prefix=("taskset", "-c", options.server_cpus))
                    url, process = context.__enter__()
                    servers.append((app, url, process, context))
                for body in options.bodies:
                    path = corpus / f"{body}.form"
                    for app, url, _, _ in servers:
                        run_wrk(url + "/", path, options, script, options.warmup)
                    for round_ in range(options.runs):
                        for app, url, process, _ in servers:
                            before = session_cpu_seconds(process.pid)
                            started = time.monotonic()
                            requests, rate = run_wrk(url + "/", path, options, script, options.duration)
                            elapsed = time.monotonic() - started
                            cpu = session_cpu_seconds(process.pid) - before
                            results["runs"].append({
                                "framework": framework, "app": app, "body": body, "round": round_,
                                "requests": requests, "rps": rate, "seconds": elapsed,
                                "cpu_us_per_request": cpu / requests * 1e6,
                            })
                            print(f"{label:9} {body:11} {app:4} round {round_}: {rate:9.0f} req/s "
                                  f"{cpu / requests * 1e6:8.0f} µs CPU/request", flush=True)
            finally:
                for _, _, _, context in reversed(servers):
                    context.__exit__(None, None, None)
    results["load_average"]["end"] = os.getloadavg()
    return results


def medians(results):
    table = {}
    for run in results["runs"]:
        table.setdefault((run["framework"], run["body"], run["app"]), []).append(run)
    summary = {}
    for key, runs in table.items():
        rates = [run["rps"] for run in runs]
        median = statistics.median(rates)
        summary[key] = {
            "rps": median,
            "spread": (max(rates) - min(rates)) / median if median else 0.0,
            "cpu": statistics.median(run["cpu_us_per_request"] for run in runs),
        }
    return summary


def markdown(results):
    summary = medians(results)
    options = results["options"]
    frameworks = [f for f in FRAMEWORKS if any(key[0] == f for key in summary)]
    bodies = [b for b in BODIES if any(key[1] == b for key in summary)]
    lines = [BEGIN, "## End-to-end load (wrk against gunicorn and uvicorn)", ""]
    lines.append(
        f"`bench/load.py`: wrk with {options['threads']} threads and {options['connections']} connections "
        f"(cores {options['client_cpus']}) against {options['workers']} server workers (cores "
        f"{options['server_cpus']}): gunicorn sync workers for Django and Flask, uvicorn for Starlette; "
        f"medians of {options['runs']} runs of {options['duration']} s, taken in turns. \"own\" is the "
        "framework's own parser, \"ours\" the larkspur_web integration as installed (Django's "
        "middleware, Flask's request class, Starlette's read_form), \"glue\" a few hand-written lines "
        "around `parse(body, False)`, \"null\" an application that reads the body and parses nothing. "
        "Requests per second, and in brackets ours ÷ own; ÷ null; ÷ glue:")
    lines += ["", "| body | " + " | ".join(FRAMEWORKS[f][0] + ": own → ours (× own; × null; × glue)"
                                         for f in frameworks) + " |",
              "|---|" + "---|" * len(frameworks)]
    for body in bodies:
        cells = []
        for framework in frameworks:
            own, ours, glue, null = (summary[(framework, body, app)]["rps"] for app in APPS)
            cells.append(f"{own:,.0f} → {ours:,.0f} ({ours / own:.2f}; {ours / null:.2f}; {ours / glue:.2f})")
        lines.append(f"| {body} | " + " | ".join(cells) + " |")
    lines += ["", "Every run: requests per second, the spread of the runs ((max − min) ÷ median) and the "
              "server's CPU per request:", "",
              "| framework | body | " + " | ".join(APPS) + " |", "|---|---|" + "---|" * len(APPS)]
    for framework in frameworks:
        for body in bodies:
            cells = []
            for app in APPS:
                entry = summary[(framework, body, app)]
                cells.append(f"{entry['rps']:,.0f} ±{entry['spread'] * 100:.0f}%, {entry['cpu']:,.0f} µs")
            lines.append(f"| {FRAMEWORKS[framework][0]} | {body} | " + " | ".join(cells) + " |")
    lines += ["", "Goals: ours ÷ own at least the figure given, and ours at least "
              f"{GLUE_SHARE} × glue on every body; null ÷ own is the most any parser could reach:", "",
              "| framework | body | ours ÷ own | goal | null ÷ own | ours ÷ glue | met |",
              "|---|---|---|---|---|---|---|"]
    for framework in frameworks:
        for body in bodies:
            own, ours, glue, null = (summary[(framework, body, app)]["rps"] for app in APPS)
            goal = GOALS.get(body, {}).get(framework)
            met = (goal is None or ours / own >= goal) and ours / glue >= GLUE_SHARE
            lines.append(f"| {FRAMEWORKS[framework][0]} | {body} | {ours / own:.2f} | "
                         f"{'—' if goal is None else f'≥ {goal:g}'} | {null / own:.2f} | {ours / glue:.2f} | "
                         f"{'yes' if met else '**no**'} |")
    start, end = results["load_average"]["start"], results["load_average"]["end"]
    lines += ["", f"The machine is shared: its load average was {start[0]:.1f} at the start and {end[0]:.1f} "
              "at the end of the run.", END]
    return "\n".join(lines) + "\n"


def write_markdown(path, section):
    path = pathlib.Path(path)
    text = path.read_text() if path.exists() else ""
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        text = head + section.rstrip("\n") + rest.split(END, 1)[1]
    else:
        text = text.rstrip("\n") + "\n\n" + section
    path.write_text(text)


def chart(results, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    summary = medians(results)
    frameworks = [f for f in FRAMEWORKS if any(key[0] == f for key in summary)]
    bodies = [b for b in BODIES if any(key[1] == b for key in summary)]
    figure, axes = plt.subplots(1, len(frameworks), figsize=(4 * len(frameworks), 3.6), sharey=True)
    if len(frameworks) == 1:
        axes = [axes]
    width = 0.27
    for axis, framework in zip(axes, frameworks):
        for index, (app, colour) in enumerate((("own", "#999999"), ("glue", "#8fb3d9"), ("ours", "#2a6fb0"))):
            shares = [summary[(framework, body, app)]["rps"] / summary[(framework, body, "null")]["rps"]
                      for body in bodies]
            axis.bar([i + (index - 1) * width for i in range(len(bodies))], shares, width, label=app,
                     color=colour)
        axis.axhline(1.0, color="black", linewidth=0.8, linestyle="--")
        axis.set_xticks(range(len(bodies)), bodies, rotation=20)
        axis.set_title(FRAMEWORKS[framework][0])
    axes[0].set_ylabel("requests/s ÷ null application's")
    axes[-1].legend(loc="upper right", fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module-dir", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--out")
    parser.add_argument("--markdown")
    parser.add_argument("--chart")
    parser.add_argument("--from-json", help="report an earlier run's JSON instead of measuring")
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--connections", type=int, default=16)
    cpus = sorted(os.sched_getaffinity(0))
    parser.add_argument("--server-cpus", default=",".join(map(str, cpus[-8:-4])))
    parser.add_argument("--client-cpus", default=",".join(map(str, cpus[-4:])))
    parser.add_argument("--frameworks", nargs="+", default=list(FRAMEWORKS), choices=list(FRAMEWORKS))
    parser.add_argument("--bodies", nargs="+", default=list(BODIES), choices=list(BODIES))
    options = parser.parse_args()
    # Stopped by a signal, the run still stops its servers on the way out
    # (a run in the background ignores SIGINT unless told otherwise).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    sys.path.insert(0, str(pathlib.Path(options.module_dir).resolve()))
    if options.from_json:
        results = json.loads(pathlib.Path(options.from_json).read_text())
    else:
        results = measure(options)
        if options.out:
            pathlib.Path(options.out).write_text(json.dumps(results, indent=1))
    if options.markdown:
        write_markdown(options.markdown, markdown(results))
    if options.chart:
        chart(results, options.chart)
    print(markdown(results))


if __name__ == "__main__":
    main()
