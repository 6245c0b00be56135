"""The type stub src/larkspur.pyi: mypy reads it as a client's checker would,
it agrees with the module it describes, and wrong calls are reported."""

import ast
import inspect
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import larkspur
from conftest import PROJECT_ROOT

pytest.importorskip("mypy", reason="mypy is not installed for this interpreter")

STUB = PROJECT_ROOT / "src" / "larkspur.pyi"
CLIENT = PROJECT_ROOT / "tests" / "python" / "typing_client" / "parse_calls.py"
# Names the stub declares for checkers only, which the module does not hold.
TYPING_ONLY_NAMES = ["NestedValue"]


@pytest.fixture(scope="module")
def stub_dir(tmp_path_factory):
    """A directory holding only the stub, to put on MYPYPATH: the module's
    build directory would offer mypy nothing it can read."""
    directory = tmp_path_factory.mktemp("stub")
    shutil.copy(STUB, directory / "larkspur.pyi")
    return directory


def environment_importing_the_module(**extra):
    """This process's environment, with the directory from which this session
    imported larkspur put first on PYTHONPATH."""
    module_dir = str(pathlib.Path(larkspur.__file__).parent)
    search_path = os.pathsep.join(filter(None, [module_dir, os.environ.get("PYTHONPATH")]))
    return dict(os.environ, PYTHONPATH=search_path, **extra)


def run_mypy_tool(stub_dir, *arguments, tool="mypy"):
    env = environment_importing_the_module(MYPYPATH=str(stub_dir))
    if tool == "mypy":
        # A static check imports nothing, so a sanitizer runtime preloaded
        # for the module under test has no business in it.
        env.pop("LD_PRELOAD", None)
        arguments = ("--cache-dir", str(stub_dir / ".mypy_cache"), *arguments)
    completed = subprocess.run(
        [sys.executable, "-m", tool, *arguments],
        capture_output=True,
        text=True,
        env=env,
        cwd=stub_dir,
        timeout=240,
    )
    return completed.returncode, completed.stdout + completed.stderr


def test_client_calls_check_under_strict(stub_dir):
    # Every assert_type must hold and every wrong call must be rejected with
    # its expected code, or --strict (with --warn-unused-ignores) reports it.
    status, output = run_mypy_tool(stub_dir, "--strict", "--strict-bytes", str(CLIENT))
    assert status == 0, f"mypy found faults in the typed client:\n{output}"


def test_client_runs_with_the_typing_only_names_imported_as_documented():
    completed = subprocess.run(
        [sys.executable, str(CLIENT)],
        capture_output=True,
        text=True,
        env=environment_importing_the_module(),
        timeout=60,
    )
    assert completed.returncode == 0, completed.stderr


def test_revealed_types_and_a_wrong_call(stub_dir):
    snippet = stub_dir / "snippet.py"
    snippet.write_text(
        textwrap.dedent(
            """\
            import larkspur
            reveal_type(larkspur.parse(b"a=1", False))
            reveal_type(larkspur.parse(b"a=1", True))
            flag: bool = True
            reveal_type(larkspur.parse(b"a=1", flag)[1])
            larkspur.parse("a=1", True)
            """
        )
    )
    status, output = run_mypy_tool(stub_dir, str(snippet))
    # Older mypy releases spell the builtin types with their module.
    output = output.replace("builtins.", "")
    nested = "dict[str, str | None | list[...] | dict[str, ...]]"
    for line, revealed in [
        (2, "tuple[dict[str, list[str]], None]"),
        (3, f"tuple[dict[str, list[str]], {nested}]"),
        (5, f"{nested} | None"),
    ]:
        assert f'snippet.py:{line}: note: Revealed type is "{revealed}"' in output, output
    assert (
        'snippet.py:6: error: No overload variant of "parse" matches argument types "str", "bool"'
        in output
    ), output
    assert status == 1, output


def test_stub_agrees_with_the_module_at_run_time(stub_dir):
    # stubtest compares every name, parameter and __all__ with the imported
    # module; the typing-only names are allowed, and an allowance that is no
    # longer needed is reported too.
    allowlist = stub_dir / "allowlist.txt"
    allowlist.write_text("".join(f"larkspur.{name}\n" for name in TYPING_ONLY_NAMES))
    status, output = run_mypy_tool(
        stub_dir, "larkspur", "--allowlist", str(allowlist), tool="mypy.stubtest"
    )
    assert status == 0, f"the stub disagrees with the module:\n{output}"


def stub_overloads():
    tree = ast.parse(STUB.read_text())
    return [node for node in tree.body if isinstance(node, ast.FunctionDef) and node.name == "parse"]


def test_every_overload_has_the_runtime_parameters():
    runtime = inspect.signature(larkspur.parse)
    expected = [(name, parameter.kind) for name, parameter in runtime.parameters.items()]
    assert expected == [
        ("body", inspect.Parameter.POSITIONAL_OR_KEYWORD),
        ("build_json", inspect.Parameter.POSITIONAL_OR_KEYWORD),
    ]
    overloads = stub_overloads()
    assert len(overloads) == 3, "expected the False, True and bool overloads of parse"
    for overload in overloads:
        arguments = overload.args
        assert not (arguments.posonlyargs or arguments.kwonlyargs or arguments.vararg or arguments.kwarg)
        assert not arguments.defaults, f"line {overload.lineno}: parse has no defaults"
        names = [(argument.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD) for argument in arguments.args]
        assert names == expected, f"overload at line {overload.lineno}"


def test_stub_docstring_is_the_runtime_one():
    documented = [ast.get_docstring(overload) for overload in stub_overloads()]
    assert documented[0] == larkspur.parse.__doc__
    assert documented[1:] == [None, None]
