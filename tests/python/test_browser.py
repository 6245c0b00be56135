"""Headless Chromium, driven through selenium, fills and submits the forms of
examples/form_page, served by each framework's integration behind a real
server (gunicorn or uvicorn) on 127.0.0.1; what the page then shows as
parsed must be what was typed, ticked and selected, as a browser encodes
it.

Chromium and chromedriver are found on PATH, or named by LARKSPUR_CHROMIUM
and LARKSPUR_CHROMEDRIVER; without them (or selenium) the tests skip and say
why. LARKSPUR_SCREENSHOT=PATH writes a PNG of the page after a submit (the
README's picture)."""

import contextlib
import importlib.util
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
from dataclasses import dataclass, field

import pytest

import larkspur
from conftest import PROJECT_ROOT


def load_example(name):
    """A module of examples/form_page under a name of its own, so that its
    folder (whose apps share names with those of the other tests) stays off
    sys.path."""
    module_spec = importlib.util.spec_from_file_location(f"form_page_{name}",
        PROJECT_ROOT / "examples" / "form_page" / f"{name}.py")
    module = importlib.util.module_from_spec(module_spec)
    sys.modules[module_spec.name] = module
    module_spec.loader.exec_module(module)
    return module


page = load_example("page")
serve = load_example("serve")

webdriver = pytest.importorskip("selenium.webdriver", reason="selenium is not installed (Debian: python3-selenium)")

from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.remote.remote_connection import RemoteConnection  # noqa: E402
from selenium.webdriver.support import expected_conditions  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

# One browser and one server per framework serve all the cases: the fixtures
# are shared, so pytest-run-parallel runs these in one thread.
pytestmark = pytest.mark.thread_unsafe

# Every wait is bounded: the server's start, each WebDriver command, a page's
# load and the answer to a submit.
SERVER_START_SECONDS = 30
COMMAND_SECONDS = 60
PAGE_SECONDS = 30
STOP_SECONDS = 10

CHROMIUM_FLAGS = (
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    # With no network here, Chromium's own connections (updates, sync,
    # safe browsing) would be refused many at a time.
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    # Containers often give /dev/shm only 64 MB; Chromium then keeps its
    # shared memory in /tmp.
    "--disable-dev-shm-usage",
    "--window-size=1280,1000",
)


def find_program(what, setting, names, package):
    """The program named by the setting, else the first of names on PATH;
    skips the test saying what is missing."""
    named = os.environ.get(setting)
    if named:
        if not os.access(named, os.X_OK):
            pytest.skip(f"{setting}={named} is not an executable file")
        return named
    found = next(filter(None, map(shutil.which, names)), None)
    if found is None:
        pytest.skip(f"no {what}: none of {', '.join(names)} is on PATH, and {setting} names none "
                    f"(Debian: {package})")
    return found


def chromium_paths():
    return (find_program("Chromium", "LARKSPUR_CHROMIUM", ("chromium", "chromium-browser", "google-chrome"),
                         "chromium"),
            find_program("chromedriver", "LARKSPUR_CHROMEDRIVER", ("chromedriver",), "chromium-driver"))


def browser_environment():
    """This environment without the sanitizer runtimes that the sanitized
    test run preloads (for the interpreter and its servers): chromedriver
    aborts under them."""
    return {name: value for name, value in os.environ.items()
            if name not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    chromium, chromedriver = chromium_paths()
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in CHROMIUM_FLAGS:
        options.add_argument(flag)
    profile = tempfile.mkdtemp(prefix="larkspur-chromium-")
    options.add_argument(f"--user-data-dir={profile}")
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root.
        options.add_argument("--no-sandbox")
    log = tmp_path_factory.mktemp("chromium") / "chromedriver.log"
    # chromedriver in a process group of its own, which Chromium joins, so
    # that whatever quit() leaves behind can be ended at once.
    service = webdriver.ChromeService(executable_path=chromedriver, log_output=str(log), env=browser_environment(),
                                      popen_kw={"start_new_session": True, "preexec_fn": die_with_parent})
    previous_timeout = RemoteConnection.get_timeout()
    RemoteConnection.set_timeout(COMMAND_SECONDS)
    try:
        driver = webdriver.Chrome(options=options, service=service)
    except WebDriverException as error:
        RemoteConnection.set_timeout(previous_timeout)
        shutil.rmtree(profile, ignore_errors=True)
        pytest.fail(f"Chromium did not start ({chromium}, {chromedriver}): {error.msg}; see {log}")
    group = service.process.pid
    try:
        driver.set_page_load_timeout(PAGE_SECONDS)
        yield driver
    finally:
        try:
            # quit() ends the browser, then stops chromedriver, whatever the first did.
            driver.quit()
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(group, signal.SIGKILL)
            RemoteConnection.set_timeout(previous_timeout)
            shutil.rmtree(profile, ignore_errors=True)


def die_with_parent():
    # In the child before exec: it gets SIGTERM when the test run ends,
    # however it ends.
    import ctypes

    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def missing_modules(framework):
    server, application = serve.FRAMEWORKS[framework]
    wanted = {"django": "django", "flask": "flask", "starlette": "starlette", "fastapi": "fastapi"}
    needed = [server, wanted[framework.split("-")[0]]]
    return [name for name in needed if importlib.util.find_spec(name) is None]


def accepts(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.5):
        return True
    return False


def stop(process):
    if process.poll() is None:
        # SIGINT: gunicorn's quick shutdown (its graceful one waits for the
        # browser's idle connections); uvicorn takes it as it takes SIGTERM.
        process.send_signal(signal.SIGINT)
        try:
            process.wait(timeout=STOP_SECONDS)
        except subprocess.TimeoutExpired:
            # The server's own session: its workers go with it.
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=STOP_SECONDS)


