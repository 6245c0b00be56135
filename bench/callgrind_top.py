"""Per-call instruction counts from two callgrind runs of profile_driver.py.

    python3 bench/callgrind_top.py CALLS RUN_WITH_CALLS RUN_WITH_NO_CALLS [TOP]

The driver does the same set-up in both runs, so the difference between a
run of CALLS calls and a run of none, divided by CALLS, is what one call
costs, deallocation of its result included. Prints the total and the
functions with the most instructions of their own (exclusive), then the
inclusive counts of the module's main steps.
"""

import re
import subprocess
import sys

LINE = re.compile(r"^\s*([\d,]+)\s+\([^)]*\)\s+(.*?)\s*$")
MAIN_STEPS = (
    "parse_entry", "group_pairs", "build_grouped_dict", "build_nested_tree",
    "normalise_tree", "convert_to_python",
)


def counts(path: str, inclusive: bool) -> tuple[int, dict[str, int]]:
    text = subprocess.run(
        ["callgrind_annotate", f"--inclusive={'yes' if inclusive else 'no'}", "--threshold=100",
         path],
        check=True, capture_output=True, text=True).stdout
    total = 0
    functions: dict[str, int] = {}
    for line in text.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        value = int(match.group(1).replace(",", ""))
        name = match.group(2)
        if name == "PROGRAM TOTALS":
            total = value
        else:
            name = re.sub(r"^\?\?\?:", "", name)
            functions[name] = functions.get(name, 0) + value
    return total, functions


def short(name: str) -> str:
    name = re.sub(r"std::basic_string_view<char, std::char_traits<char> >", "string_view", name)
    name = re.sub(r"\[/[^\]]*/([^/\]]+)\]$", r"[\1]", name)
    return name


def main() -> None:
    calls = int(sys.argv[1])
    with_calls, without_calls = sys.argv[2], sys.argv[3]
    top = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    total, functions = counts(with_calls, inclusive=False)
    base_total, base_functions = counts(without_calls, inclusive=False)
    per_call_total = (total - base_total) / calls
    print(f"instructions per call: {per_call_total:,.0f}")
    per_call = {name: (value - base_functions.get(name, 0)) / calls
                for name, value in functions.items()}
    for name, value in sorted(per_call.items(), key=lambda item: -item[1])[:top]:
        print(f"{value:14,.0f} {100 * value / per_call_total:5.1f}%  {short(name)}")
    _, inclusive = counts(with_calls, inclusive=True)
    _, base_inclusive = counts(without_calls, inclusive=True)
    lines = []
    for name, value in inclusive.items():
        if any(f"larkspur::{step}(" in name or f"::{step}(" in name for step in MAIN_STEPS):
            value = (value - base_inclusive.get(name, 0)) / calls
            if value > 0.01 * per_call_total:
                lines.append((value, name))
    if lines:
        print("inclusive:")
        for value, name in sorted(lines, reverse=True):
            print(f"{value:14,.0f} {100 * value / per_call_total:5.1f}%  {short(name)}")


if __name__ == "__main__":
    main()
