"""Real servers on 127.0.0.1 for the integration tests and the load
benchmark: gunicorn (WSGI) and uvicorn (ASGI) serving an application of
tests/python/apps, on a free port, in a child process that is always
stopped."""

import contextlib
import os
import pathlib
import signal
import socket
import subprocess
import sys
import time

import larkspur

HERE = pathlib.Path(__file__).resolve().parent
APPS = HERE / "apps"
PACKAGE_DIR = HERE.parents[1] / "python"
START_SECONDS = 30


def _die_with_parent():
    # In the child before exec: the server gets SIGTERM when the process that
    # started it ends, however it ends, so that no server outlives a test run.
    import ctypes

    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def server_command(server, target, port, workers=1):
    if server == "gunicorn":
        return [sys.executable, "-m", "gunicorn", "--bind", f"127.0.0.1:{port}", "--workers", str(workers),
                "--worker-class", "sync", "--chdir", str(APPS), "--log-level", "warning", target]
    if server == "uvicorn":
        return [sys.executable, "-m", "uvicorn", "--host", "127.0.0.1", "--port", str(port),
                "--workers", str(workers), "--app-dir", str(APPS), "--lifespan", "off",
                "--log-level", "warning", "--no-access-log", target]
    raise ValueError(server)


def server_environment(parser):
    env = dict(os.environ)
    module_dir = str(pathlib.Path(larkspur.__file__).resolve().parent)
    env["PYTHONPATH"] = os.pathsep.join([module_dir, str(PACKAGE_DIR), str(APPS)])
    env["LARKSPUR_APP_PARSER"] = parser
    return env


def _accepts(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.5):
        return True
    return False


@contextlib.contextmanager
def serving(server, target, parser, log_path, *, workers=1, prefix=(), attempts=3):
    """Runs the server and yields its base URL; stops it on the way out. A
    port taken between its choice and the server's bind is tried again."""
    for attempt in range(attempts):
        port = free_port()
        with open(log_path, "ab") as log:
            process = subprocess.Popen([*prefix, *server_command(server, target, port, workers)],
                                       env=server_environment(parser), stdout=log, stderr=log,
                                       stdin=subprocess.DEVNULL, start_new_session=True,
                                       preexec_fn=_die_with_parent)
        try:
            deadline = time.monotonic() + START_SECONDS
            while process.poll() is None and not _accepts(port):
                if time.monotonic() > deadline:
                    raise TimeoutError(f"{server} {target} did not start; see {log_path}")
                time.sleep(0.05)
            if process.poll() is None:
                yield f"http://127.0.0.1:{port}", process
                return
        finally:
            stop(process)
        if attempt + 1 == attempts:
            raise RuntimeError(f"{server} {target} exited with {process.returncode}; see {log_path}")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            # The server's own session: its workers go with it.
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=10)
