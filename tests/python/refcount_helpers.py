"""Counting what a run of calls leaves behind: the interpreter's total of
references (debug builds only) and its count of allocated memory blocks."""

import gc
import sys

# Only an interpreter built with Py_REF_DEBUG keeps the total of references.
DEBUG_BUILD = hasattr(sys, "gettotalrefcount")


def snapshot():
    """(total references or None, allocated blocks) after a full collection."""
    gc.collect()
    refs = sys.gettotalrefcount() if DEBUG_BUILD else None
    return refs, sys.getallocatedblocks()


def growth(action, *, rounds=4, warmup=2):
    """Runs `action` `warmup` times, then `rounds` more times, and returns one
    (references, blocks) growth pair per measured round. The warm-up fills the
    interpreter's caches, free lists and specialised bytecode, so that what a
    measured round adds is what the action itself keeps."""
    for _ in range(warmup):
        action()
    deltas = []
    before = snapshot()
    for _ in range(rounds):
        action()
        after = snapshot()
        refs = None if after[0] is None else after[0] - before[0]
        deltas.append((refs, after[1] - before[1]))
        before = after
    return deltas


def growth_beyond_measuring(action, *, rounds=2, warmup=1, most=8):
    """growth() of `action` less growth() of doing nothing, round by round,
    once it has settled. The measuring itself keeps a few objects, more in its
    first rounds than later (3, 2, 1, 1, ... blocks), and the first rounds of
    an action early in a process may still fill the interpreter's caches:
    after `warmup` rounds, measured rounds go on (up to `most` more) until
    `rounds` of them in a row keep alike, and those are returned. A leak keeps
    alike in every round."""
    baseline = growth(lambda: None, rounds=most + rounds, warmup=warmup)
    for _ in range(warmup):
        action()
    beyond = []
    before = snapshot()
    for base_refs, base_blocks in baseline:
        action()
        after = snapshot()
        refs = None if after[0] is None else after[0] - before[0] - base_refs
        beyond.append((refs, after[1] - before[1] - base_blocks))
        before = after
        if len(beyond) >= rounds and len(set(beyond[-rounds:])) == 1:
            break
    return beyond[-rounds:]


def leaked(deltas, tolerance):
    """The per-round growth of whichever count grew in every round by more than
    `tolerance`, or None. A real leak shows in every round; the interpreter's
    own noise (a cache resized, a free list trimmed) does not."""
    for index, name in ((0, "references"), (1, "allocated blocks")):
        values = [delta[index] for delta in deltas]
        if values[0] is not None and all(value > tolerance for value in values):
            return f"{name} grew by {values} per round"
    return None


def assert_no_growth(action, *, calls, tolerance=None, rounds=4, warmup=2):
    """Fails when `calls` repetitions of `action` keep something in every round.
    With the default tolerance a leak of one reference or block in every
    fourth call is found."""
    if tolerance is None:
        tolerance = max(4, calls // 4)

    def run():
        for _ in range(calls):
            action()

    found = leaked(growth(run, rounds=rounds, warmup=warmup), tolerance)
    assert found is None, f"{calls} calls per round leak: {found}"


def run_python(script, timeout=120):
    """Runs `script` in a fresh interpreter that imports this module build."""
    import os
    import subprocess
    import textwrap

    import larkspur

    module_dir = os.path.dirname(os.path.abspath(larkspur.__file__))
    prelude = f"import sys\nsys.path.insert(0, {module_dir!r})\n"
    return subprocess.run(
        [sys.executable, "-c", prelude + textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )
