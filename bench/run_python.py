"""Times larkspur.parse against Python form parsers on the benchmark corpus.

    python3.14 bench/run_python.py --module-dir build/bench \
        --corpus build/bench/corpus --out build/bench/python.json

Every contender runs in this one process on the same bodies. A sample is a
loop of calls, timed with time.perf_counter_ns through timeit (which keeps the
garbage collector off during the loop and turns it back on afterwards); the
loop count is calibrated so that a sample lasts at least --min-sample-ms, and
the time per call is the median of --repeats samples, taken in rounds across
the contenders of a body. The headline ratios of parse to its floor are
taken apart from those samples, in turns of a few calls each (see
paired_ratios). Before timing, each
peer's result is compared with larkspur's `grouped` (or `nested`): the
outcome is recorded beside the times.

The floor is marshal.loads of marshal.dumps(obj, 2): the least it costs to
make the same Python objects from bytes in native code.
"""

from __future__ import annotations

import argparse
import gc
import importlib.metadata
import io
import json
import marshal
import math
import os
import pathlib
import resource
import statistics
import sys
import time
import timeit
import tracemalloc
from collections.abc import Callable
from urllib.parse import parse_qs, unquote_plus

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import corpus  # noqa: E402
from machine import cpu_model  # noqa: E402
import pure_nesting  # noqa: E402

FORM_TYPE = "application/x-www-form-urlencoded"


# --- contenders -------------------------------------------------------------


class Contender:
    """One way of parsing a body: a timeit statement over a namespace.

    `compare_with` names larkspur's result that the contender must equal
    ("grouped" or "nested"), `as_plain` turns the contender's result into
    plain dicts and lists for that comparison, and `baseline` names the
    contender that its ratio is taken against.
    """

    def __init__(self, key: str, label: str, statement: str, *, compare_with: str | None = None,
                 as_plain: Callable[[object], object] | None = None,
                 baseline: str | None = None) -> None:
        self.key = key
        self.label = label
        self.statement = statement
        self.compare_with = compare_with
        self.as_plain = as_plain
        self.baseline = baseline


def configure_django() -> type:
    from django.conf import settings

    if not settings.configured:
        settings.configure(DATA_UPLOAD_MAX_NUMBER_FIELDS=None, DEFAULT_CHARSET="utf-8")
    from django.http import QueryDict

    return QueryDict


def multipart_contender() -> tuple[str, Callable[[bytes], object], Callable[[object], object]]:
    """python-multipart's QuerystringParser where it is installed, otherwise
    the urlencoded path of the `multipart` module (parse_form_data)."""
    try:
        from python_multipart import QuerystringParser
    except ImportError:
        try:
            from multipart.multipart import QuerystringParser
        except ImportError:
            QuerystringParser = None
    if QuerystringParser is not None:
        # Fields are collected from the callbacks and decoded the way
        # ASGI frameworks decode them: latin-1 bytes, then unquote_plus.
        def parse_querystring(body: bytes) -> dict[str, list[str]]:
            fields: dict[str, list[str]] = {}
            name = bytearray()
            data = bytearray()

            def on_field_start() -> None:
                del name[:]
                del data[:]

            def on_field_name(buffer: bytes, start: int, end: int) -> None:
                name.extend(buffer[start:end])

            def on_field_data(buffer: bytes, start: int, end: int) -> None:
                data.extend(buffer[start:end])

            def on_field_end() -> None:
                key = unquote_plus(name.decode("latin-1"))
                fields.setdefault(key, []).append(unquote_plus(data.decode("latin-1")))

            parser = QuerystringParser(callbacks={
                "on_field_start": on_field_start,
                "on_field_name": on_field_name,
                "on_field_data": on_field_data,
                "on_field_end": on_field_end,
            })
            parser.write(body)
            parser.finalize()
            return fields

        return "python-multipart QuerystringParser", parse_querystring, lambda fields: fields

    import multipart

    def parse_form_data(body: bytes) -> object:
        environ = {
            "wsgi.input": io.BytesIO(body),
            "CONTENT_TYPE": FORM_TYPE,
            "CONTENT_LENGTH": str(len(body)),
        }
        forms, _files = multipart.parse_form_data(
            environ, memory_limit=1 << 40, part_limit=1 << 40, ignore_errors=False)
        return forms

    return ("multipart.parse_form_data", parse_form_data,
            lambda forms: {key: forms.getall(key) for key in forms})


