"""What the update tests share: the update programs of the build (the program built for a local
HTTPS release server on a fixed port and a key made when the build was configured), the release
server, a program file named by APPIMAGE, and a page that records every update state it is told of.

The program file and the update package are small shell programs that start the update program
with a page address that says which of them ran, so a restart into the installed package is seen
by the web server as a page load of "/new".
"""

import base64
import json
import os
import subprocess
from pathlib import Path

import pytest

from .wait import wait_until
from .web import html

REPO = Path(__file__).resolve().parents[3]


def _build_dir():
    if os.environ.get("CORVANE_BUILD_DIR"):
        return Path(os.environ["CORVANE_BUILD_DIR"])
    if os.environ.get("CORVANE_BINARY"):
        return Path(os.environ["CORVANE_BINARY"]).resolve().parent
    return REPO / "build"


BUILD_DIR = _build_dir()
RELEASE_SERVER = BUILD_DIR / "tests" / "support" / "release_server" / "release-server"
NOTHING = "nenhuma atualização baixada"

# What makes the page ask before it goes, once the person typed.
BEFOREUNLOAD = """  window.addEventListener('beforeunload', e => {
    if (!edited) return;
    report({event: 'asked'});
    e.preventDefault();
    e.returnValue = '';
  });
"""
# Records every update state the page hears of; reports the whole list at each state that
# ends a run, and the first "checking" with its wall-clock time.
PAGE = html("<p>updates</p><input id='edit' style='width:600px;height:40px'>", """
  // Typing makes work the page would lose: leaving then asks the person first.
  let edited = false;
  document.getElementById('edit').addEventListener('input', () => {
    if (!edited) report({event: 'edited'});
    edited = true;
  });
  window.addEventListener('beforeunload', e => {
    if (!edited) return;
    report({event: 'asked'});
    e.preventDefault();
    e.returnValue = '';
  });
  const states = [];
  const bridge = window.corvane;
  window.addEventListener('load', () => report({event: 'load', href: location.href}));
  bridge.updates.state().then(s => report({event: 'initial', state: s, href: location.href}));
  bridge.updates.onChange(s => {
    states.push(s);
    if (s.status === 'checking' && states.length === 1)
      report({event: 'checking', at: Date.now()});
    if (['downloaded', 'error', 'up-to-date'].includes(s.status))
      report({event: 'states', states: states.slice()});
  });
  window.install = () => bridge.updates.install().then(
    r => report({event: 'install', reply: r}), e => report({event: 'install', rejected: e}));
  window.check = () => bridge.updates.check().then(
    r => report({event: 'check', reply: r}), e => report({event: 'check', rejected: e}));
  // The test asks for calls through the server: the name of a function above, or nothing.
  setInterval(() => fetch('/next-call').then(r => r.text()).then(name => {
    if (name) window[name]();
  }), 100);
""")


PROGRAMS = Path(os.environ.get("CORVANE_E2E_UPDATE_PROGRAMS", BUILD_DIR / "no-update-programs"))


# The same page without a "beforeunload" handler: the engine lets it go without asking it.
PLAIN_PAGE = PAGE.replace(BEFOREUNLOAD, "")


def _keypair(directory, name):
    pub, sec = directory / f"{name}.pub", directory / f"{name}.key"
    subprocess.run(["minisign", "-G", "-W", "-p", str(pub), "-s", str(sec)], check=True,
                   capture_output=True)
    return pub, sec


@pytest.fixture(scope="session")
def update_keys(tmp_path_factory):
    """The build's update programs trust PROGRAMS/test.pub; "other" is a key they do not know."""
    if not (PROGRAMS / "test.key").exists():
        pytest.skip(f"no update programs in {PROGRAMS}")
    if not RELEASE_SERVER.exists():
        pytest.skip(f"no release server at {RELEASE_SERVER}")
    _, other = _keypair(tmp_path_factory.mktemp("update-keys"), "other")
    return {"pub": PROGRAMS / "test.pub", "secret": PROGRAMS / "test.key", "other_secret": other,
            "port": int(os.environ["CORVANE_E2E_RELEASE_PORT"])}


@pytest.fixture(scope="session")
def update_build(update_keys):
    """The program as released: its first update run 10 s after start, the next 4 hours on."""
    return dict(update_keys, binary=PROGRAMS / "released" / "corvane-desktop")


@pytest.fixture(scope="session")
def frequent_update_build(update_keys):
    """The same program with an update run every second after the first."""
    return dict(update_keys, binary=PROGRAMS / "frequent" / "corvane-desktop")


