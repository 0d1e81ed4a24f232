"""The program that `./dev run` starts on the demo (build/demo/corvane-desktop) asks for updates
at its own release endpoint on this machine, never at the release server that users' programs
ask, so the demo contacts nothing outside the machine."""

import os

import pytest

from corvane_e2e import html


def test_the_demo_program_checks_for_updates_on_this_machine(desktop, web, make_server):
    program = os.environ.get("CORVANE_DEMO_PROGRAM")
    if not program:
        pytest.skip("CORVANE_DEMO_PROGRAM is not set")
    releases = make_server(port=int(os.environ["CORVANE_DEMO_RELEASE_PORT"]), tls=True)
    releases.route("/latest.json", lambda request: {
        "version": "0.0.1", "pub_date": "2027-01-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": releases.url_for("/old.AppImage"),
                                       "signature": ""}}})
    web.page("/", html("<p>demo</p>", "window.addEventListener('load', () => "
                                      "report({event: 'load'}))"))
    app = desktop.launch(binary=program, env={"SSL_CERT_FILE": releases.ca_file})
    web.wait_report({"event": "load"})
    # The first update run comes 10 s after start.
    releases.wait_request("/latest.json", timeout=40)
    assert app.running