@contextlib.contextmanager
def serving(framework, log_path, attempts=3):
    """Runs the form page's server for framework on a free port of 127.0.0.1
    and yields its address; stops it on the way out. A port taken between
    its choice and the server's bind is tried again."""
    module_dir = pathlib.Path(larkspur.__file__).resolve().parent
    for attempt in range(attempts):
        port = serve.free_port()
        with open(log_path, "ab") as log:
            process = subprocess.Popen(serve.command(framework, port, log_level="warning"),
                                       env=serve.environment(module_dir), stdout=log, stderr=log,
                                       stdin=subprocess.DEVNULL, start_new_session=True,
                                       preexec_fn=die_with_parent)
        try:
            deadline = time.monotonic() + SERVER_START_SECONDS
            while process.poll() is None and not accepts(port):
                if time.monotonic() > deadline:
                    raise TimeoutError(f"the {framework} form page did not start; see {log_path}")
                time.sleep(0.05)
            if process.poll() is None:
                yield f"http://127.0.0.1:{port}/"
                return
        finally:
            stop(process)
    raise RuntimeError(f"the {framework} form page exited with {process.returncode}; see {log_path}")


@pytest.fixture(scope="module", params=sorted(serve.FRAMEWORKS))
def served(request, tmp_path_factory):
    """(framework, address) of the form page served with that framework."""
    framework = request.param
    missing = missing_modules(framework)
    if missing:
        pytest.skip(f"{framework}: {', '.join(missing)} not installed")
    log = tmp_path_factory.mktemp("servers") / f"{framework}.log"
    with serving(framework, log) as address:
        yield framework, address


@dataclass(frozen=True)
class Case:
    """What is entered into one form: typed text by name (a list where the
    name is repeated), the checkboxes ticked and the options selected, each
    in the order of the clicks, and the nested form expected of it."""

    form: str
    nested: object
    typed: dict = field(default_factory=dict)
    checked: dict = field(default_factory=dict)
    selected: dict = field(default_factory=dict)


CASES = {
    "flat": Case(
        "flat",
        typed={
            "first_name": "  Zoë  ",
            "last_name": "Ångström-Øre",
            "email": "ann+tag@example.org",
            "phone": "",
            "straße": "Q&A = 100% sure",
            "message": "Hello,\n\n1+1=2 & 50% off 🌸\n",
        },
        # One value per name: trimmed, and empty is None.
        nested={
            "first_name": "Zoë",
            "last_name": "Ångström-Øre",
            "email": "ann+tag@example.org",
            "phone": None,
            "straße": "Q&A = 100% sure",
            "message": "Hello,\r\n\r\n1+1=2 & 50% off 🌸",
        },
    ),
    "user": Case(
        "user",
        typed={
            "user[name]": "José Nuñez",
            "user[email]": "",
            "user[address][city]": "München",
            "user[address][postcode]": " 80331 ",
        },
        nested={"user": {"name": "José Nuñez", "email": None, "address": {"city": "München", "postcode": "80331"}}},
    ),
    "rows": Case(
        "rows",
        typed={
            "items[0][name]": "Tea 🍵",
            "items[0][qty]": "2",
            "items[1][name]": "a=b&c=d",
            "items[1][qty]": "",
            "items[2][name]": "%41 %zz",
            "items[2][qty]": "+3",
        },
        # An empty value in a dict inside a list stays empty.
        nested={"items": [{"name": "Tea 🍵", "qty": "2"}, {"name": "a=b&c=d", "qty": ""},
                          {"name": "%41 %zz", "qty": "+3"}]},
    ),
    "lists": Case(
        "lists",
        typed={"tags[]": ["red", "", " blue "]},
        checked={"toppings": ["jalapeño", "cheese"]},
        selected={"sizes": ["XL", "M"]},
        # Several values are a list, untrimmed, with empty as None.
        nested={"tags": {"": ["red", None, " blue "]}, "toppings": ["cheese", "jalapeño"], "sizes": ["M", "XL"]},
    ),
    "lists-untouched": Case("lists", nested={"tags": {"": [None, None, None]}}),
}