class Release:
    """The release server, its folder, and the program file the program updates."""

    def __init__(self, build, tmp, length):
        self.build = build
        self.root = tmp / "www"
        self.root.mkdir()
        self.port = build["port"]
        self.base = f"https://localhost:{self.port}"
        (tmp / "tls").mkdir()
        self.process = subprocess.Popen(
            [str(RELEASE_SERVER), "--root", str(self.root), "--port", str(self.port),
             "--tls-dir", str(tmp / "tls"), "--length", length],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().strip()
        assert first == str(self.port), self.process.stderr.read()
        self.ca_file = self.process.stdout.readline().strip()
        self.apps = tmp / "apps"
        self.apps.mkdir()
        self.program_file = self.apps / "Corvane.AppImage"
        self.program_file.write_text(self.launcher("/"))
        self.program_file.chmod(0o755)

    def launcher(self, path):
        """A program file that starts the program build on the page `path`."""
        return (f"#!/bin/sh\nCORVANE_URL=http://localhost:5173{path} "
                f"exec {self.build['binary']} \"$@\"\n")

    def publish(self, version, package, secret=None, url=None):
        (self.root / "pkg").write_bytes(package)
        sig = self.root / "pkg.minisig"
        subprocess.run(["minisign", "-S", "-s", str(secret or self.build["secret"]),
                        "-m", str(self.root / "pkg"), "-x", str(sig)], check=True,
                       capture_output=True)
        manifest = {"version": version, "notes": "teste", "pub_date": "2026-12-20T12:00:00Z",
                    "platforms": {"linux-x86_64": {
                        "url": url or f"{self.base}/pkg",
                        "signature": base64.b64encode(sig.read_bytes()).decode()}}}
        (self.root / "latest.json").write_text(json.dumps(manifest))

    def env(self):
        return {"APPIMAGE": str(self.program_file), "SSL_CERT_FILE": self.ca_file}

    def close(self):
        self.process.terminate()
        self.process.wait(10)


@pytest.fixture
def release(update_build, tmp_path):
    r = Release(update_build, tmp_path, "normal")
    yield r
    r.close()


@pytest.fixture
def frequent_release(frequent_update_build, tmp_path):
    r = Release(frequent_update_build, tmp_path, "normal")
    yield r
    r.close()


def new_package(release, size=4 * 1024 * 1024):
    """The update package: the launcher of the page "/new", padded so that the download
    arrives in many pieces (the shell ignores what follows its `exec`)."""
    text = release.launcher("/new").encode()
    return text + b"#" * (size - len(text)) + b"\n"


def serve_page(web, page=PAGE):
    """The recording page at "/" and "/new", and the queue of calls the page polls."""
    calls = []
    web.page("/", page)
    web.page("/new", PAGE)
    web.page("/new/", PAGE)
    web.route("/next-call", lambda request: calls.pop(0) if calls else "")
    web.calls = calls


def call(web, name):
    """Asks the page to call its function `name` (at its next poll)."""
    web.calls.append(name)


def launch(desktop, release):
    app = desktop.launch(binary=str(release.build["binary"]), env=release.env())
    app.window()
    return app


def states_report(web, status, timeout=60):
    report = web.wait_report(lambda r: r.get("event") == "states"
                             and r["states"][-1]["status"] == status, timeout)
    return report["states"]


def downloading_progress(states):
    return [s["progress"] for s in states if s["status"] == "downloading"]


def restart_item_sensitive(desktop, app):
    for node in desktop.accessible_tree(app):
        if node["role"] == "menu item" and node["name"] == "Reiniciar para atualizar":
            return "sensitive" in node["states"]
    raise AssertionError("no restart item in the accessibility tree")


def choose_restart_item(desktop, app, window):
    """F10, Left to "Exibir", Up to its last enabled entry (the restart item), Return. The
    page sees each key before the menu does, so the next key waits until the menu it opens is
    on screen: on a slow build, keys sent at once would reach the page before the menu."""
    def showing(name=None):
        return any(n["role"] == "menu item" and "showing" in n["states"]
                   and (name is None or n["name"] == name) for n in desktop.accessible_tree(app))
    window.key("F10")
    wait_until(showing, 20, message="F10 opened no menu")
    window.key("Left")
    wait_until(lambda: showing("Reiniciar para atualizar"), 20,
               message="the restart item's menu did not open")
    window.key("Up")
    window.key("Return")


