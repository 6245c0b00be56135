"""The source layers: each folder of src/ includes only its own and the ones
below it (python -> nested -> form -> shared), and only the Python edge
includes Python.h."""

import pathlib
import re

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
LAYERS = ["shared", "form", "nested", "python"]  # bottom first
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)


def sources():
    return sorted(p for p in SRC.rglob("*") if p.suffix in {".h", ".cpp", ".inc"})


def test_every_source_sits_in_a_layer():
    stray = [str(p.relative_to(SRC)) for p in sources() if p.relative_to(SRC).parts[0] not in LAYERS]
    assert not stray, f"sources outside the layer folders: {stray}"


def test_no_include_runs_upward():
    upward = []
    for path in sources():
        layer = LAYERS.index(path.relative_to(SRC).parts[0])
        for kind, target in INCLUDE.findall(path.read_text()):
            if kind != '"':
                continue
            top = target.split("/")[0]
            assert top in LAYERS, f"{path.relative_to(SRC)} includes {target!r}, outside src's layers"
            if LAYERS.index(top) > layer:
                upward.append(f"{path.relative_to(SRC)} -> {target}")
    assert not upward, f"includes that run upward: {upward}"


def test_only_the_python_edge_includes_python_h():
    outside = [
        str(p.relative_to(SRC))
        for p in sources()
        if p.relative_to(SRC).parts[0] != "python"
        and any(t == "Python.h" for _, t in INCLUDE.findall(p.read_text()))
    ]
    assert not outside, f"Python.h included below the Python edge: {outside}"
