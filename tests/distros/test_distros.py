"""The AppImage on clean Debian systems, as their users get it.

Each run starts a minimal root of one release (only the desktop's own libraries: no build
tools, no development packages) and runs the released AppImage in it as the root's
unprivileged user, on a session bus of that system's own and this machine's X server. The
page with its bridge loads from a local server, a notification reaches a stand-in notification
server, the `corvane://` handler entry is written, and an update from a local HTTPS release
server, whose authority is in the system's own trust store, replaces the file and restarts into
the new version. Once with FUSE (the image mounted) and once without (unpacked).

Run it with `./dev distros` (or `tests/distros/run BUILD`), which makes the roots first and then
runs this file in a private mount and network namespace.
"""

import os
import stat
from pathlib import Path

import pytest

from corvane_e2e import distro, html
from corvane_e2e.appimage import (INSTALL_PAGE, appimage_of, build_dir, bundled_libraries, desktop_entry_exec,
                                  environ_of, install_for_user, program_pid, program_window,
                                  programs_of, release_pair, release_server)  # noqa: F401 (fixture)
from corvane_e2e.wait import wait_until

BUILD_DIR = build_dir()
ROOTS = BUILD_DIR / "distros"

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="needs root: debootstrap, chroot and mounts"),
    pytest.mark.skipif(not distro.in_private_mount_namespace(),
                       reason="needs a private mount namespace: run through tests/distros/run"),
]

# What the page tells of the bridge, and a notification it sends, with INSTALL_PAGE's update
# reports.
PAGE = """
var c = window.corvane;
report({bridge: Object.keys(c).sort(), updates: Object.keys(c.updates).sort()});
c.updates.state().then(function (s) {
  return c.notify('Corvane ' + s.version, 'Olá do sistema limpo');
}).then(function (r) { report({notified: r === undefined ? null : r}); },
        function (e) { report({notifyError: String(e)}); });
""" + INSTALL_PAGE

CASES = [(suite, mode) for suite in distro.RELEASES for mode in ("mounted", "unpacked")]


@pytest.fixture(scope="session")
def roots():
    return distro.prepare_roots(ROOTS, list(distro.RELEASES))


@pytest.fixture
def desktop_system(case, roots, tmp_path):
    suite, mode = case
    system = distro.System(roots[suite], tmp_path / "system", fuse=(mode == "mounted"))
    yield system
    system.close()


def _status_line(pid, key):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        return next(line.split()[1:] for line in f if line.startswith(key + ":"))


def _mount_type(pid, folder):
    """The file system type of the mount at `folder` as process `pid` sees it, or None."""
    with open(f"/proc/{pid}/mounts", encoding="utf-8") as f:
        return next((line.split()[2] for line in f if line.split()[1] == folder), None)


@pytest.mark.parametrize("case", CASES, ids=[f"{s}-{m}" for s, m in CASES])
def test_the_appimage_runs_and_updates_itself(case, desktop_system, desktop, web, release_pair, findings):
    system, mode = desktop_system, case[1]
    findings["system"] = distro.os_release(system.path)
    findings["packages"] = system.packages("libwebkit2gtk-4.1-0", "libgtk-3-0*", "libglib2.0-0*",
                                           "libicu[0-9]*", "libc6")
    notes = desktop.notifications()
    with release_server(release_pair, "0.3.2", Path(desktop.tmp) / "release-tls") as ca_file:
        system.trust(ca_file)
        web.page("/", html(script=PAGE))
        target = install_for_user(desktop, appimage_of(release_pair, "0.3.1"))
        target.chmod(0o750)
        inode_before = target.stat().st_ino
        tmp = Path(desktop.tmp) / "tmp"
        tmp.mkdir()
        desktop.hand_over(tmp)
        app = desktop.launch(binary=str(target), env={"TMPDIR": str(tmp)})
        first = program_pid(app)
        assert _status_line(first, "Uid")[0] == str(system.uid)
        appdir = environ_of(first)["APPDIR"]
        findings["mode"] = f"{_mount_type(first, appdir) or 'unpacked'} {appdir}"
        assert (_mount_type(first, appdir) is not None) == (mode == "mounted"), findings["mode"]

        assert program_window(desktop, app).title == "Corvane"
        # The engine (which the launcher loads with the core) comes from the system.
        assert system.library(first, "libwebkit2gtk-4.1.so"), "the engine was not loaded from the system"
        seen = web.wait_report(lambda r: "bridge" in r, timeout=60)
        assert {"notify", "openExternal", "updates"} <= set(seen["bridge"]), seen
        assert web.wait_report(lambda r: "state" in r)["state"]["version"] == "0.3.1"
        call = notes.wait_call("Notify", lambda args: args[3] == "Corvane 0.3.1", timeout=30)
        assert call["args"][0] == "Corvane" and call["args"][4] == "Olá do sistema limpo"
        assert desktop_entry_exec(desktop) == f'Exec="{target}" %u'
        findings["checked"] = "window, bridge, notification, handler entry"

        web.wait_report(lambda r: r.get("change", {}).get("status") == "downloaded", timeout=90)
        fresh = web.wait_report(lambda r: r.get("state", {}).get("version") == "0.3.2", timeout=90)
        assert fresh["state"]["status"] == "idle"
        assert not any("installError" in r for r in web.reports), web.reports
        assert target.read_bytes() == appimage_of(release_pair, "0.3.2").read_bytes()
        assert stat.S_IMODE(target.stat().st_mode) == 0o750 and target.stat().st_ino != inode_before
        second = wait_until(lambda: next((p for p in programs_of(desktop) if p != first), None), 30)
        assert environ_of(second)["APPIMAGE"] == str(target)
        assert _status_line(second, "Uid")[0] == str(system.uid)
        notes.wait_call("Notify", lambda args: args[3] == "Corvane 0.3.2", timeout=30)
        findings["checked"] += ", update 0.3.1 → 0.3.2 in place, restart as 0.3.2"


# A TLS library of the AppImage's own reads the trust store from paths of its build; the
# host's GIO TLS backend reads the store its distribution built it for.
_OWN_TLS = ("libssl.so", "libgnutls.so", "libcurl.so")


@pytest.mark.parametrize("case", [("bookworm", "unpacked")], ids=["bookworm"])
def test_updates_trust_an_authority_kept_as_fedora_keeps_it(case, desktop_system, desktop, web, release_pair,
                                                             findings):
    """The store laid out as on Fedora: a certificate authority only in
    /etc/pki/tls/certs/ca-bundle.crt, none of Debian's files."""
    carried = [name for name in bundled_libraries(appimage_of(release_pair, "0.3.1")) if name.startswith(_OWN_TLS)]
    if not carried:
        pytest.skip("the AppImage carries no TLS library: HTTPS goes through the host's GIO TLS backend "
                    "(glib-networking), whose trust store is the one its distribution built it for, so a "
                    "Fedora layout is Fedora's own glib-networking's to read and a Debian root cannot show it")
    findings["carried TLS"] = ", ".join(carried)
    system = desktop_system
    with release_server(release_pair, "0.3.2", Path(desktop.tmp) / "release-tls") as ca_file:
        system.trust(ca_file, layout="fedora")
        web.page("/", html(script=INSTALL_PAGE.replace("window.corvane.updates.install()", "null")))
        target = install_for_user(desktop, appimage_of(release_pair, "0.3.1"))
        app = desktop.launch(binary=str(target))
        program_pid(app)
        seen = web.wait_report(lambda r: r.get("change", {}).get("status") in ("downloaded", "error"), timeout=90)
        assert seen["change"]["status"] == "downloaded", seen["change"].get("error")
