"""Packaging as `make wheel` does it: the source distribution holds the
tracked files a build needs, the wheel built from it is repaired to a
manylinux tag, exports one symbol and needs no libstdc++, and a fresh
virtual environment that installs it imports the module and the
integrations package, runs the README's examples and has the parse-form
command. One build per session (it compiles the module); nothing is
fetched."""

import importlib.util
import json
import os
import pathlib
import re
import shutil
import site
import subprocess
import sys
import sysconfig
import tarfile
import textwrap
import tomllib
import zipfile

import pytest

from conftest import PROJECT_ROOT, SANITIZED

NM = shutil.which("nm")
needs_nm = pytest.mark.skipif(NM is None, reason="nm is not installed")

pytestmark = [
    pytest.mark.skipif(SANITIZED, reason="packaging is checked by the uninstrumented run"),
    pytest.mark.skipif(
        hasattr(sys, "gettotalrefcount"), reason="packaging is checked by the release interpreter's run"
    ),
    pytest.mark.skipif(
        importlib.util.find_spec("build") is None or importlib.util.find_spec("scikit_build_core") is None,
        reason="the build frontend or scikit-build-core is not installed",
    ),
    pytest.mark.skipif(shutil.which("auditwheel") is None, reason="auditwheel is not installed"),
]

VERSION = re.search(
    r"^project\(larkspur VERSION ([0-9.]+)", (PROJECT_ROOT / "CMakeLists.txt").read_text(), re.MULTILINE
)[1]
REQUIRES_PYTHON = tomllib.loads((PROJECT_ROOT / "pyproject.toml").read_text())["project"]["requires-python"]
EXTENSION = f"larkspur{sysconfig.get_config_var('EXT_SUFFIX')}"
# The stub also as a stub-only package: mypy does not read a single-file
# module's .pyi from site-packages, only a package's.
STUB_PACKAGE = "larkspur-stubs/__init__.pyi"
# The list of tracked files that `make test` and `make wheel` write outside
# the root; without it the sdist is made from the working tree.
TRACKED_FILES = PROJECT_ROOT / "build" / "tracked-files"
# The newest glibc that the wheel's tag may ask for.
MAX_GLIBC = (2, 28)
SAMPLE = b"user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+"
SAMPLE_JSON = {
    "grouped": {"user[name]": ["Ann"], "user[tags][]": ["a", "b"], "x": [" 1 "]},
    "nested": {"user": {"name": "Ann", "tags": {"": ["a", "b"]}}, "x": "1"},
}


def run(command, **options):
    completed = subprocess.run(command, capture_output=True, text=True, timeout=280, **options)
    assert completed.returncode == 0, (
        f"{' '.join(map(str, command))} failed ({completed.returncode}):\n"
        f"{completed.stdout[-4000:]}\n{completed.stderr[-4000:]}"
    )
    return completed.stdout


def tracked_files():
    return {name for name in TRACKED_FILES.read_bytes().decode().split("\0") if name}


@pytest.fixture(scope="module")
def build_output(tmp_path_factory):
    """What tools/build-wheel (which `make wheel` runs) prints and writes:
    the sdist from the tracked files, the wheel built from the unpacked
    sdist (which shows the sdist complete) and repaired by auditwheel."""
    work = tmp_path_factory.mktemp("packaging")
    out = work / "dist"
    listing = ["--files", TRACKED_FILES] if TRACKED_FILES.is_file() else []
    printed = run(
        [sys.executable, PROJECT_ROOT / "tools" / "build-wheel", "--out", out, "--work", work,
         "--python", sys.executable, *listing],
        cwd=work,
    )
    [sdist] = out.glob("*.tar.gz")
    [wheel] = out.glob("*.whl")
    return sdist, wheel, printed


@pytest.fixture(scope="module")
def distributions(build_output):
    sdist, wheel, _ = build_output
    return sdist, wheel


@pytest.fixture(scope="module")
def extension(distributions, tmp_path_factory):
    """The module file as the wheel holds it."""
    _, wheel = distributions
    where = tmp_path_factory.mktemp("unpacked")
    zipfile.ZipFile(wheel).extract(EXTENSION, where)
    return where / EXTENSION


