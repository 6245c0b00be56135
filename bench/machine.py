"""What the benchmarks ran on: the CPU's model name."""

from __future__ import annotations

import pathlib
import platform


def cpu_model() -> str:
    """The model name from /proc/cpuinfo, or what platform knows elsewhere."""
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()
