"""pytest fixtures of the harness: `desktop`, `web`, `web2` and `make_server`.

When a test fails while its desktop is up, the failure report gets a screenshot path and
the output of every program the test launched.
"""

import os
import re

import pytest

from .proxy import HttpProxy
from .session import Desktop
from .web import WebServer

_DESKTOP = pytest.StashKey()


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "x11: observes or drives what only X11 offers a test (input, window "
                   "manager state, window properties); skipped under Wayland")


def pytest_runtest_setup(item):
    if item.get_closest_marker("x11") and os.environ.get("CORVANE_E2E_BACKEND") == "wayland":
        pytest.skip("needs X11: Wayland offers a test client no input and no view of "
                    "other clients' windows")


@pytest.fixture
def desktop_system():
    """The system whose user the desktop's session belongs to: None for this machine's
    own (the test's user); a test module overrides it with a `distro.System`."""
    return None


@pytest.fixture
def desktop(request, tmp_path, desktop_system):
    """A fresh private desktop (Xvfb, session bus, HOME and XDG folders, URL handler and
    tool stand-ins); everything it started is ended afterwards."""
    session = Desktop(tmp_path / "desktop" if desktop_system else tmp_path,
                      system=desktop_system)
    request.node.stash[_DESKTOP] = session
    try:
        session.start()
        yield session
    finally:
        session.close()
    reports = sanitizer_reports(session.apps)
    if reports:
        pytest.fail("sanitizer reports:\n" + "\n".join(reports), pytrace=False)


# The first line of every report of AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer. A sanitizer build that reports anything fails its test, also
# when the test itself ended the program.
_SANITIZER_REPORT = re.compile(r"^(==\d+==ERROR: \w+Sanitizer|\S+:\d+:\d+: runtime error: )", re.M)


def sanitizer_reports(apps):
    """The report excerpts found on the standard error of `apps`."""
    found = []
    for app in apps:
        text = app.stderr
        match = _SANITIZER_REPORT.search(text)
        if match:
            found.append(f"{app.name} (pid {app.pid}):\n{text[match.start():match.start() + 6000]}")
    return found


@pytest.fixture
def web():
    """The web app's development server stand-in on http://localhost:5173."""
    with WebServer(5173) as server:
        yield server


@pytest.fixture
def web2():
    """A second origin, http://localhost:5174, for cross-origin pages and iframes."""
    with WebServer(5174) as server:
        yield server


@pytest.fixture
def make_server(tmp_path):
    """Factory for more servers: make_server(port=0, tls=False). A TLS server has a
    self-signed certificate for localhost whose file is `server.ca_file`."""
    servers = []

    def make(port=0, tls=False):
        certdir = tmp_path / f"tls-{len(servers)}"
        certdir.mkdir(exist_ok=True)
        server = WebServer(port, tls=tls, certdir=str(certdir))
        servers.append(server)
        return server

    yield make
    for server in servers:
        server.close()


@pytest.fixture
def http_proxy():
    """An HTTP proxy on a free port of 127.0.0.1 that records what it carries."""
    proxy = HttpProxy()
    yield proxy
    proxy.close()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    session = item.stash.get(_DESKTOP, None)
    if session is None or not report.failed:
        return
    if session.display is not None:
        try:
            shot = session.screenshot(f"failure-{report.when}")
            report.sections.append(("desktop", f"screenshot: {shot}"))
        except Exception as error:  # noqa: BLE001 - the report must not fail on a screenshot
            report.sections.append(("desktop", f"screenshot failed: {error!r}"))
    for app in session.apps:
        status = app.returncode
        report.sections.append(
            (f"{app.name} (pid {app.pid}, status {status})",
             f"--- stdout ---\n{app.stdout[-4000:]}\n--- stderr ---\n{app.stderr[-4000:]}"))