@pytest.fixture(scope="module")
def venv(distributions, tmp_path_factory):
    """A fresh virtual environment (no pip, no system site packages) into
    which the wheel was installed offline."""
    _, wheel = distributions
    venv = tmp_path_factory.mktemp("venv")
    run([sys.executable, "-m", "venv", "--without-pip", venv])
    run(
        [sys.executable, "-m", "pip", "--python", venv / "bin" / "python", "--disable-pip-version-check",
         "install", "--no-deps", "--no-index", "--no-cache-dir", wheel],
        env=dict(os.environ, PIP_NO_INPUT="1"),
    )
    return venv


@pytest.fixture(scope="module")
def venv_python(venv):
    return venv / "bin" / "python"


def test_wheel_is_tagged_manylinux_for_an_old_enough_glibc(build_output):
    _, wheel, printed = build_output
    match = re.fullmatch(rf"larkspur-{re.escape(VERSION)}-cp314-cp314{sys.abiflags}-manylinux_(\d+)_(\d+)_x86_64\.whl", wheel.name)
    assert match, f"not a manylinux wheel of larkspur {VERSION}: {wheel.name}"
    assert (int(match[1]), int(match[2])) <= MAX_GLIBC, wheel.name
    # auditwheel show ran on the repaired wheel and agrees with its name.
    tag = wheel.name.split("-")[-1].removesuffix(".whl")
    assert f'consistent with the following platform tag: "{tag}"' in " ".join(printed.split())


@needs_nm
def test_wheel_module_exports_its_init_function_and_needs_no_libstdcxx(extension):
    defined = subprocess.run([NM, "-D", "--defined-only", extension], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in defined.stdout.splitlines() if line.strip()] == ["PyInit_larkspur"]
    needed = subprocess.run([NM, "-D", "--undefined-only", extension], capture_output=True, text=True, check=True)
    versions = set(re.findall(r"@+([A-Z]+)_([0-9.]+)", needed.stdout))
    assert not {name for name, _ in versions} & {"GLIBCXX", "CXXABI"}, f"libstdc++ needed: {sorted(versions)}"
    newest = max(tuple(map(int, number.split("."))) for name, number in versions if name == "GLIBC")
    assert newest <= MAX_GLIBC, f"needs glibc {newest}: {sorted(versions)}"


def test_wheel_holds_the_module_the_stub_the_package_and_metadata(distributions):
    _, wheel = distributions
    archive = zipfile.ZipFile(wheel)
    names = [name for name in archive.namelist() if not name.endswith("/")]  # auditwheel adds directories
    payload = sorted(name for name in names if ".dist-info/" not in name and not name.startswith("larkspur_web/"))
    assert payload in ([EXTENSION, "larkspur.pyi"], sorted([EXTENSION, "larkspur.pyi", STUB_PACKAGE])), (
        f"unexpected files in the wheel: {payload}"
    )
    package = {name.removeprefix("larkspur_web/") for name in names if name.startswith("larkspur_web/")}
    assert {"__init__.py", "__main__.py", "cli.py"} <= package
    assert {path.name for path in (PROJECT_ROOT / "python" / "larkspur_web").glob("*.py")} == package
    info = f"larkspur-{VERSION}.dist-info"
    metadata = archive.read(f"{info}/METADATA").decode()
    assert f"Requires-Python: {REQUIRES_PYTHON}" in metadata
    assert "Name: larkspur" in metadata
    assert f"Version: {VERSION}" in metadata
    assert "example.invalid" not in metadata and "Project-URL" not in metadata
    assert "Classifier: Programming Language :: Python :: 3.14" in metadata
    entry_points = archive.read(f"{info}/entry_points.txt").decode()
    assert re.search(r"^parse-form = larkspur_web\.cli:main$", entry_points, re.MULTILINE), entry_points


