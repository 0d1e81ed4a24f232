"""Update runs and installs that fail, seen by the page and on disk: a package signed by another
key, an install from the restart item whose target folder is gone, and a release server whose
certificate authority is in no trust store the program reads."""

import os
import shutil
from pathlib import Path

import pytest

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


# Where the host's TLS library (Debian's GnuTLS, through GIO) reads its trust store.
HOST_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("unshare"),
                    reason="a trust store of its own needs a mount namespace (root)")
def test_the_release_server_is_trusted_only_through_the_host_store(desktop, web, release,
                                                                   tmp_path):
    serve_page(web)
    release.publish("0.4.0", new_package(release, 64 * 1024))
    env = dict(release.env(), SSL_CERT_FILE=None)

    def check():
        web.wait_report({"event": "initial"})
        call(web, "check")
        return web.wait_report({"event": "check"})["reply"]

    # Without SSL_CERT_FILE the server's own CA counts only where the host keeps its store.
    refused = desktop.launch(binary=str(release.build["binary"]), env=env)
    reply = check()
    assert (reply["status"], reply["error"]) == (
        "error", f"error sending request for url ({release.base}/latest.json): "
        "SSL certificate problem: unable to get local issuer certificate")
    refused.close()
    assert refused.wait(30) == 0
    web.clear()

    # The same program with the CA added to the host's store, in a mount namespace of its own.
    bundle = tmp_path / "ca-certificates.crt"
    bundle.write_bytes(HOST_BUNDLE.read_bytes() + Path(release.ca_file).read_bytes())
    trusted = desktop.launch("-m", "sh", "-c", f'mount --bind "$0" {HOST_BUNDLE} && exec "$@"',
                             str(bundle), str(release.build["binary"]), binary="unshare", env=env)
    reply = check()
    assert (reply["status"], reply["latest"], reply["error"]) == ("downloaded", "0.4.0", None)
