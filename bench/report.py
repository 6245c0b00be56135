"""Writes bench/results.md and bench/chart.png from the two benchmark runs.

    python3.14 bench/report.py --python build/bench/python.json \
        --core build/bench/core.json --markdown bench/results.md --chart bench/chart.png \
        [--scaling build/bench/scaling.json]

The Python run is run_python.py's JSON, the core run Google Benchmark's JSON
output of larkspur_core_bench (medians of repetitions where there are any),
the optional scaling run bench/scaling.py's JSON, the optional instruction
counts bench/instructions.py's JSON.
"""

from __future__ import annotations

import argparse
import json
import pathlib

# The core's targets: bytes per second on the table bodies, and the factor
# by which decoding and grouping must beat ada's url_search_params.
TABLE_BODIES = ("table_75k", "table_1m6")
CORE_TARGET_BYTES_PER_SECOND = 1e9
ADA_TARGET_FACTOR = 2.0
# parse(body, False) against the floor of `grouped`: on the login form, where
# the call itself weighs most, and on every body from 1 kB up; parse(body,
# True) against the floors of both.
LOGIN_BODY = "login"
GROUPED_TARGET = 1.25
LOGIN_GROUPED_TARGET = 1.6
NESTED_TARGET = 1.3
# The memory a call needs beyond its result, for a body with nothing to
# decode whose names repeat: at most the body's length plus this. A body of
# distinct names needs a record of every name, whatever its length.
MEMORY_SLACK_BYTES = 64 * 1024
# Bodies whose text the interpreter's own part of the call makes dearer than
# the floor (PyUnicode_FromStringAndSize counts the code points of non-ASCII
# text before decoding it, marshal.loads does not): parse(body, False) is
# judged against that part, the "rest × floor" of the instruction split,
# times the target.
REST_JUDGED_BODIES = ("textarea_1m",)

CORE_BENCHMARKS = [
    ("decode_group", "decode + group (group_pairs)"),
    ("nested_tree", "key paths + placement + normalise"),
    ("ada_search_params", "ada::url_search_params"),
]


def format_time(nanoseconds: float) -> str:
    if nanoseconds < 1e3:
        return f"{nanoseconds:.0f} ns"
    if nanoseconds < 1e6:
        return f"{nanoseconds / 1e3:.3g} µs" if nanoseconds < 1e5 else f"{nanoseconds / 1e3:.0f} µs"
    if nanoseconds < 1e9:
        return f"{nanoseconds / 1e6:.3g} ms" if nanoseconds < 1e8 else f"{nanoseconds / 1e6:.0f} ms"
    return f"{nanoseconds / 1e9:.3g} s"


def format_size(size: int) -> str:
    if size < 1000:
        return f"{size} B"
    if size < 1_000_000:
        return f"{size / 1e3:.1f} kB"
    return f"{size / 1e6:.2f} MB"


def median_ns(body: dict, key: str) -> float:
    if key == "floor_both":
        return median_ns(body, "floor_grouped") + median_ns(body, "floor_nested")
    return body["results"][key]["median_ns"]


def floor_ratios(body: dict) -> tuple[float, float]:
    """parse(body, False) and parse(body, True) to their floors: the ratios
    taken in turns where the run has them, else those of the medians."""
    if "paired" in body:
        return body["paired"]["grouped"], body["paired"]["nested"]
    return (median_ns(body, "parse_grouped") / median_ns(body, "floor_grouped"),
            median_ns(body, "parse_nested") / median_ns(body, "floor_both"))


def load_core(path: pathlib.Path) -> dict[tuple[str, str], dict]:
    """(benchmark, body) -> the run to report: the median aggregate, or the
    single run when the benchmark was not repeated."""
    runs: dict[tuple[str, str], dict] = {}
    for entry in json.loads(path.read_text(encoding="utf-8"))["benchmarks"]:
        benchmark, body = entry["run_name"].split("/", 1)
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") != "median":
                continue
        elif (benchmark, body) in runs:
            continue
        runs[(benchmark, body)] = entry
    return runs