def test_sdist_holds_the_tracked_sources_and_nothing_else(distributions):
    sdist, _ = distributions
    prefix = f"larkspur-{VERSION}/"
    members = {
        member.name.removeprefix(prefix) for member in tarfile.open(sdist).getmembers() if member.isfile()
    }
    sources = {
        str(path.relative_to(PROJECT_ROOT))
        for path in (PROJECT_ROOT / "src").rglob("*")
        if path.is_file() and path.suffix in {".cpp", ".h", ".inc", ".map", ".pyi"}
    }
    sources |= {str(path.relative_to(PROJECT_ROOT)) for path in (PROJECT_ROOT / "python").rglob("*.py")}
    expected = sources | {"pyproject.toml", "CMakeLists.txt", "LICENSE", "README.md", "PKG-INFO"}
    assert not expected - members, f"missing from the sdist: {sorted(expected - members)}"
    assert not [name for name in members if name.startswith(("build/", "dist/"))]
    if not TRACKED_FILES.is_file():
        pytest.skip("no build/tracked-files (written by make test and make wheel): the sdist came from the tree")
    untracked = members - tracked_files() - {"PKG-INFO"}
    assert not untracked, f"files git does not track in the sdist: {sorted(untracked)}"


def test_fresh_venv_imports_the_installed_module(venv_python, tmp_path):
    # -I: no PYTHONPATH, no user site, no current directory; only the venv.
    script = textwrap.dedent(
        """\
        import importlib.metadata, pathlib, sysconfig
        import larkspur, larkspur_web
        here = pathlib.Path(larkspur.__file__)
        platlib = pathlib.Path(sysconfig.get_paths()["platlib"])
        assert here.parent == platlib, here
        assert pathlib.Path(larkspur_web.__file__).parent == platlib / "larkspur_web", larkspur_web.__file__
        assert (here.parent / "larkspur.pyi").is_file(), "the stub is not beside the module"
        assert larkspur.parse(b"user[name]=Ann&x=+1+", True) == (
            {"user[name]": ["Ann"], "x": [" 1 "]}, {"user": {"name": "Ann"}, "x": "1"})
        print(importlib.metadata.version("larkspur"))
        """
    )
    output = run([venv_python, "-I", "-c", script], cwd=tmp_path)
    assert output.strip() == VERSION


def test_fresh_venv_runs_the_readme_examples(venv_python, tmp_path):
    # The examples run against the installed wheel; the root's own
    # site-packages come after the venv's, for any framework they import.
    runner = tmp_path / "readme_examples.py"
    shutil.copy2(pathlib.Path(__file__).with_name("readme_examples.py"), runner)
    output = run([venv_python, "-I", runner, PROJECT_ROOT / "README.md", *site.getsitepackages()], cwd=tmp_path)
    assert f"larkspur from {venv_python.parents[1]}" in output, output


@pytest.mark.parametrize("command", [["bin/parse-form"], ["bin/python", "-I", "-m", "larkspur_web"]],
                         ids=["parse-form", "python -m larkspur_web"])
def test_fresh_venv_has_the_command(venv, command, tmp_path):
    completed = subprocess.run(
        [venv / command[0], *command[1:], "--nested", "--compact"],
        input=SAMPLE, capture_output=True, timeout=60, cwd=tmp_path,
    )
    assert (completed.returncode, completed.stderr) == (0, b"")
    assert json.loads(completed.stdout) == SAMPLE_JSON


def test_installed_stub_is_what_mypy_reads(distributions, venv_python, tmp_path):
    _, wheel = distributions
    if STUB_PACKAGE not in zipfile.ZipFile(wheel).namelist():
        pytest.skip(
            f"the wheel has no {STUB_PACKAGE}: mypy skips a single-file module's stub in "
            "site-packages, so an installed larkspur is untyped to mypy"
        )
    pytest.importorskip("mypy")
    client = tmp_path / "client.py"
    client.write_text(
        "import larkspur\n"
        "from typing import assert_type\n"
        "assert_type(larkspur.parse(b'', False)[0], dict[str, list[str]])\n"
    )
    run(
        [sys.executable, "-m", "mypy", "--strict", "--python-executable", venv_python,
         "--cache-dir", tmp_path / "cache", client],
        cwd=tmp_path,
    )
