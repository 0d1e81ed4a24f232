"""Update runs and installs that fail, seen by the page and on disk: a package signed by another
key, and an install from the restart item whose target folder is gone."""

import shutil

from corvane_e2e import wait_until
from corvane_e2e.updates import (  # noqa: F401 (fixtures)
    NOTHING, call, launch, new_package, release, restart_item_sensitive, serve_page,
    states_report, update_build, update_keys)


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


def test_a_package_signed_by_another_key_ends_in_error(desktop, web, release):
    desktop.enable_accessibility()
    serve_page(web)
    release.publish("0.4.0", new_package(release, 64 * 1024), secret=release.build["other_secret"])
    app = launch(desktop, release)
    web.wait_report({"event": "initial"})
    call(web, "check")
    reply = web.wait_report({"event": "check"})["reply"]
    states = states_report(web, "error")
    assert [s["status"] for s in states][:2] == ["checking", "downloading"]
    for state in (states[-1], reply):
        assert state["error"] == ("The signature was created with a different key than the "
                                  "one provided")
        assert (state["status"], state["latest"]) == ("error", "0.4.0")
    assert not restart_item_sensitive(desktop, app)
    original = release.program_file.read_text()
    app.close()
    assert app.wait(30) == 0
    assert release.program_file.read_text() == original
