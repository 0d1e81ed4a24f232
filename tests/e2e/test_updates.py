"""The self-update flows end to end, with the build's update programs (compiled-in manifest address
a local HTTPS release server, compiled-in key made when the build was configured): the first run
and the restart item, a check and install from the page, the install at exit, many runs in one
process, and the start-up sweep of killed installs."""

import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from corvane_e2e import WaitTimeout, html, wait_until, x11
from corvane_e2e.updates import (  # noqa: F401 (fixtures)
    NOTHING, PLAIN_PAGE, call, choose_restart_item, downloading_progress, frequent_release,
    frequent_update_build, launch, new_package, release, restart_item_sensitive, serve_page,
    states_report, update_build, update_keys)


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


@pytest.mark.x11
def test_the_restart_item_installs_from_a_page_without_a_question(desktop, web, release):
    desktop.enable_accessibility()
    serve_page(web, PLAIN_PAGE)
    package = new_package(release, 64 * 1024)
    release.publish("0.4.0", package)
    app = launch(desktop, release)
    states_report(web, "downloaded", timeout=40)
    wait_until(lambda: restart_item_sensitive(desktop, app), 10,
               message="the restart item was not enabled")
    choose_restart_item(desktop, app, app.window())
    assert app.wait(30) == 0
    assert release.program_file.read_bytes() == package
    web.wait_report(lambda r: r.get("event") == "initial" and "/new" in r["href"], timeout=30)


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


def test_quitting_with_a_pending_update_installs_it(desktop, web, release):
    serve_page(web)
    package = new_package(release, 64 * 1024)
    release.publish("0.4.0", package)
    app = launch(desktop, release)
    web.wait_report({"event": "initial"})
    call(web, "check")
    assert web.wait_report({"event": "check"})["reply"]["status"] == "downloaded"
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
