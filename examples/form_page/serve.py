"""Serves the form page on 127.0.0.1 with one framework's integration:
gunicorn for the WSGI apps, uvicorn for the ASGI ones.

    python3.14 serve.py [--framework NAME] [--port PORT]

NAME is one of FRAMEWORKS (default flask); PORT 0 (the default) takes a free
one. larkspur must be importable (PYTHONPATH); larkspur_web is taken from
this source tree when it is not installed. The browser tests start the same
commands."""

import argparse
import os
import pathlib
import socket
import sys

HERE = pathlib.Path(__file__).resolve().parent
PACKAGE_DIR = HERE.parents[1] / "python"

# framework: (server, application)
FRAMEWORKS = {
    "django": ("gunicorn", "django_app:application"),
    "django-asgi": ("uvicorn", "django_app:asgi_application"),
    "flask": ("gunicorn", "flask_app:app"),
    "starlette": ("uvicorn", "starlette_app:app"),
    "fastapi": ("uvicorn", "fastapi_app:app"),
}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def command(framework, port, *, log_level="info"):
    """The server's command line for framework on 127.0.0.1:port."""
    server, application = FRAMEWORKS[framework]
    if server == "gunicorn":
        return [sys.executable, "-m", "gunicorn", "--bind", f"127.0.0.1:{port}", "--workers", "1",
                "--worker-class", "sync", "--log-level", log_level, *_no_control_socket(), application]
    return [sys.executable, "-m", "uvicorn", "--host", "127.0.0.1", "--port", str(port), "--lifespan", "off",
            "--log-level", log_level, application]


def _no_control_socket():
    """gunicorn's option that keeps it from making its control socket, one
    path in the home directory that every server of the user would share;
    nothing where the gunicorn at hand has none."""
    try:
        from gunicorn import config
    except ImportError:
        return []
    return ["--no-control-socket"] if hasattr(config, "ControlSocketDisable") else []


def environment(*paths):
    """This environment with the apps, larkspur_web's source tree and paths
    (e.g. the larkspur module's directory) in front of PYTHONPATH."""
    env = dict(os.environ)
    front = [str(HERE), *map(str, paths), str(PACKAGE_DIR)]
    env["PYTHONPATH"] = os.pathsep.join(front + [p for p in [env.get("PYTHONPATH")] if p])
    return env


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--framework", choices=sorted(FRAMEWORKS), default="flask")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv)
    port = args.port or free_port()
    server, _ = FRAMEWORKS[args.framework]
    print(f"The form page ({args.framework} on {server}): http://127.0.0.1:{port}/  (Ctrl-C stops it)",
          flush=True)
    cmd = command(args.framework, port)
    os.execve(cmd[0], cmd, environment())


if __name__ == "__main__":
    main()
