"""parse on many threads at once: every call gives what it gives alone, and
InternalFailure, made on first need while other threads are failing too,
is one class for the whole process. Under a free-threaded interpreter the
threads really run at once, and importing the module keeps the GIL off."""

import gc
import json
import os
import subprocess
import sys
import sysconfig
import textwrap
import threading

import pytest

import larkspur
from refcount_helpers import run_python

# More threads than cores, wherever the suite runs (make test-free-threaded
# sets LARKSPUR_THREADS to twice the cores).
THREADS = max(16, int(os.environ.get("LARKSPUR_THREADS", "16")))
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
# Laps of the long stress tests: three where threads run at once; one under
# ThreadSanitizer, where every access costs many times more, and one under
# the GIL, where threads take turns and more laps add little.
SANITIZED_THREADS = os.environ.get("LARKSPUR_SANITIZED_THREADS") == "1"
LAPS = 3 if FREE_THREADED and not SANITIZED_THREADS else 1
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


MEGABYTE = 1 << 20

# Calls of every kind, each made by every thread: the bodies above and long
# ones, names past the depth limit, fills past their bound, and wrong
# arguments. Their
# outcome on one thread is what every thread must get.
MIXED_CALLS = [
    *((body, build_json) for body in SHARED_BODIES for build_json in (False, True)),
    *(
        (body, build_json)
        for body in [
            b"c=0&c=1&c=2&c=3&c=4&c=5&c=6&c=7&c=8&c=9",
            b"a" + b"[0]" * 64 + b"=one step past the depth limit",
            b"a" + b"[k]" * 300 + b"=past the depth limit",
            b"a=%C3%28&b=%E2%82&c=%F0%9F%98&%FF%FE=%C0%AF&d=%ED%A0%80",
            b"big=" + b"x+%41%E2%82%AC" * (MEGABYTE // 14),
            b"&".join(b"name%d=v" % i for i in range(MEGABYTE // 12)),
            b"&".join(b"t[%d][k]=v" % i for i in range(MEGABYTE // 14)),
            b"a[65535]=x",
            b"a[65535]=x&b[65535]=y",
            b"a[18446744073709551615]=x",
        ]
        for build_json in (False, True)
    ),
    ("a=1", False),
    (b"a=1", 1),
    (bytearray(b"a=1"), True),
]


def outcome(args):
    """The result of parse(*args), or the class and message of its failure."""
    try:
        return ("result", larkspur.parse(*args))
    except BaseException as error:  # InternalFailure is no Exception
        return ("failure", type(error), str(error))


def outcomes_on_threads(calls, threads, laps, beside=None):
    """Each of `threads` threads, let go at once, makes every call `laps` times
    from its own starting point; returns what differed from one thread's
    outcome. `beside`, if given, runs on a thread of its own until the others
    end, with an Event that tells it to stop."""
    expected = [outcome(args) for args in calls]
    start = threading.Barrier(threads)
    problems = []

    def worker(index):
        start.wait()
        for lap in range(laps):
            for offset in range(len(calls)):
                which = (index * 7 + lap + offset) % len(calls)
                got = outcome(calls[which])
                if got != expected[which]:
                    problems.append((index, which, got if got[0] == "failure" else "another result"))

    stop = threading.Event()
    helper = threading.Thread(target=beside, args=(stop,)) if beside else None
    if helper:
        helper.start()
    pool = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
    for thread in pool:
        thread.start()
    for thread in pool:
        thread.join()
    stop.set()
    if helper:
        helper.join()
    return problems


def collect_until(stop):
    # A full collection every millisecond, while the parsing threads run.
    while not stop.wait(0.001):
        gc.collect()


@pytest.mark.parametrize("beside", [None, collect_until], ids=["alone", "with collections beside"])
def test_mixed_calls_on_threads_get_the_single_threaded_outcomes(beside):
    """Long bodies, failing fills and wrong arguments share the threads with
    short bodies: each failure has the single-threaded class and message."""
    calls = MIXED_CALLS
    if beside and SANITIZED_THREADS:
        # The collector meets the objects of results whatever their size; the
        # long bodies alone take minutes under ThreadSanitizer.
        calls = [args for args in MIXED_CALLS if len(args[0]) < MEGABYTE // 2]
    assert {outcome(args)[0] for args in calls} == {"result", "failure"}
    assert outcomes_on_threads(calls, THREADS, LAPS, beside) == []


def test_threads_made_and_ended_while_others_parse(fast_switching):
    """Short-lived threads, each making a few calls, come and go in waves
    while long-lived ones parse: a thread's memory kept between calls is
    set up and given back while others use theirs."""
    calls = [(body, build_json) for body in SHARED_BODIES for build_json in (False, True)]
    expected = [outcome(args) for args in calls]
    problems = []
    stop = threading.Event()

    def steady(index):
        lap = 0
        while not stop.is_set():
            which = (index + lap) % len(calls)
            if outcome(calls[which]) != expected[which]:
                problems.append(("steady", index, which))
            lap += 1

    def brief(index):
        for offset in range(3):
            which = (index + offset) % len(calls)
            if outcome(calls[which]) != expected[which]:
                problems.append(("brief", index, which))

    steady_threads = [threading.Thread(target=steady, args=(i,)) for i in range(4)]
    for thread in steady_threads:
        thread.start()
    made = 0
    for wave in range(25 * LAPS):
        wave_threads = [threading.Thread(target=brief, args=(made + i,)) for i in range(THREADS)]
        made += len(wave_threads)
        for thread in wave_threads:
            thread.start()
        for thread in wave_threads:
            thread.join()
    stop.set()
    for thread in steady_threads:
        thread.join()
    assert problems == []
    assert made >= 25 * 16


@pytest.mark.skipif(not FREE_THREADED, reason="only a free-threaded interpreter runs without the GIL")
def test_the_gil_stays_off_after_import_and_calls():
    """In a fresh interpreter, importing the module and calling it leave the
    GIL off, with no warning; a module that does not declare that it runs
    without the GIL turns it on in the same interpreter (the check is real)."""
    completed = run_python(
        """
        import importlib.util, json, warnings, _testcapi
        warnings.simplefilter("error")
        states = [sys._is_gil_enabled()]
        import larkspur
        states.append(sys._is_gil_enabled())
        larkspur.parse(b"a[b]=1&c=2", True)
        states.append(sys._is_gil_enabled())
        warnings.simplefilter("ignore")
        # A module of CPython's tests that declares nothing.
        path = _testcapi.__file__.replace("_testcapi", "_testmultiphase")
        module_spec = importlib.util.spec_from_file_location("_testmultiphase_null_slots", path)
        importlib.util.module_from_spec(module_spec)
        states.append(sys._is_gil_enabled())
        print(json.dumps(states))
        """
    )
    assert completed.returncode == 0, completed.stderr[-3000:]
    assert json.loads(completed.stdout.splitlines()[-1]) == [False, False, False, True]
    assert ".cpython-314t-" in larkspur.__file__




# Run in a fresh interpreter, so that InternalFailure does not exist before
# the threads need it. The allocator is swapped (and memory made to fail) only
# while one thread runs: the allocator hooks are process-wide and count every
# allocation of every thread without a lock, so swapping them while another
# thread runs is a race (on a free-threaded build a thread's first run of a
# function alone allocates its own copy of the byte code). The main thread
# hands a turn to one worker at a time by releasing that worker's lock, and
# every thread that hands a turn on blocks on a lock of its own straight
# after, which allocates nothing; the collector is off, so that no thread
# collects at a safe point. Between turns all threads run at once.
CONTENTION_SCRIPT = """
import gc, json, threading, _testcapi, larkspur

MESSAGE = "PyObject pointer is null"
gc.disable()
sys.setswitchinterval(1e-6)

def drained_free_lists():
    # While these live, the dict the call makes first must be allocated, so
    # that the failing allocation is that constructor's. Free lists are the
    # thread's own on a free-threaded build: drained by the thread that calls.
    return [{i: i} for i in range(200)]

failure_classes = []

def note_failures(error):
    # InternalFailure itself, or as the context of a MemoryError raised while
    # it propagated through a frame that could not allocate its traceback.
    while error is not None:
        if type(error).__name__ == "InternalFailure":
            failure_classes.append(type(error))
        error = error.__context__

# Locked while the thread they belong to may not run.
turns = [threading.Lock() for _ in range(THREADS)]
back = threading.Lock()
for lock in turns + [back]:
    lock.acquire()
commands = [None] * THREADS
local = threading.local()

def hand_back(index):
    back.release()
    turns[index].acquire()

def give_turn(index, command):
    commands[index] = command
    turns[index].release()
    back.acquire()

# Phase one: every thread in turn has its call's first allocation fail and
# parks in the unraisable hook, holding the constructor's MemoryError; then
# all are let go at once and race to make InternalFailure.
let_go = threading.Lock()
let_go.acquire()
hook_saw = [None] * THREADS
outcome = [None] * THREADS

def parking_hook(report):
    _testcapi.remove_mem_hooks()
    index = local.index
    hook_saw[index] = type(report.exc_value)
    back.release()
    let_go.acquire()
    let_go.release()

def park(index):
    held = drained_free_lists()
    _testcapi.set_nomemory(0, 1)
    try:
        outcome[index] = larkspur.parse(b"", False)
    except BaseException as caught:
        outcome[index] = caught
    del held

# Phase two: in each round every thread in turn calls with one window of
# allocations failing, wherever it lands in the call; any clean outcome is
# allowed. Then all threads call at once, with nothing failing, and must get
# the single-threaded results.
bodies = [b"alpha=one&beta=two", b"user[name]=Ann&user[tags][]=ab&x=+12+", b"a[5]=xy&b=cd"]
expected = [larkspur.parse(body, True) for body in bodies]
bad = []
together = threading.Barrier(THREADS + 1)

def fail_window(index, window):
    which = index % len(bodies)
    _testcapi.set_nomemory(*window)
    try:
        result = larkspur.parse(bodies[which], True)
    except BaseException as caught:
        result = caught
    finally:
        _testcapi.remove_mem_hooks()
    if isinstance(result, BaseException):
        note_failures(result)
        if type(result) is MemoryError:
            return
        if type(result).__name__ == "InternalFailure" and result.args == (MESSAGE,):
            return
    elif result == expected[which]:
        return
    bad.append(f"window {window} thread {index}: {result!r}")

def all_at_once(index):
    for lap in range(5):
        for which, body in enumerate(bodies):
            result = larkspur.parse(body, True)
            if result != expected[which]:
                bad.append(f"all at once, thread {index}: {result!r}")

def worker(index):
    local.index = index
    turns[index].acquire()
    while True:
        command = commands[index]
        if command == "park":
            # The hook hands the turn back; the call ends once let go.
            park(index)
            turns[index].acquire()
            continue
        if command == "all at once":
            all_at_once(index)
            together.wait()
            turns[index].acquire()
            continue
        if command == "stop":
            back.release()
            return
        if command != "gather":
            fail_window(index, command)
        hand_back(index)

def all_run_at_once():
    for index in range(THREADS):
        commands[index] = "all at once"
        turns[index].release()
    together.wait()
    # Every thread is back on its lock, allocating nothing, once it has
    # taken a turn of its own.
    for index in range(THREADS):
        give_turn(index, "gather")

threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
for thread in threads:
    thread.start()
for index in range(THREADS):
    give_turn(index, "gather")

sys.unraisablehook = parking_hook
for index in range(THREADS):
    give_turn(index, "park")
let_go.release()
for index in range(THREADS):
    give_turn(index, "gather")
for error in outcome:
    note_failures(error)
phase_one = {
    "outcomes": sorted({repr(error) for error in outcome}),
    "hook_saw": sorted({cls.__name__ for cls in hook_saw}),
    "classes": len({id(cls) for cls in failure_classes}),
    "failures": len(failure_classes),
}

sys.unraisablehook = lambda report: None
rounds = 0
for start_at in range(0, 60, 3):
    for width in (1, 2, 7):
        rounds += 1
        for index in range(THREADS):
            give_turn(index, (start_at, start_at + width))
        all_run_at_once()
for index in range(THREADS):
    give_turn(index, "stop")
for thread in threads:
    thread.join()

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
    completed = run_python(f"THREADS = {THREADS}\n" + CONTENTION_SCRIPT, timeout=240)
    assert completed.returncode == 0, f"exit {completed.returncode}\n{completed.stderr[-3000:]}"
    report = json.loads(completed.stdout.splitlines()[-1])
    phase_one = report["phase_one"]
    assert phase_one["hook_saw"] == ["MemoryError"], phase_one
    assert phase_one["outcomes"] == ["InternalFailure('PyObject pointer is null')"], phase_one
    assert phase_one["failures"] == THREADS and phase_one["classes"] == 1, phase_one
    assert report["bad"] == [], report["bad"]
    assert report["classes"] == 1, f"{report['classes']} distinct InternalFailure classes"
    assert report["failures"] > THREADS, "the failing windows raised no InternalFailure"
    assert not report["in_namespace"]
    assert report["healthy"]
