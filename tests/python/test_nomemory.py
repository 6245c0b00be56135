"""parse when memory runs out: every allocation the interpreter makes for a
call is made to fail in turn, and the call must then either give its normal
result or fail cleanly, with MemoryError, or with InternalFailure after the
failed constructor's MemoryError went to sys.unraisablehook; and it must
leave nothing behind. Allocations of the C++ core fail under an address
space limit and give MemoryError."""

import os
import subprocess
import sys
import textwrap

import pytest

import larkspur
from refcount_helpers import growth_beyond_measuring, run_python

_testcapi = pytest.importorskip("_testcapi")

NULL_MESSAGE = "PyObject pointer is null"
SANITIZED = os.environ.get("LARKSPUR_SANITIZED") == "1"
MODULE_DIR = os.path.dirname(os.path.abspath(larkspur.__file__))

# Values of two characters or more: the interpreter keeps the one-character
# strs ready made, and they would hide the str constructors from the sweep.
BODIES = {
    "flat": b"alpha=one&beta=two",
    "repeated": b"name=first&name=second&name=third",
    "bracketed": b"user[name]=Ann&user[tags][]=ab&user[tags][]=cd&x=+12+",
    "escaped": b"a+b=c%20d&%E2%82%AC=%FF%FE&k%00=v%00",
    "filled": b"a[5]=x",
    "filled nested": b"grid[1][2]=zz&grid[0]=ww&grid[3][k]=vv",
    "normalised": b"e[0]=&e[0]=xy&f=&g[h]=%20",
    # Steps no other name reaches, and names that part from them after
    # many shared steps and after few.
    "deep": b"t[a][b][c][d][e][f]=xx&t[a][b][c][d][e][g]=yy&t[a][b][x][7]=zz&t[q][r][s]=ww",
}

# How many clean calls in a row end a sweep: one allocation that fails without
# showing must not end it early.
CLEAN_RUN = 3


class Reports:
    """What reaches sys.unraisablehook, kept as plain values."""

    def __init__(self):
        self.seen = []

    def hook(self, report):
        self.seen.append((type(report.exc_value), report.object, report.err_msg))


@pytest.fixture
def reports(monkeypatch):
    collected = Reports()
    monkeypatch.setattr(sys, "unraisablehook", collected.hook)
    return collected


def drained_free_lists():
    """Objects that empty the interpreter's free lists of dicts, lists and pairs
    while they live, so that the call's constructors must allocate."""
    return (
        [{i: i} for i in range(200)],
        [[i] for i in range(200)],
        [tuple([i, i]) for i in range(3000)],
    )


def call_failing_at(n, body, build_json, drain):
    """parse with the interpreter's n-th allocation (from 1) failing; the
    result or the exception. The window opens just before the call and closes
    just after it, so nothing else in the process sees it."""
    # Made beforehand and passed whole: set_nomemory(n - 1, n) would make its
    # argument tuple in the window's path and free it into the free list the
    # result tuple is taken from.
    window = (n - 1, n)
    held = drained_free_lists() if drain else None
    result = error = None
    _testcapi.set_nomemory(*window)
    try:
        result = larkspur.parse(body, build_json)
    except BaseException as caught:  # InternalFailure is no Exception
        error = caught
    finally:
        _testcapi.remove_mem_hooks()
    del held
    return result, error


def describe(n, body, build_json, result, error, seen):
    return (
        f"body={body!r} build_json={build_json} failing allocation {n}: "
        f"result={result!r} error={error!r} unraisable={seen!r}"
    )


def sweep(body, build_json, reports, drain):
    """Fails each allocation of the call in turn; returns how many the call
    makes (the last one whose failure showed) and the outcome of each."""
    expected = larkspur.parse(body, build_json)
    outcomes = []
    last_failing = 0
    clean = 0
    n = 0
    while clean < CLEAN_RUN:
        n += 1
        reports.seen.clear()
        result, error = call_failing_at(n, body, build_json, drain)
        what = describe(n, body, build_json, result, error, reports.seen)
        if error is None:
            assert result == expected, f"wrong result: {what}"
            assert reports.seen == [], f"a report but no failure: {what}"
            clean += 1
            continue
        clean = 0
        last_failing = n
        if type(error) is MemoryError:
            # A failed insertion: the interpreter's own exception, nothing
            # handed to the hook.
            assert reports.seen == [], f"MemoryError after a report: {what}"
            outcomes.append("MemoryError")
        elif type(error).__name__ == "InternalFailure":
            assert type(error).__module__ == "larkspur", what
            assert not isinstance(error, Exception), what
            assert error.args == (NULL_MESSAGE,), what
            assert reports.seen == [(MemoryError, None, None)], (
                f"the constructor's MemoryError did not reach the hook: {what}"
            )
            outcomes.append("InternalFailure")
        else:
            pytest.fail(f"unexpected exception: {what}")
        assert n < 10_000, f"the call never succeeds: {what}"
    return last_failing, outcomes


@pytest.mark.parametrize("drain", [False, True], ids=["warm", "drained"])
@pytest.mark.parametrize("build_json", [False, True])
@pytest.mark.parametrize("body", BODIES.values(), ids=BODIES.keys())
def test_every_allocation_failure_is_clean(body, build_json, drain, reports, record_property):
    points, outcomes = sweep(body, build_json, reports, drain)
    record_property("allocation_points", points)
    print(
        f"{body!r} build_json={build_json} drain={drain}: {points} allocation points, "
        f"{outcomes.count('MemoryError')} MemoryError, "
        f"{outcomes.count('InternalFailure')} InternalFailure"
    )
    assert points > 0, "no allocation of the call could be made to fail"
    assert larkspur.parse(b"a[b]=1&a[c]=22", True) == (
        {"a[b]": ["1"], "a[c]": ["22"]},
        {"a": {"b": "1", "c": "22"}},
    )
    assert not hasattr(larkspur, "InternalFailure")


