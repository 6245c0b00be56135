"""Packaging: the source distribution holds what a build needs, the wheel
built from it installs the module and its stub, and a fresh virtual
environment imports the installed module. One build per session (it compiles
the module); nothing is fetched."""

import importlib.util
import os
import pathlib
import subprocess
import sys
import sysconfig
import tarfile
import textwrap
import tomllib
import zipfile

import pytest

from conftest import PROJECT_ROOT, SANITIZED

pytestmark = [
    pytest.mark.skipif(SANITIZED, reason="packaging is checked by the uninstrumented run"),
    pytest.mark.skipif(
        hasattr(sys, "gettotalrefcount"), reason="packaging is checked by the release interpreter's run"
    ),
    pytest.mark.skipif(
        importlib.util.find_spec("build") is None or importlib.util.find_spec("scikit_build_core") is None,
        reason="the build frontend or scikit-build-core is not installed",
    ),
]

PROJECT = tomllib.loads((PROJECT_ROOT / "pyproject.toml").read_text())["project"]
EXTENSION = f"larkspur{sysconfig.get_config_var('EXT_SUFFIX')}"
# The stub also as a stub-only package: mypy does not read a single-file
# module's .pyi from site-packages, only a package's.
STUB_PACKAGE = "larkspur-stubs/__init__.pyi"


def run(command, **options):
    completed = subprocess.run(command, capture_output=True, text=True, timeout=280, **options)
    assert completed.returncode == 0, (
        f"{' '.join(map(str, command))} failed ({completed.returncode}):\n"
        f"{completed.stdout[-4000:]}\n{completed.stderr[-4000:]}"
    )
    return completed.stdout


@pytest.fixture(scope="module")
def distributions(tmp_path_factory):
    """Builds the sdist from the working tree and then the wheel from the
    unpacked sdist (the frontend's default), so that the wheel's build also
    proves the sdist complete. scikit-build-core works in a build directory of
    this session's own, away from the tree's build/."""
    work = tmp_path_factory.mktemp("packaging")
    out = work / "dist"
    run(
        [sys.executable, "-m", "build", "--no-isolation", "--outdir", out,
         f"--config-setting=build-dir={work / 'build'}", PROJECT_ROOT],
        cwd=work,
    )
    [sdist] = out.glob("*.tar.gz")
    [wheel] = out.glob("*.whl")
    return sdist, wheel


@pytest.fixture(scope="module")
def venv_python(distributions, tmp_path_factory):
    """The interpreter of a fresh virtual environment (no pip, no system site
    packages) into which the wheel was installed offline."""
    _, wheel = distributions
    venv = tmp_path_factory.mktemp("venv")
    run([sys.executable, "-m", "venv", "--without-pip", venv])
    python = venv / "bin" / "python"
    run(
        [sys.executable, "-m", "pip", "--python", python, "--disable-pip-version-check",
         "install", "--no-deps", "--no-index", "--no-cache-dir", wheel],
        env=dict(os.environ, PIP_NO_INPUT="1"),
    )
    return python


def test_wheel_holds_the_module_the_stub_and_metadata(distributions):
    _, wheel = distributions
    assert wheel.name.startswith(f"larkspur-{PROJECT['version']}-cp314-cp314{sys.abiflags}-")
    names = zipfile.ZipFile(wheel).namelist()
    integrations = sorted(name for name in names if name.startswith("larkspur_web/"))
    package = PROJECT_ROOT / "python"
    assert integrations == sorted(str(path.relative_to(package)) for path in package.glob("larkspur_web/*.py"))
    payload = sorted(name for name in names if ".dist-info/" not in name and name not in integrations)
    assert payload in ([EXTENSION, "larkspur.pyi"], sorted([EXTENSION, "larkspur.pyi", STUB_PACKAGE])), (
        f"unexpected files in the wheel: {payload}"
    )
    metadata = zipfile.ZipFile(wheel).read(f"larkspur-{PROJECT['version']}.dist-info/METADATA").decode()
    assert f"Requires-Python: {PROJECT['requires-python']}" in metadata
    assert "Name: larkspur" in metadata


def test_sdist_holds_the_sources_and_no_build_output(distributions):
    sdist, _ = distributions
    prefix = f"larkspur-{PROJECT['version']}/"
    members = {name.removeprefix(prefix) for name in tarfile.open(sdist).getnames()}
    sources = {
        str(path.relative_to(PROJECT_ROOT))
        for path in (PROJECT_ROOT / "src").rglob("*")
        if path.is_file() and path.suffix in {".cpp", ".h", ".map", ".pyi"}
    }
    expected = sources | {"pyproject.toml", "CMakeLists.txt", "LICENSE", "README.md", "PKG-INFO"}
    assert not expected - members, f"missing from the sdist: {sorted(expected - members)}"
    assert not [name for name in members if name.startswith(("build/", "dist/"))]


def test_fresh_venv_imports_the_installed_module(venv_python, tmp_path):
    # -I: no PYTHONPATH, no user site, no current directory; only the venv.
    script = textwrap.dedent(
        """\
        import importlib.metadata, pathlib, sysconfig
        import larkspur
        here = pathlib.Path(larkspur.__file__)
        assert here.parent == pathlib.Path(sysconfig.get_paths()["platlib"]), here
        assert (here.parent / "larkspur.pyi").is_file(), "the stub is not beside the module"
        assert larkspur.parse(b"user[name]=Ann&x=+1+", True) == (
            {"user[name]": ["Ann"], "x": [" 1 "]}, {"user": {"name": "Ann"}, "x": "1"})
        print(importlib.metadata.version("larkspur"))
        """
    )
    output = run([venv_python, "-I", "-c", script], cwd=tmp_path)
    assert output.strip() == PROJECT["version"]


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
