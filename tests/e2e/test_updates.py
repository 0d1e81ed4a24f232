"""The self-update flow end to end: a build of the program whose compiled-in manifest address is
a local HTTPS release server and whose compiled-in key is a test key made for the session, a
program file named by APPIMAGE, and a page that records every update state it is told of.

The program file and the update package are small shell programs that start the program
build with a page address that says which of them ran, so a restart into the installed
package is seen by the web server as a page load of "/new".
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import time
from pathlib import Path

import pytest

from corvane_e2e import WaitTimeout, html, wait_until, x11

REPO = Path(__file__).resolve().parents[2]


def _build_dir():
    if os.environ.get("CORVANE_BUILD_DIR"):
        return Path(os.environ["CORVANE_BUILD_DIR"])
    if os.environ.get("CORVANE_BINARY"):
        return Path(os.environ["CORVANE_BINARY"]).resolve().parent
    return REPO / "build"


BUILD_DIR = _build_dir()
RELEASE_SERVER = BUILD_DIR / "tests" / "support" / "release_server" / "release-server"
NOTHING = "nenhuma atualização baixada"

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


def _free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def _keypair(directory, name):
    pub, sec = directory / f"{name}.pub", directory / f"{name}.key"
    subprocess.run(["minisign", "-G", "-W", "-p", str(pub), "-s", str(sec)], check=True,
                   capture_output=True)
    return pub, sec


def _cache_value(name):
    """A setting of the build under test, so that the update build is made the same way."""
    try:
        for line in (BUILD_DIR / "CMakeCache.txt").read_text().splitlines():
            if line.startswith(name + ":"):
                return line.split("=", 1)[1]
    except OSError:
        pass
    return None


@pytest.fixture(scope="session")
def update_keys(tmp_path_factory):
    if not os.environ.get("CORVANE_BINARY"):
        pytest.skip("CORVANE_BINARY is not set")
    if not RELEASE_SERVER.exists():
        pytest.skip(f"no release server at {RELEASE_SERVER}")
    work = tmp_path_factory.mktemp("update-build")
    pub, sec = _keypair(work, "test")
    _, other = _keypair(work, "other")
    return {"work": work, "pub": pub, "secret": sec, "other_secret": other,
            "port": _free_port()}


def _update_program(keys, name, interval):
    """The program built with the test server's manifest address, the test key and the given
    update check interval, copied (launcher, core and web process extension) into its own folder. One build folder
    serves every variant and is kept between runs, so a variant recompiles one file or two."""
    build = BUILD_DIR / "e2e-update-build"
    pubkey = base64.b64encode(keys["pub"].read_bytes()).decode()
    sanitize = _cache_value("CORVANE_SANITIZE") or "OFF"
    configure = subprocess.run(
        ["cmake", "-S", str(REPO), "-B", str(build), "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCORVANE_BUILD_TESTS=OFF",
         "-DCORVANE_BUILD_BENCH=OFF", "-DCORVANE_BUILD_PACKAGING=OFF",
         f"-DCORVANE_SANITIZE={sanitize}",
         f"-DCORVANE_UPDATE_CHECK_INTERVAL={interval}",
         f"-DCORVANE_UPDATE_ENDPOINT=https://localhost:{keys['port']}/latest.json",
         f"-DCORVANE_UPDATE_PUBKEY={pubkey}"], capture_output=True, text=True, timeout=600)
    assert configure.returncode == 0, configure.stdout[-3000:] + configure.stderr[-3000:]
    built = subprocess.run(["cmake", "--build", str(build), "--target", "corvane-desktop",
                            "corvane_web_process"],
                           capture_output=True, text=True, timeout=1800)
    assert built.returncode == 0, built.stdout[-3000:] + built.stderr[-3000:]
    folder = keys["work"] / name
    folder.mkdir()
    for built_file in ("corvane-desktop", "libcorvane-desktop-core.so"):
        shutil.copy2(build / built_file, folder / built_file)
    # The engine's web processes load the program's extension from beside the core.
    shutil.copytree(build / "corvane-web-process", folder / "corvane-web-process")
    return dict(keys, binary=folder / "corvane-desktop")


@pytest.fixture(scope="session")
def update_build(update_keys):
    """The program as released: its first update run 10 s after start, the next 4 hours on."""
    return _update_program(update_keys, "released", 14400)


@pytest.fixture(scope="session")
def frequent_update_build(update_keys):
    """The same program with an update run every second after the first."""
    return _update_program(update_keys, "frequent", 1)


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
def release(request, update_build, tmp_path):
    length = getattr(request, "param", "normal")
    r = Release(update_build, tmp_path, length)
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


def serve_page(web):
    """The recording page at "/" and "/new", and the queue of calls the page polls."""
    calls = []
    web.page("/", PAGE)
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


def test_first_run_downloads_and_the_restart_item_installs(desktop, web, release):
    desktop.enable_accessibility()
    serve_page(web)
    package = new_package(release)
    release.publish("v0.4.0", package)
    app = launch(desktop, release)

    initial = web.wait_report({"event": "initial"})["state"]
    assert initial == {"version": "0.3.1", "status": "idle", "latest": None, "progress": None,
                       "error": None, "downloadUrl": None, "checkedAt": None}
    assert not restart_item_sensitive(desktop, app)

    checking = web.wait_report({"event": "checking"}, timeout=40)
    assert checking["at"] / 1000 - app.exec_time >= 10.0

    states = states_report(web, "downloaded")
    order = [s["status"] for s in states]
    assert order[0] == "checking" and order[-1] == "downloaded"
    assert set(order[1:-1]) == {"downloading"}
    progress = downloading_progress(states)
    assert progress[0] == 0 and progress[-1] == 100
    assert progress == sorted(progress)
    assert len([p for p in progress if 0 < p < 100]) >= 2, progress
    done = states[-1]
    assert (done["version"], done["latest"], done["progress"], done["error"],
            done["downloadUrl"]) == ("0.3.1", "0.4.0", 100, None, None)
    assert abs(done["checkedAt"] / 1000 - time.time()) < 60

    wait_until(lambda: restart_item_sensitive(desktop, app), 10,
               message="the restart item was not enabled")
    if desktop.backend == "wayland":
        # No keyboard there: the entry is chosen through the accessibility tree.
        assert desktop.click_accessible(app, 0, "menu item", "Reiniciar para atualizar")
    else:
        # Unsaved work in the page: the restart asks the page first, and staying keeps the program
        # and its file as they are.
        window = app.window()
        window.click(300, 95)
        window.type("rascunho")
        web.wait_report({"event": "edited"})
        before = release.program_file.read_bytes()
        choose_restart_item(desktop, app, window)
        web.wait_report({"event": "asked"})
        window.key("Escape")
        with pytest.raises(WaitTimeout):
            app.wait(2)
        assert release.program_file.read_bytes() == before
        # Asked again, leaving the page (the focused answer) installs and restarts.
        web.clear()
        choose_restart_item(desktop, app, window)
        web.wait_report({"event": "asked"})
        window.key("Return")
    assert app.wait(30) == 0
    web.wait_request(lambda r: r.path.startswith("/new"), timeout=30)
    assert release.program_file.read_bytes() == package
    assert os.access(release.program_file, os.X_OK)
    restarted = web.wait_report(lambda r: r.get("event") == "initial"
                                and "/new" in r["href"])
    assert restarted["state"]["status"] == "idle"
    if desktop.backend == "wayland":
        return  # the compositor shows a test no other process's windows
    # The restarted program is a new process with its own window.
    windows = x11.search(desktop.display, "--onlyvisible", "--name", ".")
    assert any(x11.Window(desktop.display, w).pid not in (None, app.pid) for w in windows)


def test_check_and_install_from_the_page(desktop, web, release):
    serve_page(web)
    package = new_package(release, 64 * 1024)
    release.publish("0.4.0", package)
    app = launch(desktop, release)
    web.wait_report({"event": "initial"})

    # Nothing is downloaded yet: the reply carries the message and the status it had.
    call(web, "install")
    reply = web.wait_report({"event": "install"})["reply"]
    assert (reply["status"], reply["error"]) == ("idle", NOTHING)

    # A check answers after the whole run, download included; its start clears the error.
    call(web, "check")
    reply = web.wait_report({"event": "check"})["reply"]
    assert (reply["status"], reply["latest"], reply["progress"], reply["error"]) == (
        "downloaded", "0.4.0", 100, None)

    call(web, "install")
    assert app.wait(30) == 0
    restarted = web.wait_report(lambda r: r.get("event") == "initial"
                                and "/new" in r["href"], timeout=30)
    assert restarted["state"]["version"] == "0.3.1"
    assert release.program_file.read_bytes() == package
    assert not [r for r in web.reports if r.get("event") == "install" and "reply" in r
                and r["reply"]["error"] != NOTHING]


def test_a_failed_install_from_the_restart_item(desktop, web, release):
    desktop.enable_accessibility()
    serve_page(web)
    release.publish("0.4.0", new_package(release, 64 * 1024))
    app = launch(desktop, release)
    states_report(web, "downloaded", timeout=40)
    wait_until(lambda: restart_item_sensitive(desktop, app), 10)
    # The program file's folder disappears, so the install cannot put the package there.
    shutil.rmtree(release.apps)
    window = app.window()

    def restart_item():
        for key in ("F10", "Left", "Up", "Return"):
            window.key(key)

    restart_item()
    failed = states_report(web, "error")[-1]
    assert failed["error"] and failed["error"] != NOTHING
    assert app.running
    # The pending update is gone, and the item stays enabled.
    assert restart_item_sensitive(desktop, app)
    restart_item()
    again = web.wait_report(lambda r: r.get("event") == "states"
                            and r["states"][-1]["error"] == NOTHING)["states"][-1]
    assert (again["status"], again["latest"]) == ("error", "0.4.0")
    assert app.running


def test_quitting_with_a_pending_update_installs_it(desktop, web, release):
    serve_page(web)
    package = new_package(release, 64 * 1024)
    release.publish("0.4.0", package)
    app = launch(desktop, release)
    states_report(web, "downloaded", timeout=40)
    assert release.program_file.read_bytes() != package

    app.close()
    assert app.wait(30) == 0
    assert release.program_file.read_bytes() == package
    # The quit restarts nothing; the next start runs the new program at "idle".
    assert [r for r in web.requests if r.path.startswith("/new")] == []
    again = desktop.launch(binary=str(release.program_file), env=release.env(), url=None)
    again.window()
    state = web.wait_report(lambda r: r.get("event") == "initial"
                            and "/new" in r["href"])["state"]
    assert (state["version"], state["status"]) == ("0.3.1", "idle")


@pytest.mark.parametrize("release", ["omit", "zero"], indirect=True)
def test_progress_without_an_announced_length(desktop, web, release):
    serve_page(web)
    release.publish("0.4.0", new_package(release, 2 * 1024 * 1024))
    launch(desktop, release)
    states = states_report(web, "downloaded", timeout=40)
    progress = downloading_progress(states)
    if release.process.args[-1] == "omit":
        # Nothing is known about the total, so no piece is announced.
        assert progress == [0]
    else:
        # A total of 0 divides by 1: every piece shows 100.
        assert progress[0] == 0 and len(progress) >= 2 and set(progress[1:]) == {100}
    assert states[-1]["progress"] == 100


def test_a_package_signed_by_another_key_ends_in_error(desktop, web, release):
    desktop.enable_accessibility()
    serve_page(web)
    release.publish("0.4.0", new_package(release, 64 * 1024), secret=release.build["other_secret"])
    app = launch(desktop, release)
    states = states_report(web, "error", timeout=40)
    assert [s["status"] for s in states][:2] == ["checking", "downloading"]
    assert states[-1]["error"] == ("The signature was created with a different key than the "
                                   "one provided")
    assert states[-1]["latest"] == "0.4.0"
    assert not restart_item_sensitive(desktop, app)
    original = release.program_file.read_text()
    app.close()
    assert app.wait(30) == 0
    assert release.program_file.read_text() == original


def test_a_package_address_over_plain_http_is_refused(desktop, web, release):
    serve_page(web)
    package = new_package(release, 64 * 1024)
    release.publish("0.4.0", package, url=f"http://localhost:{release.port}/pkg")
    app = launch(desktop, release)
    states = states_report(web, "error", timeout=40)
    assert [s["status"] for s in states] == ["checking", "downloading", "error"]
    assert states[-1]["error"] == ("The update package address must use a secure protocol "
                                   "like `https`.")
    original = release.program_file.read_text()
    app.close()
    assert app.wait(30) == 0
    assert release.program_file.read_text() == original


# Counts the update runs that the page hears of, and makes `count` runs of its own, one after
# the other, when the test asks for them.
RUNS_PAGE = html("<p>runs</p>", """
  const bridge = window.corvane;
  let checking = 0;
  bridge.updates.onChange(s => {
    if (s.status === 'checking') report({event: 'checking', count: ++checking});
  });
  window.runs = async count => {
    const statuses = [];
    for (let i = 0; i < count; ++i) statuses.push((await bridge.updates.check()).status);
    const state = await bridge.updates.state();
    report({event: 'runs', statuses, state});
  };
  window.addEventListener('load', () => report({event: 'load'}));
  setInterval(() => fetch('/next-call').then(r => r.text()).then(name => {
    if (name) window.runs(Number(name));
  }), 100);