@pytest.mark.parametrize("build_json", [False, True])
def test_sweeps_reach_every_kind_of_failure(build_json, reports):
    """A drained sweep fails constructors (InternalFailure) and insertions
    (MemoryError) alike, and its last failing allocation is that of the
    result tuple, whose failure is a constructor's too."""
    _, outcomes = sweep(BODIES["bracketed"], build_json, reports, drain=True)
    assert "MemoryError" in outcomes, outcomes
    assert outcomes[0] == outcomes[-1] == "InternalFailure", outcomes


@pytest.mark.parametrize("build_json", [False, True])
@pytest.mark.parametrize("body", BODIES.values(), ids=BODIES.keys())
def test_a_sweep_keeps_nothing(body, build_json, reports):
    """A sweep ends with no more references (debug builds) and no more
    allocated blocks than it began with, once a first sweep has filled the
    interpreter's caches."""

    def run():
        sweep(body, build_json, reports, drain=True)
        reports.seen.clear()

    deltas = growth_beyond_measuring(run, rounds=2, warmup=1)
    assert all((refs or 0) <= 0 and blocks <= 0 for refs, blocks in deltas), (
        f"each sweep keeps (references, blocks): {deltas}"
    )




def test_failing_every_allocation_from_the_nth_on():
    """When memory stays exhausted, even the failure handling cannot allocate:
    the unraisable hook, the making of InternalFailure and its message. The
    call must still end in MemoryError or InternalFailure, or succeed when the
    window opens after its last allocation. Run in a fresh interpreter, where
    InternalFailure does not exist yet when the first failure needs it."""
    bodies = [BODIES["flat"], BODIES["bracketed"], BODIES["filled nested"]]
    completed = run_python(
        f"""
        import _testcapi, larkspur
        sys.unraisablehook = lambda report: None

        # In a function: stores into module globals may allocate.
        def call_failing_from(n, body, build_json):
            result = error = None
            _testcapi.set_nomemory(n - 1)
            try:
                result = larkspur.parse(body, build_json)
            except BaseException as caught:
                error = caught
            finally:
                _testcapi.remove_mem_hooks()
            return result, error

        for body in {bodies!r}:
            for build_json in (False, True):
                expected = larkspur.parse(body, build_json)
                for n in range(1, 80):
                    result, error = call_failing_from(n, body, build_json)
                    if error is None:
                        outcome = "ok" if result == expected else "WRONG " + repr(result)
                    else:
                        outcome = type(error).__name__
                    print(body, build_json, n, outcome, flush=True)
        print("survived")
        """
    )
    lines = completed.stdout.splitlines()
    assert completed.returncode == 0 and lines[-1:] == ["survived"], (
        f"exit {completed.returncode} after {lines[-1:]}\n{completed.stderr[-3000:]}"
    )
    bad = [line for line in lines[:-1] if line.rsplit(" ", 1)[-1] not in {"ok", "MemoryError", "InternalFailure"}]
    assert bad == []


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve address space beyond any limit")
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.parametrize(
    "body_expression, build_json",
    [
        ('b"a=" + b"x+" * 32_000_000', False),
        ('b"a=" + b"%41" * 30_000_000', False),
        ('b"a[1000000]=x&pad=" + b"p" * 1_000_000', True),
        ('b"&".join(b"k%d=v" % i for i in range(400_000))', False),
    ],
    ids=["long value with plus signs", "long escaped value", "long fill", "many names"],
)
def test_core_allocation_failure_gives_memory_error(body_expression, build_json, monkeypatch):
    """Under an address space limit just above what the process holds, the
    core runs out first (it decodes the plus signs or the escapes, fills the
    Array or fills the map before any Python object is made): std::bad_alloc
    becomes MemoryError, nothing reaches the unraisable hook, and once the
    limit is lifted calls work again."""
    # A free-threaded interpreter's allocator (mimalloc) maps 1 GiB up front,
    # which later serves a long fill without the address space growing: a
    # small reserve keeps the limit as tight as on other builds.
    monkeypatch.setenv("MIMALLOC_ARENA_RESERVE", "4MiB")
    completed = run_python(
        f"""
        import resource, larkspur
        reports = []
        sys.unraisablehook = lambda report: reports.append(type(report.exc_value).__name__)
        body = {body_expression}
        def held_bytes():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (held_bytes() + 8 * 2**20, hard))
        try:
            larkspur.parse(body, {build_json!r})
        except BaseException as caught:
            error = caught
        else:
            error = None
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(repr(error), reports)
        del body
        assert larkspur.parse(b"a[b]=1", True) == ({{"a[b]": ["1"]}}, {{"a": {{"b": "1"}}}})
        print("healthy")
        """
    )
    lines = completed.stdout.splitlines()
    assert completed.returncode == 0 and lines[-1:] == ["healthy"], (
        f"exit {completed.returncode}: {completed.stdout[-2000:]}\n{completed.stderr[-3000:]}"
    )
    assert lines[0] == "MemoryError() []", lines[0]
