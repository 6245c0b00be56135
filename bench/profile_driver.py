"""A small driver to profile under callgrind: many calls of one thing.

    python3.14 bench/profile_driver.py MODULE_DIR BODY_FILE MODE [CALLS]

MODE is grouped (parse(body, False)), nested (parse(body, True)),
floor_grouped or floor_nested (marshal.loads of the same objects, the floor
that the benchmarks compare parse with). The garbage collector is off during
the calls, as in the benchmark's samples. Run it once with CALLS and once
with 0 calls and give both to callgrind_top.py to get the cost of one call.
"""

import gc
import marshal
import pathlib
import sys

module_dir, body_file, mode = sys.argv[1:4]
calls = int(sys.argv[4]) if len(sys.argv) > 4 else 50
sys.path.insert(0, str(pathlib.Path(module_dir).resolve()))
import larkspur  # noqa: E402

body = pathlib.Path(body_file).read_bytes()
grouped, nested = larkspur.parse(body, True)
gc.disable()
if mode == "grouped":
    for _ in range(calls):
        larkspur.parse(body, False)
elif mode == "nested":
    for _ in range(calls):
        larkspur.parse(body, True)
elif mode in ("floor_grouped", "floor_nested"):
    data = marshal.dumps(grouped if mode == "floor_grouped" else nested, 2)
    for _ in range(calls):
        marshal.loads(data)
else:
    raise SystemExit(f"unknown mode {mode!r}")