""")


class ProgramEnded(AssertionError):
    pass


def report_while_up(web, app, predicate, timeout):
    """A report as web.wait_report gives it, failing at once when the program ends."""
    def found():
        if not app.running:
            raise ProgramEnded(f"the program ended with status {app.returncode}; "
                               f"stderr: {app.stderr[-3000:]!r}")
        return next((r for r in web.reports if predicate(r)), None)
    return wait_until(found, timeout, raise_on=(ProgramEnded,),
                      message=lambda: f"no matching report; reports: {web.reports[-5:]!r}")


def test_many_update_runs_in_one_process(desktop, web, frequent_release):
    """Page runs and the periodic task's runs, every one answered, in a program that stays up
    and still answers, and ends cleanly when closed."""
    release = frequent_release
    calls = []
    web.page("/", RUNS_PAGE)
    web.route("/next-call", lambda request: calls.pop(0) if calls else "")
    release.publish("0.3.1", new_package(release, 4096))
    app = launch(desktop, release)
    web.wait_report({"event": "load"})
    page_runs, periodic_runs = 50, 20
    calls.append(str(page_runs))
    done = report_while_up(web, app, lambda r: r.get("event") == "runs", 240)
    assert done["statuses"] == ["up-to-date"] * page_runs
    assert done["state"]["version"] == "0.3.1"
    # The periodic task started its first run 10 s after start and one every second since.
    report_while_up(web, app, lambda r: r.get("event") == "checking"
                    and r["count"] >= page_runs + periodic_runs, 240)
    calls.append("1")
    again = report_while_up(web, app, lambda r: r.get("event") == "runs"
                            and r["statuses"] == ["up-to-date"], 60)
    assert again["state"]["status"] in ("checking", "up-to-date")
    app.close()
    assert app.wait(60) == 0


def _leftover(parent, name, program_file, only_copy=False):
    """A private folder as an install killed while writing leaves it: the old program as a
    second link (or, where links are missing, as its only copy), a partial new file and the
    note of the target."""
    folder = parent / f".corvane-update-{name}"
    folder.mkdir(mode=0o700)
    if only_copy:
        program_file.rename(folder / "current_app.AppImage")
    else:
        os.link(program_file, folder / "current_app.AppImage")
    (folder / "new_app.AppImage").write_bytes(b"#!/bin/sh\n" + b"#" * 4096)
    (folder / "target").write_text(str(program_file))
    return folder


def test_a_start_sweeps_the_leftovers_of_killed_installs(desktop, web, tmp_path):
    web.page("/", html("<p>app</p>", "addEventListener('load', () => report({event: 'load'}))"))
    apps, tmp = tmp_path / "apps", tmp_path / "tmpdir"
    apps.mkdir()
    tmp.mkdir()
    program_file = apps / "Corvane.AppImage"
    program_file.write_text("#!/bin/sh\necho old\n")
    program_file.chmod(0o755)
    cache = Path(desktop.cache_home)
    stale = [_leftover(tmp, "tmp", program_file), _leftover(cache, "cache", program_file),
             _leftover(apps, "beside", program_file)]
    in_use = _leftover(tmp, "inuse", program_file)
    # Another instance's install still runs in this one: it holds the folder's lock.
    holder = subprocess.Popen(
        ["/usr/bin/python3", "-c", "import fcntl, os, sys; fd = os.open(sys.argv[1], os.O_RDONLY);"
         " fcntl.flock(fd, fcntl.LOCK_EX); print('locked', flush=True); sys.stdin.read()",
         str(in_use)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        app = desktop.launch(env={"APPIMAGE": str(program_file), "TMPDIR": str(tmp)})
        app.window()
        web.wait_report({"event": "load"})
        wait_until(lambda: not any(f.exists() for f in stale), 30,
                   message=lambda: f"left: {[f for f in stale if f.exists()]}")
        assert in_use.is_dir() and (in_use / "new_app.AppImage").exists()
        assert program_file.read_text() == "#!/bin/sh\necho old\n"
        app.close()
        assert app.wait(30) == 0
    finally:
        holder.stdin.close()
        holder.wait(10)

    # An install stopped between moving the old program aside and putting the new one in place
    # (file systems without hard links) left the only copy: the next start gives it back.
    shutil.rmtree(in_use)
    only = _leftover(tmp, "only", program_file, only_copy=True)
    assert not program_file.exists()
    app = desktop.launch(env={"APPIMAGE": str(program_file), "TMPDIR": str(tmp)})
    app.window()
    wait_until(lambda: not only.exists(), 30)
    assert program_file.read_text() == "#!/bin/sh\necho old\n"
    assert os.access(program_file, os.X_OK)
    app.close()
    assert app.wait(30) == 0
