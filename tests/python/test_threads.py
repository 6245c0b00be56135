"""parse on many threads at once: every call gives what it gives alone, and
InternalFailure, made on first need while other threads are failing too,
is one class for the whole process."""

import json
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import larkspur
from refcount_helpers import run_python

THREADS = 16
MODULE_DIR = os.path.dirname(os.path.abspath(larkspur.__file__))

SHARED_BODIES = [
    b"",
    b"alpha=one&beta=two&alpha=three",
    b"user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+",
    b"a+b=c%20d&%E2%82%AC=%FF%FE&k%00=v",
    b"list[5]=x&list[2]=y&grid[1][0]=z&a=1&a[b]=2",
    b"a" + b"[k]" * 63 + b"=deep",
    # Enough distinct names to grow the map's index several times over, with
    # each thread's own hash keys.
    b"&".join(b"name%d=value%d" % (i, i) for i in range(500)),
]


@pytest.fixture
def fast_switching():
    """Threads handed the interpreter's lock as often as it allows."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


@pytest.mark.parametrize("build_json", [False, True])
def test_threads_get_the_single_threaded_results(build_json, fast_switching):
    expected = [larkspur.parse(body, build_json) for body in SHARED_BODIES]
    start = threading.Barrier(THREADS)
    problems = []
    results = [[] for _ in range(THREADS)]

    def worker(index):
        start.wait()
        for lap in range(10):
            for offset in range(len(SHARED_BODIES)):
                # Each thread walks the bodies from its own starting point.
                which = (index + lap + offset) % len(SHARED_BODIES)
                result = larkspur.parse(SHARED_BODIES[which], build_json)
                if result != expected[which]:
                    problems.append((index, which, result))
                results[index].append(result)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert problems == []
    # No two calls share a result object, nor the dicts inside it.
    everything = [result for per_thread in results for result in per_thread]
    assert len({id(result) for result in everything}) == len(everything)
    assert len({id(result[0]) for result in everything}) == len(everything)




# Run in a fresh interpreter, so that InternalFailure does not exist before
# the threads need it. The threads meet behind a barrier, then wait on flags
# of their own, which costs no allocation; only then is memory made to fail,
# so that the failures land in calls of parse and nowhere else.
CONTENTION_SCRIPT = """
import json, threading, _testcapi, larkspur

THREADS = 16
MESSAGE = "PyObject pointer is null"
sys.setswitchinterval(1e-4)

def spin_until(flags, index):
    while not flags[index]:
        pass

def drained_free_lists():
    # While these live, the dict the call makes first must be allocated, so
    # that the failing allocation is that constructor's.
    return [{i: i} for i in range(200)]

failure_classes = []

def note_failures(error):
    # InternalFailure itself, or as the context of a MemoryError raised while
    # it propagated through a frame that could not allocate its traceback.
    while error is not None:
        if type(error).__name__ == "InternalFailure":
            failure_classes.append(type(error))
        error = error.__context__

# Phase one: every thread in turn has its call's first allocation fail and
# parks in the unraisable hook, holding the constructor's MemoryError; then
# all are let go at once and race to make InternalFailure.
turn = [None]
parked = [False] * THREADS
hook_saw = [None] * THREADS
let_go = [False]
outcome = [None] * THREADS
ready = [False] * THREADS
local = threading.local()

def parking_hook(report):
    index = local.index
    hook_saw[index] = type(report.exc_value)
    parked[index] = True
    spin_until(let_go, 0)

sys.unraisablehook = parking_hook

def parker(index):
    local.index = index
    ready[index] = True
    while turn[0] != index:
        pass
    try:
        outcome[index] = larkspur.parse(b"", False)
    except BaseException as caught:
        outcome[index] = caught

threads = [threading.Thread(target=parker, args=(i,)) for i in range(THREADS)]
for thread in threads:
    thread.start()
for index in range(THREADS):
    spin_until(ready, index)
held = []
for index in range(THREADS):
    held.append(drained_free_lists())
    _testcapi.set_nomemory(0, 1)
    turn[0] = index
    spin_until(parked, index)
    _testcapi.remove_mem_hooks()
let_go[0] = True
for thread in threads:
    thread.join()
del held
for error in outcome:
    note_failures(error)
phase_one = {
    "outcomes": sorted({repr(error) for error in outcome}),
    "hook_saw": sorted({cls.__name__ for cls in hook_saw}),
    "classes": len({id(cls) for cls in failure_classes}),
    "failures": len(failure_classes),
}

# Phase two: all threads call at once while one window of allocations fails,
# wherever it lands; any clean outcome is allowed.
sys.unraisablehook = lambda report: None
sys.setswitchinterval(1e-6)
bodies = [b"alpha=one&beta=two", b"user[name]=Ann&user[tags][]=ab&x=+12+", b"a[5]=xy&b=cd"]
expected = [larkspur.parse(body, True) for body in bodies]
bad = []
rounds = 0
for start_at in range(0, 60, 3):
    for width in (1, 2, 7):
        rounds += 1
        ready = [False] * THREADS
        go = [False]
        release = [False]
        done = [False] * THREADS
        results = [None] * THREADS
        barrier = threading.Barrier(THREADS + 1)

        def caller(index):
            barrier.wait()
            ready[index] = True
            spin_until(go, 0)
            which = index % len(bodies)
            try:
                results[index] = larkspur.parse(bodies[which], True)
            except BaseException as caught:
                results[index] = caught
            done[index] = True
            # Ending a thread allocates: wait until the window has closed.
            spin_until(release, 0)

        threads = [threading.Thread(target=caller, args=(i,)) for i in range(THREADS)]
        for thread in threads:
            thread.start()
        barrier.wait()
        for index in range(THREADS):
            spin_until(ready, index)
        _testcapi.set_nomemory(start_at, start_at + width)
        go[0] = True
        for index in range(THREADS):
            spin_until(done, index)
        _testcapi.remove_mem_hooks()
        release[0] = True
        for thread in threads:
            thread.join()
        for index, result in enumerate(results):
            if isinstance(result, BaseException):
                note_failures(result)
                if type(result) is MemoryError:
                    continue
                if type(result).__name__ == "InternalFailure" and result.args == (MESSAGE,):
                    continue
            elif result == expected[index % len(bodies)]:
                continue
            bad.append(f"start {start_at} width {width} thread {index}: {result!r}")

print(json.dumps({
    "phase_one": phase_one,
    "rounds": rounds,
    "bad": bad,
    "classes": len({id(cls) for cls in failure_classes}),
    "failures": len(failure_classes),
    "in_namespace": hasattr(larkspur, "InternalFailure"),
    "healthy": larkspur.parse(b"a[b]=1", True) == ({"a[b]": ["1"]}, {"a": {"b": "1"}}),
}))
"""


def test_internal_failure_is_one_class_when_first_made_under_contention():
    completed = run_python(CONTENTION_SCRIPT, timeout=240)
    assert completed.returncode == 0, f"exit {completed.returncode}\n{completed.stderr[-3000:]}"
    report = json.loads(completed.stdout.splitlines()[-1])
    phase_one = report["phase_one"]
    assert phase_one["hook_saw"] == ["MemoryError"], phase_one
    assert phase_one["outcomes"] == ["InternalFailure('PyObject pointer is null')"], phase_one
    assert phase_one["failures"] == THREADS and phase_one["classes"] == 1, phase_one
    assert report["bad"] == [], report["bad"]
    assert report["classes"] == 1, f"{report['classes']} distinct InternalFailure classes"
    assert report["failures"] > THREADS, "the free-for-all raised no InternalFailure"
    assert not report["in_namespace"]
    assert report["healthy"]