def make_contenders(parse: Callable) -> tuple[list[Contender], dict[str, object]]:
    QueryDict = configure_django()
    from werkzeug.formparser import FormDataParser

    multipart_label, multipart_parse, multipart_plain = multipart_contender()

    def adopt(body: bytes) -> object:
        adopted = QueryDict(mutable=True)
        dict.update(adopted, parse(body, False)[0])
        return adopted

    def werkzeug_form(body: bytes) -> object:
        _stream, form, _files = FormDataParser().parse(io.BytesIO(body), FORM_TYPE, len(body))
        return form

    namespace = {
        "parse": parse,
        "loads": marshal.loads,
        "parse_qs": parse_qs,
        "QueryDict": QueryDict,
        "adopt": adopt,
        "werkzeug_form": werkzeug_form,
        "multipart_parse": multipart_parse,
        "nest_body": pure_nesting.nest_body,
    }
    query_dict_plain = lambda query: dict(query.lists())  # noqa: E731
    contenders = [
        Contender("parse_grouped", "parse(body, False)", "parse(body, False)",
                  baseline="floor_grouped"),
        Contender("parse_nested", "parse(body, True)", "parse(body, True)",
                  baseline="floor_both"),
        Contender("floor_grouped", "floor: marshal.loads(grouped)", "loads(grouped_data)"),
        Contender("floor_nested", "floor: marshal.loads(nested)", "loads(nested_data)"),
        Contender("parse_qs", "urllib.parse.parse_qs",
                  "parse_qs(body.decode('ascii'), keep_blank_values=True, encoding='utf-8',"
                  " errors='replace')",
                  compare_with="grouped", as_plain=lambda fields: fields,
                  baseline="parse_grouped"),
        Contender("django_querydict", "Django QueryDict(body)", "QueryDict(body)",
                  compare_with="grouped", as_plain=query_dict_plain, baseline="parse_grouped"),
        Contender("django_adopt", "parse + QueryDict adopt", "adopt(body)",
                  compare_with="grouped", as_plain=query_dict_plain, baseline="parse_grouped"),
        Contender("werkzeug", "werkzeug FormDataParser", "werkzeug_form(body)",
                  compare_with="grouped", as_plain=lambda form: form.to_dict(flat=False),
                  baseline="parse_grouped"),
        Contender("multipart", multipart_label, "multipart_parse(body)",
                  compare_with="grouped", as_plain=multipart_plain, baseline="parse_grouped"),
        Contender("pure_nesting", "pure-Python nesting", "nest_body(body)",
                  compare_with="nested", as_plain=lambda tree: tree, baseline="parse_nested"),
    ]
    return contenders, namespace


# --- timing ---------------------------------------------------------------


def calibrate(timer: timeit.Timer, min_sample_ns: int) -> int:
    """The loop count that makes one sample last at least min_sample_ns."""
    gc.collect()
    loops = 1
    while True:
        elapsed = timer.timeit(loops)
        if elapsed >= min_sample_ns:
            return loops
        # Aim a little past the sample length so that calibration ends soon.
        loops = max(loops * 2, math.ceil(loops * 1.2 * min_sample_ns / max(elapsed, 1)))


def time_contenders(contenders: list[Contender], namespace: dict[str, object],
                    min_sample_ns: int, repeats: int) -> dict[str, dict[str, object]]:
    """Median time per call of each contender. The samples are taken in
    rounds, one of each contender per round, so that a slow spell of the
    machine falls on all contenders alike rather than on one."""
    timers = {c.key: timeit.Timer(c.statement, globals=namespace, timer=time.perf_counter_ns)
              for c in contenders}
    loops = {key: calibrate(timer, min_sample_ns) for key, timer in timers.items()}
    samples: dict[str, list[float]] = {key: [] for key in timers}
    for _ in range(repeats):
        for key, timer in timers.items():
            gc.collect()
            samples[key].append(timer.timeit(loops[key]) / loops[key])
    return {key: {"median_ns": statistics.median(samples[key]), "loops": loops[key],
                  "samples_ns": samples[key]} for key in timers}


