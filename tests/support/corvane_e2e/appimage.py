"""The program in its AppImage, as users get it: releases made by the release script, put
in a folder of the user's, started, observed and updated against a local release server."""

import os
import shutil
import socket
import subprocess
from contextlib import contextmanager
from pathlib import Path

import pytest

from .wait import wait_until

REPO = Path(__file__).resolve().parents[3]

# A page that reports the update state, once per status, and asks for the install only once
# the report that the download is complete has arrived: the restart ends this page and any
# report in flight.
INSTALL_PAGE = """
var last = null;
window.corvane.updates.onChange(function (s) {
  if (s.status === last) return;
  last = s.status;
  var sent = report({change: s});
  if (s.status === 'downloaded' && !window.installing) {
    window.installing = true;
    sent.then(function () { return window.corvane.updates.install(); })
        .catch(function (e) { report({installError: String(e)}); });
  }
});
window.corvane.updates.state().then(function (s) { report({state: s}); });
"""


def build_dir():
    """The build folder under test: the program sits at its top, and CTest names the
    program for every end-to-end test."""
    if os.environ.get("CORVANE_BINARY"):
        return Path(os.environ["CORVANE_BINARY"]).resolve().parent
    if os.environ.get("CORVANE_BUILD_DIR"):
        return Path(os.environ["CORVANE_BUILD_DIR"]).resolve()
    return REPO / "build"


def runtime_path(build):
    return Path(build) / "packaging" / "runtime-x86_64"


def release_server_path(build):
    return Path(build) / "tests" / "support" / "release_server" / "release-server"


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def make_release_pair(build, work, versions=("0.3.1", "0.3.2")):
    """AppImages of `versions` made by the release script with a throw-away key and a
    manifest address on a free local port, in one build folder so that the later builds only
    recompile what the version touches. Returns {"server", "port", "base", "outs", "keys"},
    where outs maps each version to its release folder."""
    work = Path(work)
    keys = work / "keys"
    keys.mkdir(parents=True)
    subprocess.run(["minisign", "-G", "-W", "-p", str(keys / "test.pub"), "-s", str(keys / "test.key")],
                   check=True, capture_output=True)
    port = free_port()
    base = f"https://localhost:{port}/"
    outs = {}
    # The newest first: the build folder is then left at the version tests start from.
    for version in sorted(versions, key=lambda v: [int(x) for x in v.split(".")], reverse=True):
        outs[version] = work / version
        result = subprocess.run(
            [str(REPO / "packaging" / "release"), "--version", version, "--secret-key", str(keys / "test.key"),
             "--public-key", str(keys / "test.pub"), "--base-url", base, "--out", str(outs[version]),
             "--endpoint", base + "latest.json", "--notes", f"Versão {version} de teste",
             "--build-dir", str(Path(build) / "e2e-release-build")],
            capture_output=True, text=True, timeout=1200)
        assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    return {"server": release_server_path(build), "port": port, "base": base, "outs": outs, "keys": keys}


@pytest.fixture(scope="session")
def release_pair(tmp_path_factory):
    """AppImages 0.3.1 and 0.3.2 of the build under test, made by the release script
    (make_release_pair)."""
    build = build_dir()
    if not os.environ.get("CORVANE_BINARY"):
        pytest.skip("CORVANE_BINARY is not set")
    if not runtime_path(build).exists():
        pytest.skip(f"no AppImage runtime at {runtime_path(build)} (packaging not built)")
    if not release_server_path(build).exists():
        pytest.skip(f"no release server at {release_server_path(build)}")
    return make_release_pair(build, tmp_path_factory.mktemp("release"))


def appimage_of(pair, version):
    return pair["outs"][version] / f"Corvane-{version}-x86_64.AppImage"


def bundled_libraries(appimage):
    """The file names of the libraries that an AppImage carries in usr/lib."""
    offset = subprocess.run([str(appimage), "--appimage-offset"], capture_output=True, text=True,
                            check=True).stdout.strip()
    listing = subprocess.run(["unsquashfs", "-o", offset, "-l", "-d", "", str(appimage), "usr/lib"],
                             capture_output=True, text=True, check=True).stdout
    return sorted(Path(line).name for line in listing.split()
                  if Path(line).parent == Path("/usr/lib") and ".so" in Path(line).name)


@contextmanager
def release_server(pair, version, tls_dir):
    """The release server on the pair's port, offering `version`; yields the file of the
    certificate authority that signed its certificate."""
    os.makedirs(tls_dir, exist_ok=True)
    server = subprocess.Popen([str(pair["server"]), "--root", str(pair["outs"][version]), "--port",
                               str(pair["port"]), "--tls-dir", str(tls_dir)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert server.stdout.readline().strip() == str(pair["port"]), server.stderr.read()
        yield server.stdout.readline().strip()
    finally:
        server.terminate()
        server.wait(10)


def install_for_user(desktop, appimage, name="Corvane.AppImage"):
    """Puts the AppImage where a user keeps downloads: a folder in the home directory."""
    folder = Path(desktop.home) / "Aplicativos"
    folder.mkdir(exist_ok=True)
    target = folder / name
    shutil.copyfile(appimage, target)
    target.chmod(0o755)
    desktop.hand_over(folder)
    return target


def is_program(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe").endswith("/usr/bin/corvane-desktop")
    except OSError:
        return False


class ProgramEnded(AssertionError):
    """The launched AppImage ended before its program could be found."""


def program_pid(app, timeout=60):
    """The corvane-desktop process that the runtime started (a child of the runtime)."""
    def find():
        found = next((pid for pid in app.tree() if is_program(pid)), None)
        if found is None and not app.running:
            raise ProgramEnded(f"{app.name} ended with {app.returncode}: {app.stderr[-2000:]}")
        return found
    return wait_until(find, timeout, raise_on=(ProgramEnded,),
                      message=lambda: f"no program under {app.name}: {app.stderr[-2000:]}")


def program_window(desktop, app, timeout=60):
    from . import x11

    def find():
        for pid in app.tree():
            for wid in x11.search(desktop.display, "--onlyvisible", "--pid", str(pid)):
                return x11.Window(desktop.display, wid)
        return None
    return wait_until(find, timeout, message=lambda: f"no window of {app.name}: {app.stderr[-2000:]}")


def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        items = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
    return {k.decode(): v.decode(errors="replace") for k, v in items}


def desktop_entry_exec(desktop):
    """The Exec line of the `corvane://` handler entry that the program wrote."""
    entry = Path(desktop.data_home) / "applications" / "corvane-desktop-handler.desktop"
    return wait_until(lambda: next((line for line in entry.read_text().splitlines()
                                    if line.startswith("Exec=")), None), 30,
                      message=f"no Exec line in {entry}")


def programs_of(desktop):
    """Every corvane-desktop process of this desktop, wherever it was re-parented."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or not is_program(entry):
            continue
        try:
            if environ_of(int(entry)).get("XDG_RUNTIME_DIR") == desktop.runtime_dir:
                found.append(int(entry))
        except OSError:
            continue
    return found
