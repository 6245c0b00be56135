"""The module as packaged: built and installed by pip from the source tree,
exporting PyInit_larkspur alone, and importable from where it was installed."""

import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

import larkspur
from conftest import PROJECT_ROOT, SANITIZED

NM = shutil.which("nm")
# The file name the running interpreter gives an extension module, such as
# larkspur.cpython-314-x86_64-linux-gnu.so.
MODULE_FILE = "larkspur" + sysconfig.get_config_var("EXT_SUFFIX")
needs_nm = pytest.mark.skipif(NM is None, reason="nm is not installed")


def exported_symbols(shared_object):
    """The names of the dynamic symbols that `shared_object` defines."""
    listing = subprocess.run(
        [NM, "-D", "--defined-only", str(shared_object)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return sorted(line.split()[-1] for line in listing.splitlines() if line.strip())


@needs_nm
def test_imported_module_exports_only_its_init_function():
    assert exported_symbols(pathlib.Path(larkspur.__file__)) == ["PyInit_larkspur"]


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The directory into which pip installed a fresh build of the project."""
    root = tmp_path_factory.mktemp("pip-install")
    target = root / "site"
    subprocess.run(
        [
            sys.executable, "-m", "pip", "install",
            "--quiet", "--no-input", "--disable-pip-version-check", "--root-user-action=ignore",
            "--no-index", "--no-build-isolation", "--no-deps",
            "--target", str(target),
            f"--config-settings=build-dir={root / 'build'}",
            str(PROJECT_ROOT),
        ],
        check=True,
        timeout=600,
    )
    return target


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtimes preloaded in that run would reach pip, its compiler and the child interpreter")
class TestPipInstall:
    def test_installs_one_extension_module(self, installed):
        assert MODULE_FILE.startswith("larkspur.cpython-314")
        modules = [path.name for path in installed.iterdir() if path.name.endswith(".so")]
        assert modules == [MODULE_FILE], f"installed: {sorted(p.name for p in installed.iterdir())}"

    @needs_nm
    def test_installed_module_exports_only_its_init_function(self, installed):
        assert exported_symbols(installed / MODULE_FILE) == ["PyInit_larkspur"]

    def test_installed_module_imports_and_parses(self, installed):
        # Isolated mode: neither the working directory nor PYTHONPATH can
        # bring in another build of the module.
        script = (
            "import sys\n"
            f"sys.path.insert(0, {str(installed)!r})\n"
            "import larkspur\n"
            "print(larkspur.__file__)\n"
            "print(repr(larkspur.parse(b'user[name]=Ann&user[tags][]=a&user[tags][]=b&x=+1+', True)))\n"
        )
        completed = subprocess.run(
            [sys.executable, "-I", "-c", script],
            check=True,
            capture_output=True,
            text=True,
            timeout=60,
        )
        location, result = completed.stdout.splitlines()
        assert pathlib.Path(location).parent == installed
        assert result == repr(
            (
                {"user[name]": ["Ann"], "user[tags][]": ["a", "b"], "x": [" 1 "]},
                {"user": {"name": "Ann", "tags": {"": ["a", "b"]}}, "x": "1"},
            )
        )