# One turn of a paired measurement lasts about this long per call it times.
PAIRED_TURN_NS = 1_000_000


def paired_ratios(namespace: dict[str, object], seconds: float) -> dict[str, object]:
    """The headline ratios, parse against its floor, as medians of ratios
    taken in short turns: parse(body, False), parse(body, True), then the two
    floors, each a few calls long, over and over for `seconds`. A machine
    whose speed drifts slows the calls of one turn alike, so the ratio holds
    steady where the medians of separate samples move with the drift. The
    garbage collector is off during the turns, as during timeit's loops."""
    parse, loads, body = namespace["parse"], namespace["loads"], namespace["body"]
    grouped_data, nested_data = namespace["grouped_data"], namespace["nested_data"]
    calls = [lambda: parse(body, False), lambda: parse(body, True),
             lambda: loads(grouped_data), lambda: loads(nested_data)]
    clock = time.perf_counter_ns
    loops = []
    for call in calls:
        start = clock()
        call()
        loops.append(max(1, PAIRED_TURN_NS // max(clock() - start, 1)))
    grouped_ratios: list[float] = []
    nested_ratios: list[float] = []
    gc.collect()
    gc.disable()
    try:
        deadline = clock() + int(seconds * 1e9)
        while clock() < deadline or len(grouped_ratios) < 5:
            times = []
            for call, n in zip(calls, loops):
                start = clock()
                for _ in range(n):
                    call()
                times.append((clock() - start) / n)
            grouped_ratios.append(times[0] / times[2])
            nested_ratios.append(times[1] / (times[2] + times[3]))
    finally:
        gc.enable()
    return {"grouped": statistics.median(grouped_ratios),
            "nested": statistics.median(nested_ratios), "turns": len(grouped_ratios)}


def memory_per_call(namespace: dict[str, object]) -> dict[str, dict[str, float]]:
    """For parse(body, False), parse(body, True) and the two floors: the minor
    page faults of one call, each releasing its result before the next
    (pages touched fresh, where the memory the interpreter's allocator kept
    did not hold the call's objects), and the bytes that the result holds by
    tracemalloc."""
    parse, loads, body = namespace["parse"], namespace["loads"], namespace["body"]
    grouped_data, nested_data = namespace["grouped_data"], namespace["nested_data"]
    calls = {"parse_grouped": lambda: parse(body, False), "parse_nested": lambda: parse(body, True),
             "floor_grouped": lambda: loads(grouped_data),
             "floor_nested": lambda: loads(nested_data)}
    measured: dict[str, dict[str, float]] = {}
    gc.collect()
    gc.disable()
    try:
        for key, call in calls.items():
            for _ in range(3):
                call()
            start = time.perf_counter_ns()
            call()
            count = max(3, min(200, int(20e6 // max(time.perf_counter_ns() - start, 1))))
            before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            for _ in range(count):
                call()
            faults = (resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / count
            tracemalloc.start()
            result = call()
            held = tracemalloc.get_traced_memory()[0]
            tracemalloc.stop()
            del result
            measured[key] = {"faults": faults, "result_bytes": held}
    finally:
        gc.enable()
    return measured


def compare(expected: object, actual: object) -> str:
    if actual == expected:
        return "equal" if repr(actual) == repr(expected) else "equal, order differs"
    if isinstance(expected, dict) and isinstance(actual, dict):
        missing = [key for key in expected if key not in actual]
        extra = [key for key in actual if key not in expected]
        changed = [key for key in expected if key in actual and actual[key] != expected[key]]
        parts = []
        if missing:
            parts.append(f"{len(missing)} names missing, first {missing[0]!r}")
        if extra:
            parts.append(f"{len(extra)} extra names, first {extra[0]!r}")
        if changed:
            key = changed[0]
            parts.append(f"{len(changed)} names differ, first {key!r}: "
                         f"{str(expected[key])[:60]} vs {str(actual[key])[:60]}")
        return "differs: " + "; ".join(parts)
    return "differs"


def environment(parse_module: object) -> dict[str, object]:
    cpu = cpu_model()
    versions = {}
    for distribution in ("django", "werkzeug", "multipart", "python-multipart"):
        try:
            versions[distribution] = importlib.metadata.version(distribution)
        except importlib.metadata.PackageNotFoundError:
            pass
    return {
        "python": sys.version.split()[0],
        "gil_enabled": getattr(sys, "_is_gil_enabled", lambda: True)(),
        "cpu": cpu,
        "module": getattr(parse_module, "__file__", "?"),
        "versions": versions,
        "load_average": os.getloadavg(),
    }


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--module-dir", required=True, help="directory holding the built module")
    options.add_argument("--corpus", required=True, help="directory written by corpus.py")
    options.add_argument("--out", required=True, help="JSON file to write")
    options.add_argument("--min-sample-ms", type=float, default=30.0)
    options.add_argument("--repeats", type=int, default=11)
    options.add_argument("--paired-seconds", type=float, default=3.0,
                         help="per body, for the headline ratios taken in turns")
    options.add_argument("--only", help="comma-separated body names to run")
    arguments = options.parse_args()

    sys.path.insert(0, str(pathlib.Path(arguments.module_dir).resolve()))
    import larkspur

    contenders, namespace = make_contenders(larkspur.parse)
    bodies = corpus.load(pathlib.Path(arguments.corpus))
    if arguments.only:
        wanted = set(arguments.only.split(","))
        bodies = [body for body in bodies if body[0] in wanted]
    min_sample_ns = int(arguments.min_sample_ms * 1e6)

    report: dict[str, object] = {
        "environment": environment(larkspur),
        "settings": {"min_sample_ms": arguments.min_sample_ms, "repeats": arguments.repeats,
                     "paired_seconds": arguments.paired_seconds},
        "contenders": [
            {"key": c.key, "label": c.label, "baseline": c.baseline, "statement": c.statement}
            for c in contenders
        ],
        "bodies": [],
    }
    started = time.perf_counter()
    for name, description, body in bodies:
        grouped, none = larkspur.parse(body, False)
        grouped_again, nested = larkspur.parse(body, True)
        assert none is None and grouped_again == grouped
        references = {"grouped": grouped, "nested": nested}
        namespace.update(body=body, grouped_data=marshal.dumps(grouped, 2),
                         nested_data=marshal.dumps(nested, 2))

        checks = {}
        for contender in contenders:
            if contender.compare_with is None:
                continue
            result = eval(contender.statement, namespace)  # noqa: S307 - our own statements
            checks[contender.key] = compare(references[contender.compare_with],
                                            contender.as_plain(result))
            del result

        results = time_contenders(contenders, namespace, min_sample_ns, arguments.repeats)
        paired = paired_ratios(namespace, arguments.paired_seconds)
        memory = memory_per_call(namespace)
        print(f"{name:>14}: parse(False) {results['parse_grouped']['median_ns'] / 1e3:10.1f} us,"
              f" parse(True) {results['parse_nested']['median_ns'] / 1e3:10.1f} us,"
              f" {sum(1 for check in checks.values() if check != 'equal')} peers differ",
              flush=True)
        report["bodies"].append({
            "name": name,
            "description": description,
            "bytes": len(body),
            "fields": corpus.field_count(body),
            "distinct_names": len(grouped),
            "results": results,
            "paired": paired,
            "memory": memory,
            "checks": checks,
        })
    report["elapsed_s"] = time.perf_counter() - started
    pathlib.Path(arguments.out).write_text(json.dumps(report, indent=1), encoding="utf-8")


if __name__ == "__main__":
    main()