# The README's picture: Chromium here has no colour emoji font.
SCREENSHOT_CASE = Case(
    "rows",
    typed={"items[0][name]": "Tea", "items[0][qty]": "2", "items[1][name]": "Scones & jam", "items[1][qty]": "",
           "items[2][name]": " Crème fraîche ", "items[2][qty]": "+1"},
    nested={"items": [{"name": "Tea", "qty": "2"}, {"name": "Scones & jam", "qty": ""},
                      {"name": "Crème fraîche", "qty": "+1"}]},
)


def form_of(case):
    return next(form for form in page.FORMS if form.id == case.form)


def typed_values(case, name):
    value = case.typed.get(name, [])
    return [value] if isinstance(value, str) else list(value)


def expected_grouped(case):
    """{name: [values]} that a browser sends for the case, in the order of
    the page's controls (not of the clicks)."""
    grouped = {}
    typed = {}
    for control in form_of(case).fields:
        values = []
        if control.kind in ("text", "textarea"):
            index = typed.setdefault(control.name, 0)
            typed[control.name] += 1
            entered = typed_values(case, control.name)
            value = entered[index] if index < len(entered) else ""
            # A textarea's line breaks are sent as CR LF.
            values = [value.replace("\n", "\r\n")] if control.kind == "textarea" else [value]
        elif control.kind == "checkbox":
            # A box without a value sends "on".
            value = "on" if control.value is None else control.value
            if value in case.checked.get(control.name, ()):
                values = [value]
        elif control.kind == "select":
            values = [option for option in control.options if option in case.selected.get(control.name, ())]
        if values:
            grouped.setdefault(control.name, []).extend(values)
    return grouped


def entered(case, name):
    """What the case entered under name, in words."""
    if name in case.checked:
        return f"ticked {case.checked[name]!r}"
    if name in case.selected:
        return f"selected {case.selected[name]!r}"
    values = typed_values(case, name)
    if not values:
        return "nothing entered"
    return f"typed {values[0]!r}" if len(values) == 1 else f"typed {values!r}"


def sent_pieces(body, name):
    """The pieces of a body whose name decodes to name, as sent."""
    return [piece for piece in body.split("&") if urllib.parse.unquote_plus(piece.split("=", 1)[0]) == name]


def fill(form_element, case):
    """Types, ticks and selects the case into the form on the page."""
    form = form_of(case)
    names = dict.fromkeys(control.name for control in form.fields)
    for name in names:
        elements = form_element.find_elements(By.NAME, name)
        kind = next(control.kind for control in form.fields if control.name == name)
        if kind in ("text", "textarea"):
            for element, value in zip(elements, typed_values(case, name)):
                if value:
                    element.send_keys(value)
        elif kind == "checkbox":
            by_value = {element.get_attribute("value"): element for element in elements}
            for value in case.checked.get(name, ()):
                by_value[value].click()
        elif kind == "select":
            select = Select(elements[0])
            for option in case.selected.get(name, ()):
                select.select_by_visible_text(option)