def python_tables(run: dict, rest_ratios: dict[str, float]) -> list[str]:
    contenders = run["contenders"]
    labels = {c["key"]: c["label"] for c in contenders}
    lines = [
        "## Python: time per call",
        "",
        "Headline: larkspur against the floor, `marshal.loads` of the same objects "
        "(`marshal.dumps(obj, 2)`, loads timed alone). For parse(body, True) the floor is "
        "the sum of the floors of `grouped` and `nested`. The times are medians of samples "
        "taken in rounds across all contenders; each × floor is the median of the ratios of "
        "turns of a few calls of parse and of the floors, one right after the other, which a "
        "drifting machine slows alike (bench/run_python.py, paired_ratios).",
        "",
        "| body | size | fields | parse(body, False) | floor(grouped) | × floor "
        "| parse(body, True) | floor(grouped) + floor(nested) | × floor |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for body in run["bodies"]:
        grouped = median_ns(body, "parse_grouped")
        nested = median_ns(body, "parse_nested")
        floor_grouped = median_ns(body, "floor_grouped")
        floor_both = median_ns(body, "floor_both")
        grouped_ratio, nested_ratio = floor_ratios(body)
        lines.append(
            f"| {body['name']} | {format_size(body['bytes'])} | {body['fields']:,} "
            f"| {format_time(grouped)} | {format_time(floor_grouped)} "
            f"| {grouped_ratio:.2f} | {format_time(nested)} "
            f"| {format_time(floor_both)} | {nested_ratio:.2f} |")

    lines += [""] + python_targets(run, rest_ratios)
    lines += [
        "",
        "Every contender on every body: the time per call (median), and in brackets "
        "its ratio to its baseline: for parse, to the floor as above; for a peer, to the "
        "larkspur call that does the same job (parse(body, False) for the flat parsers, "
        "parse(body, True) for the pure-Python nesting), so ×8 means larkspur is 8 times "
        "faster.",
        "",
    ]
    header = "| body | " + " | ".join(labels[c["key"]] for c in contenders) + " |"
    lines += [header, "|---|" + "---:|" * len(contenders)]
    for body in run["bodies"]:
        cells = []
        for contender in contenders:
            time = median_ns(body, contender["key"])
            cell = format_time(time)
            if contender["key"] in ("parse_grouped", "parse_nested"):
                ratio = floor_ratios(body)[contender["key"] == "parse_nested"]
                cell += f" (×{ratio:.2f})"
            elif contender["baseline"]:
                cell += f" (×{time / median_ns(body, contender['baseline']):.2f})"
            cells.append(cell)
        lines.append(f"| {body['name']} | " + " | ".join(cells) + " |")

    lines += ["", "Statements timed, each in a timeit loop over the body in `body`:", ""]
    for contender in contenders:
        lines.append(f"- {contender['label']}: `{contender['statement']}`")
    lines += [
        "",
        "`adopt(body)` is `d = QueryDict(mutable=True); dict.update(d, parse(body, False)[0])`; "
        "`werkzeug_form(body)` runs `FormDataParser().parse(BytesIO(body), "
        "'application/x-www-form-urlencoded', len(body))`, which calls `parse_qsl` and builds "
        "a `MultiDict`; `multipart_parse(body)` runs python-multipart's `QuerystringParser` "
        "with field callbacks where that package is installed, and otherwise, as here when "
        "the label says parse_form_data, the `multipart` module's `parse_form_data` on a "
        "WSGI environ (its urlencoded path splits on `&`, partitions on `=` and applies "
        "`unquote_plus`); `nest_body` is bench/pure_nesting.py over `parse_qsl`.",
        "",
        "### Memory the interpreter takes per call",
        "",
        "Minor page faults per call, counted in this process after the timings (pages that "
        "the call touched fresh, because the memory the interpreter's allocator already held "
        "did not hold its objects), and the bytes its result holds (tracemalloc). For "
        "parse(body, True) the floor is the sum of the two floors, each made and released "
        "alone, while the call holds both dicts at once. The lists of `grouped` are made "
        "empty and appended to, so a list of one value has room for four where the floor's "
        "has room for one.",
        "",
    ] + memory_lines(run) + [
        "",
        "### Same results?",
        "",
    ]
    differing = [
        f"- {body['name']}, {labels[key]}: {outcome}"
        for body in run["bodies"]
        for key, outcome in body["checks"].items()
        if outcome != "equal"
    ]
    if differing:
        lines += ["Where a peer's result is not larkspur's, key order included:", ""] + differing
    else:
        lines.append("Every peer's result equals larkspur's (`grouped`, or `nested` for the "
                     "pure-Python nesting) on every body, key order included.")
    return lines


def memory_lines(run: dict) -> list[str]:
    lines = [
        "| body | parse(body, False): faults | result | floor(grouped): faults | result "
        "| parse(body, True): faults | result | floors: faults | result |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for body in run["bodies"]:
        memory = body.get("memory")
        if not memory:
            continue
        floors = {key: memory["floor_grouped"][key] + memory["floor_nested"][key]
                  for key in ("faults", "result_bytes")}
        cells = []
        for measured in (memory["parse_grouped"], memory["floor_grouped"],
                         memory["parse_nested"], floors):
            cells += [f"{measured['faults']:,.0f}", format_size(int(measured["result_bytes"]))]
        lines.append(f"| {body['name']} | " + " | ".join(cells) + " |")
    return lines


def target_lines(heading: str, ratios: list[tuple[str, int, float, float]],
                 rest_ratios: dict[str, float]) -> list[str]:
    """One line per target of the Python calls, met or not, with the bodies
    that miss it, from (body, size, parse(False) ratio, parse(True) ratio);
    `rest_ratios` holds rest × floor of parse(body, False) by body, from the
    instruction split."""
    grouped_misses, nested_misses, checked = [], [], 0
    login_line = None
    rest_lines = []
    for name, size, grouped, nested in ratios:
        if nested > NESTED_TARGET:
            nested_misses.append(f"{name} ({nested:.2f})")
        if name == LOGIN_BODY:
            met = "met" if grouped <= LOGIN_GROUPED_TARGET else "not met"
            login_line = (f"- parse(body, False) ≤ {LOGIN_GROUPED_TARGET:g} × floor on the login "
                          f"form: {grouped:.2f}, {met}.")
        elif name in REST_JUDGED_BODIES:
            rest = rest_ratios.get(name)
            if rest is None:
                rest_lines.append(f"- {name}, judged against the interpreter's own part of the "
                                  "call: not judged here, without the instruction split.")
            else:
                bound = GROUPED_TARGET * rest
                met = "met" if grouped <= bound else "not met"
                rest_lines.append(
                    f"- {name}, judged against the interpreter's own part of the call: "
                    f"parse(body, False) ≤ {GROUPED_TARGET:g} × rest (rest × floor {rest:.2f}, "
                    f"so ≤ {bound:.2f} × floor): {grouped:.2f}, {met}.")
        elif size >= 1000:
            checked += 1
            if grouped > GROUPED_TARGET:
                grouped_misses.append(f"{name} ({grouped:.2f})")

    def verdict(misses: list[str], total: int) -> str:
        return "met." if not misses else (
            f"not met on {len(misses)} of {total}: {', '.join(misses)}.")

    lines = [heading, ""]
    if login_line:
        lines.append(login_line)
    judged_apart = [name for name, *_ in ratios if name in REST_JUDGED_BODIES]
    apart = f" but {', '.join(judged_apart)}" if judged_apart else ""
    lines.append(f"- parse(body, False) ≤ {GROUPED_TARGET:g} × floor on every body from 1 kB "
                 f"up{apart}: " + verdict(grouped_misses, checked))
    lines += rest_lines
    lines.append(f"- parse(body, True) ≤ {NESTED_TARGET:g} × floor on every body: "
                 + verdict(nested_misses, len(ratios)))
    return lines


def python_targets(run: dict, rest_ratios: dict[str, float]) -> list[str]:
    """The targets read from the times of the Python run."""
    return target_lines("Targets of the Python calls:", [
        (body["name"], body["bytes"], *floor_ratios(body)) for body in run["bodies"]],
        rest_ratios)


def rest_ratios_of(path: pathlib.Path | None) -> dict[str, float]:
    """rest × floor of parse(body, False) per body, from the instruction run."""
    if path is None:
        return {}
    run = json.loads(path.read_text(encoding="utf-8"))
    return {body["name"]: (body["instructions"]["grouped"] - body["own_instructions"]["grouped"])
            / body["instructions"]["floor_grouped"]
            for body in run["bodies"] if "own_instructions" in body}


def format_count(count: float) -> str:
    return f"{count / 1e3:,.1f} k" if count < 1e6 else f"{count / 1e6:,.2f} M"


def instruction_section(path: pathlib.Path) -> list[str]:
    """The Python calls and their floors in instructions per call, with the
    targets of the Python calls read from these counts."""
    run = json.loads(path.read_text(encoding="utf-8"))
    lines = [
        "## Python: instructions per call",
        "",
        "The same calls counted by callgrind (bench/instructions.py): instructions per call, "
        "deallocation of the result included, with the string hash seed fixed. Counts do not "
        "move with the machine's load, so these ratios are the steady view of the targets; "
        "they leave out what instructions do not show (cache misses, mispredicted branches, "
        "page faults).",
        "",
        "| body | parse(body, False) | floor(grouped) | × floor | parse(body, True) "
        "| floor(grouped) + floor(nested) | × floor |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    ratios = []
    for body in run["bodies"]:
        counts = body["instructions"]
        floors = counts["floor_grouped"] + counts["floor_nested"]
        grouped = counts["grouped"] / counts["floor_grouped"]
        nested = counts["nested"] / floors
        lines.append(f"| {body['name']} | {format_count(counts['grouped'])} "
                     f"| {format_count(counts['floor_grouped'])} | {grouped:.2f} "
                     f"| {format_count(counts['nested'])} | {format_count(floors)} "
                     f"| {nested:.2f} |")
        ratios.append((body["name"], body["bytes"], grouped, nested))
    return (lines + [""] + target_lines("Targets of the Python calls, by instructions:", ratios,
                                        rest_ratios_of(path))
            + split_table(run))


def split_table(run: dict) -> list[str]:
    """The instructions of each call of parse split into larkspur's own and
    the rest, and what each target leaves for larkspur's own; nothing where
    the run has no split."""
    if not all("own_instructions" in body for body in run["bodies"]):
        return []
    lines = [
        "",
        "Where the instructions of a call go: larkspur's own functions, and the rest, which is "
        "the interpreter making and releasing the objects of the result (and the C library "
        "under both). The rest comes from the interpreter calls that make the result, the same "
        "whatever the parser does, so rest × floor is as low as the call's ratio can go. The "
        "last column of each call is what its target leaves for larkspur's own instructions, as "
        "a share of those it runs now: below 1, they would have to shrink to that share; none, "
        "the rest alone misses the target. Valgrind's processor has no AVX-512, so larkspur's own "
        "counts are those of its AVX2 way.",
        "",
        "| body | parse(body, False): own | rest | rest × floor | own within target "
        "| parse(body, True): own | rest | rest × floor | own within target |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]

    def within(target: float, floor: float, rest: float, own: float) -> str:
        room = target * floor - rest
        return "none" if room <= 0 else f"{room / own:.2f}"

    for body in run["bodies"]:
        counts, own = body["instructions"], body["own_instructions"]
        floors = {"grouped": counts["floor_grouped"],
                  "nested": counts["floor_grouped"] + counts["floor_nested"]}
        targets = {"grouped": LOGIN_GROUPED_TARGET if body["name"] == LOGIN_BODY
                   else GROUPED_TARGET, "nested": NESTED_TARGET}
        cells = []
        for mode in ("grouped", "nested"):
            rest = counts[mode] - own[mode]
            cells += [format_count(own[mode]), format_count(rest), f"{rest / floors[mode]:.2f}",
                      within(targets[mode], floors[mode], rest, own[mode])]
        lines.append(f"| {body['name']} | " + " | ".join(cells) + " |")
    return lines


def memory_table(runs: dict[tuple[str, str], dict]) -> tuple[list[str], list[str]]:
    """Peak heap bytes of the core per call, which is what a call needs beyond
    its result, for every body of the core run."""
    lines = [
        "## Memory a call needs beyond its result",
        "",
        "The most heap bytes the core holds at once during one call (counted by the "
        "benchmark's own operator new and delete, as the allocator sizes the blocks): for "
        "parse(body, False) the GroupedMap, for parse(body, True) the map and the tree "
        "together. Every Python object a call makes is part of its result. A body with "
        "nothing to decode (no '%', '+' or non-ASCII byte: the plain_ bodies, and any of the "
        "corpus that has none) keeps every text a view of the body; the target is judged on "
        "those whose names repeat (fewer distinct names than fields): a record of 24 bytes per "
        "distinct name is part of the design, so a body of many short distinct names needs "
        "more than its own length, whatever the parser.",
        "",
        "| body | size | fields | peak, grouped | × body | peak, grouped + nested | × body |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    plain_misses, plain_total, distinct = [], 0, []
    for (benchmark, body), entry in runs.items():
        if benchmark != "decode_group" or "peak_grouped_bytes" not in entry:
            continue
        size = entry["body_bytes"]
        grouped, nested = entry["peak_grouped_bytes"], entry["peak_nested_bytes"]
        lines.append(f"| {body} | {format_size(int(size))} | {entry['fields']:,.0f} "
                     f"| {format_size(int(grouped))} | {grouped / size:.2f} "
                     f"| {format_size(int(nested))} | {nested / size:.2f} |")
        if entry.get("nothing_to_decode", 1 if body.startswith("plain_") else 0):
            if entry.get("names", 0) >= entry["fields"]:
                distinct.append(f"{body} ({grouped / size:.2f} × body)")
                continue
            plain_total += 1
            if grouped > size + MEMORY_SLACK_BYTES:
                plain_misses.append(f"{body} ({grouped / size:.2f} × body)")
    target = (f"- peak memory beyond the result ≤ body + {MEMORY_SLACK_BYTES // 1024} KiB for "
              f"bodies with nothing to decode whose names repeat: "
              + (f"met on {plain_total} of {plain_total}." if not plain_misses else
                 f"not met on {len(plain_misses)} of {plain_total}: {', '.join(plain_misses)}.")
              + (f" Not judged, every name distinct: {', '.join(distinct)}." if distinct else ""))
    return lines, [target]


def core_tables(runs: dict[tuple[str, str], dict], bodies: list[str]) -> tuple[list[str], list[str]]:
    lines = [
        "## C++ core (Google Benchmark)",
        "",
        "MB/s is 10^6 bytes of body per second; ns/field is the time per name=value piece; "
        "faults is the number of minor page faults per call (memory that the allocator gave "
        "back to the system and the next call touches again). Decode + group makes and "
        "releases a GroupedMap per iteration; the nested build runs over a map made once. "
        "ada parses the same body into its pairs and the entries are walked.",
        "",
        "| body | " + " | ".join(f"{label} MB/s | ns/field | faults" for _, label in CORE_BENCHMARKS)
        + " | decode + group ÷ ada |",
        "|---|" + "---:|---:|---:|" * len(CORE_BENCHMARKS) + "---:|",
    ]
    verdicts = []
    for body in bodies:
        cells = []
        for benchmark, _ in CORE_BENCHMARKS:
            entry = runs.get((benchmark, body))
            if entry is None:
                cells += ["–", "–", "–"]
                continue
            cells += [f"{entry['bytes_per_second'] / 1e6:,.0f}",
                      f"{entry['time_per_field'] * 1e9:,.1f}",
                      f"{entry.get('faults_per_call', 0):,.0f}"]
        core, ada = runs.get(("decode_group", body)), runs.get(("ada_search_params", body))
        factor = core["bytes_per_second"] / ada["bytes_per_second"] if core and ada else None
        cells.append(f"{factor:.2f}" if factor else "–")
        lines.append(f"| {body} | " + " | ".join(cells) + " |")
        if factor is not None:
            verdicts.append((body, factor, core["bytes_per_second"]))

    target_lines = ["## Targets", ""]
    for body in TABLE_BODIES:
        entry = runs.get(("decode_group", body))
        if entry:
            speed = entry["bytes_per_second"]
            met = "met" if speed >= CORE_TARGET_BYTES_PER_SECOND else "not met"
            target_lines.append(f"- decode + group ≥ 1 GB/s on {body}: {speed / 1e9:.3f} GB/s, {met}.")
    slow = [f"{body} ({factor:.2f}×)" for body, factor, _ in verdicts if factor < ADA_TARGET_FACTOR]
    if verdicts:
        if slow:
            target_lines.append(f"- decode + group ≥ 2× ada on every body: not met on "
                                f"{len(slow)} of {len(verdicts)} bodies: {', '.join(slow)}.")
        else:
            target_lines.append("- decode + group ≥ 2× ada on every body: met.")
    return lines, target_lines


def scaling_section(path: pathlib.Path) -> list[str]:
    """The section of bench/scaling.py's run: each hostile body at two sizes."""
    scaling = json.loads(path.read_text(encoding="utf-8"))
    settings = scaling["settings"]
    threshold = settings["linear_ratio"]
    lines = [
        "## Hostile bodies: time against size",
        "",
        f"Written by bench/scaling.py: each body made to hurt, parsed at a large size and at "
        f"1/{settings['size_step']} of it; the ratio is time(large) / time(small), about "
        f"{settings['size_step']} for a call linear in its body and about "
        f"{settings['size_step'] ** 2} for a quadratic one. A case is linear at a ratio of at "
        f"most {threshold:g}: caches that the large body overflows, memory it takes fresh from "
        "the system and fixed costs that weigh on the small body alone move a linear ratio "
        f"away from 10 in both directions; above {threshold:g}, a case whose ratio is at most "
        f"{settings.get('floor_slack', 1.25):g} × its floor's is linear as the floor. The floor is the same ratio for `marshal.loads` "
        "of the call's own result (– where there is none, or marshal refuses its depth): "
        "what making the same objects costs the interpreter on this machine. Medians of "
        f"{settings['repeats']} samples of at least {settings['min_sample_ms']:g} ms, garbage "
        "collector off; "
        + ("glibc's heap kept (no mapped blocks, no trimming), so that a freed block does "
           "not cost page faults again on the next call; "
           if settings.get("heap") == "kept" else "glibc's heap as configured; ")
        + "page faults are minor faults per call"
        + (f"; sizes divided by {settings['divisor']}." if settings["divisor"] != 1 else "."),
        "",
        "| kind | build_json | large N | size (small → large) | time (small → large) | ratio "
        "| floor | page faults | outcome | verdict |",
        "|---|---|---:|---:|---:|---:|---:|---:|---|---|",
    ]
    cases = scaling["cases"]
    for case in cases:
        outcomes = {case["small_outcome"], case["large_outcome"]}
        outcome = case["large_outcome"] if len(outcomes) == 1 else (
            f"{case['small_outcome']} → {case['large_outcome']}")
        floor = "–" if case["floor_ratio"] is None else f"{case['floor_ratio']:.1f}"
        verdict = (case["verdict"] if case["verdict"].startswith("linear")
                   else f"**{case['verdict']}**")
        lines.append(
            f"| {case['name'].replace('|', '&#124;')} | {case['build_json']} "
            f"| {case['large_count']:,} {case['unit']} "
            f"| {format_size(case['small_bytes'])} → {format_size(case['large_bytes'])} "
            f"| {format_time(case['small_median_ns'])} → {format_time(case['large_median_ns'])} "
            f"| {case['ratio']:.1f} | {floor} "
            f"| {case['small_faults_per_call']:,.0f} → {case['large_faults_per_call']:,.0f} "
            f"| {outcome} | {verdict} |")
    linear = sum(1 for case in cases if case["verdict"].startswith("linear"))
    lines += ["", f"{linear} of {len(cases)} cases linear (ratio ≤ {threshold:g}, or as the floor)"
              + ("." if linear == len(cases) else
                 ": not linear " + ", ".join(f"{case['name']} (build_json {case['build_json']})"
                                             for case in cases if not case["verdict"].startswith("linear"))
                 + ".")]
    if not scaling.get("healthy_after", True):
        lines.append("An ordinary call after the hostile bodies gave a wrong result.")
    return lines


def draw_chart(run: dict, path: pathlib.Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    contenders = run["contenders"]
    bodies = run["bodies"]
    colours = {
        "parse_grouped": "#1b5e20", "parse_nested": "#66bb6a",
        "floor_grouped": "#616161", "floor_nested": "#bdbdbd",
        "parse_qs": "#1565c0", "django_querydict": "#6a1b9a", "django_adopt": "#ce93d8",
        "werkzeug": "#ef6c00", "multipart": "#c62828", "pure_nesting": "#00838f",
    }
    figure, axes = plt.subplots(figsize=(17, 8))
    width = 0.8 / len(contenders)
    for position, contender in enumerate(contenders):
        times = [median_ns(body, contender["key"]) / 1e3 for body in bodies]
        offsets = [index - 0.4 + width * (position + 0.5) for index in range(len(bodies))]
        axes.bar(offsets, times, width, label=contender["label"],
                 color=colours.get(contender["key"]))
    axes.set_yscale("log")
    axes.set_ylabel("time per call (µs, log scale)")
    axes.set_xticks(range(len(bodies)))
    axes.set_xticklabels([f"{body['name']}\n{format_size(body['bytes'])}" for body in bodies])
    axes.grid(axis="y", which="both", alpha=0.3)
    axes.set_axisbelow(True)
    axes.legend(ncol=5, fontsize=9, loc="upper center", bbox_to_anchor=(0.5, -0.1))
    axes.set_title(f"larkspur.parse and peers, CPython {run['environment']['python']}")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--python", required=True)
    options.add_argument("--core", required=True)
    options.add_argument("--markdown", required=True)
    options.add_argument("--chart", required=True)
    options.add_argument("--scaling", help="bench/scaling.py's JSON, for a section of its own")
    options.add_argument("--instructions",
                         help="bench/instructions.py's JSON, for a section of its own")
    options.add_argument("--memory", help="bench/memory.py's JSON, for a section of its own")
    options.add_argument("--escapes", help="bench/escape_cost.py's JSON, for a section of its own")
    arguments = options.parse_args()

    run = json.loads(pathlib.Path(arguments.python).read_text(encoding="utf-8"))
    runs = load_core(pathlib.Path(arguments.core))
    core_context = json.loads(pathlib.Path(arguments.core).read_text(encoding="utf-8"))["context"]
    environment = run["environment"]
    versions = ", ".join(f"{name} {version}" for name, version in environment["versions"].items())
    load = environment.get("load_average")

    lines = [
        "# Benchmarks",
        "",
        "Written by `make bench` (bench/run_python.py, bench/core_bench.cpp, bench/report.py) "
        "from the corpus of bench/corpus.py: seeded bodies encoded as browsers send them.",
        "",
        f"- CPU: {environment['cpu']}, {core_context.get('num_cpus', '?')} logical CPUs"
        + (f"; load average {load[0]:.1f} at the start of the Python run" if load else ""),
        f"- CPython {environment['python']}; {versions}",
        f"- Python samples: at least {run['settings']['min_sample_ms']:g} ms each, median of "
        f"{run['settings']['repeats']}, garbage collector off during a sample",
        "",
    ]
    lines += python_tables(run, rest_ratios_of(
        pathlib.Path(arguments.instructions) if arguments.instructions else None))
    lines.append("")
    if arguments.instructions:
        lines += instruction_section(pathlib.Path(arguments.instructions)) + [""]
    core_bodies = [body["name"] for body in run["bodies"]]
    core_bodies += [body for benchmark, body in runs
                    if benchmark == "decode_group" and body not in core_bodies]
    core_lines, target_lines = core_tables(runs, core_bodies)
    memory_lines, memory_targets = memory_table(runs)
    lines += core_lines + [""] + memory_lines + [""] + target_lines + memory_targets + [
        "",
        "![time per call per contender and body](chart.png)",
        "",
    ]
    if arguments.scaling:
        lines += scaling_section(pathlib.Path(arguments.scaling)) + [""]
    if arguments.escapes:
        import escape_cost  # bench/escape_cost.py, beside this file

        lines += escape_cost.section(json.loads(pathlib.Path(arguments.escapes).read_text(
            encoding="utf-8"))) + [""]
    if arguments.memory:
        import memory  # bench/memory.py, beside this file

        lines += memory.section(json.loads(pathlib.Path(arguments.memory).read_text(
            encoding="utf-8"))) + [""]
    pathlib.Path(arguments.markdown).write_text("\n".join(lines), encoding="utf-8")
    draw_chart(run, pathlib.Path(arguments.chart))


if __name__ == "__main__":
    main()