def submit(browser, address, case):
    """Loads the page, fills the case's form and submits it; returns the
    body the page says was sent and its grouped and nested forms."""
    browser.get(address)
    form_element = browser.find_element(By.ID, case.form)
    fill(form_element, case)
    # A mark on the form page's window tells the page that answers the submit
    # from the one that sent it; the wait ignores the driver's errors while
    # the old page is replaced (its nodes and window go away mid-command).
    browser.execute_script("window.larkspurFormPage = true")
    try:
        form_element.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    except WebDriverException as error:
        # chromedriver may report the click's own navigation, the submit, as
        # having aborted the wait that follows a click; the submit went on.
        if "aborted by navigation" not in str(error):
            raise
    WebDriverWait(browser, PAGE_SECONDS, ignored_exceptions=(WebDriverException,)).until(
        lambda driver: driver.execute_script(
            "return !window.larkspurFormPage && document.readyState === 'complete'"
            " && document.getElementById('result') !== null"
        )
    )

    def shown(element_id):
        return browser.find_element(By.ID, element_id).get_attribute("textContent")

    return shown("body"), json.loads(shown("grouped")), json.loads(shown("nested"))


# A name or key that one side does not have.
ABSENT = object()


def differences(case, body, grouped, nested):
    """The failures of one submit, each naming the field, what was entered,
    what the browser sent and what was parsed."""
    expected = expected_grouped(case)
    problems = []
    if larkspur.parse(body.encode("ascii"), False)[0] != grouped:
        problems.append("the grouped form the page shows is not what larkspur makes of the body it shows")
    for name in dict.fromkeys([*expected, *grouped]):
        if grouped.get(name) != expected.get(name):
            parsed = shown_value(grouped.get(name, ABSENT))
            wanted = shown_value(expected.get(name, ABSENT))
            problems.append(f"field {name!r}: {entered(case, name)}, the browser sent {sent_pieces(body, name)!r}, "
                            f"parsed {parsed} (expected {wanted})")
    if not problems and list(grouped) != list(expected):
        problems.append(f"names parsed in the order {list(grouped)!r}, sent in the order {list(expected)!r}")
    for path, parsed, wanted in nested_differences(nested, case.nested):
        name = field_name(case, path)
        shown = "".join(f"[{step!r}]" for step in path)
        problems.append(f"nested{shown} (field {name!r}: {entered(case, name)}, the browser sent "
                        f"{sent_pieces(body, name)!r}): parsed {parsed}, expected {wanted}")
    return problems


def nested_differences(parsed, expected, path=()):
    """(path, parsed, expected) of each place where two nested forms part."""
    if isinstance(parsed, dict) and isinstance(expected, dict):
        for key in dict.fromkeys([*expected, *parsed]):
            yield from nested_differences(parsed.get(key, ABSENT), expected.get(key, ABSENT), (*path, key))
        if set(parsed) == set(expected) and list(parsed) != list(expected):
            yield path, f"keys in the order {list(parsed)!r}", f"{list(expected)!r}"
    elif isinstance(parsed, list) and isinstance(expected, list) and len(parsed) == len(expected):
        for index, (one, other) in enumerate(zip(parsed, expected)):
            yield from nested_differences(one, other, (*path, index))
    elif parsed != expected or type(parsed) is not type(expected):
        yield path, shown_value(parsed), shown_value(expected)


def shown_value(value):
    return "absent" if value is ABSENT else repr(value)


def field_name(case, path):
    """The longest name of the case's form that the steps of path spell, as
    in user[address][city]; the steps after it pick a value of the name."""
    names = {control.name for control in form_of(case).fields}
    name = str(path[0]) if path else ""
    for step in path[1:]:
        if f"{name}[{step}]" not in names and not any(n.startswith(f"{name}[{step}][") for n in names):
            break
        name = f"{name}[{step}]"
    return name


@pytest.mark.parametrize("case", list(CASES.values()), ids=list(CASES))
def test_submitted_form_is_parsed_as_entered(browser, served, case):
    framework, address = served
    body, grouped, nested = submit(browser, address, case)
    problems = differences(case, body, grouped, nested)
    if problems:
        pytest.fail(f"{framework}, form {case.form!r}:\n  " + "\n  ".join(problems)
                    + f"\nthe whole body sent: {body}", pytrace=False)


@pytest.mark.skipif(not os.environ.get("LARKSPUR_SCREENSHOT"),
                    reason="LARKSPUR_SCREENSHOT=PATH writes the README's picture of the page")
@pytest.mark.parametrize("served", ["flask"], indirect=True)
def test_screenshot(browser, served):
    _, address = served
    problems = differences(SCREENSHOT_CASE, *submit(browser, address, SCREENSHOT_CASE))
    assert not problems, problems
    path = pathlib.Path(os.environ["LARKSPUR_SCREENSHOT"])
    assert browser.save_screenshot(str(path)), f"no screenshot written to {path}"
