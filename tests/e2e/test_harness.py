"""The harness itself, checked against the start-up floor program (a plain GTK 3 +
WebKitGTK 4.1 window), a small GTK dialog program and the desktop's own tools, so that a
failure in another end-to-end test points at the program and not at the harness."""

import json
import os
import ssl
import stat
import urllib.error
import urllib.request

import pytest

from corvane_e2e import Desktop, Response, WaitTimeout, html, wait_until

FLOOR = os.environ.get("CORVANE_FLOOR_BINARY")
DIALOG_WINDOW = os.path.join(os.path.dirname(__file__), "..", "support", "fixtures",
                             "dialog_window.py")
needs_floor = pytest.mark.skipif(not FLOOR, reason="CORVANE_FLOOR_BINARY is not set")


def launch_floor(desktop, web, path="/"):
    return desktop.launch(web.url_for(path), binary=FLOOR, url=None)


def test_desktop_is_private_and_fresh(desktop):
    env = desktop.env
    assert env["HOME"].startswith(desktop.tmp)
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        assert env[key].startswith(desktop.tmp) and os.path.isdir(env[key]), key
    assert stat.S_IMODE(os.stat(env["XDG_RUNTIME_DIR"]).st_mode) == 0o700
    assert env["DISPLAY"] != os.environ.get("DISPLAY")
    names = desktop.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"])
    assert names.returncode == 0, names.stderr
    assert desktop.bus_address.split("path=")[1].startswith(desktop.runtime_dir)
    assert desktop.run(["xwininfo", "-root"]).returncode == 0


def test_teardown_ends_every_process_it_started(tmp_path):
    session = Desktop(tmp_path).start()
    # A child that detaches into its own session must not escape teardown.
    app = session.launch("-c", "setsid sleep 300 & sleep 300", binary="/bin/sh", url=None)
    wait_until(lambda: len(app.tree()) >= 3, 10)
    started = app.tree() + [p.pid for _, p in session._daemons]
    session.close()
    alive = [pid for pid in started if os.path.exists(f"/proc/{pid}")
             and open(f"/proc/{pid}/stat").read().split(") ")[1][0] != "Z"]
    assert alive == []


def test_per_process_timeout_kills_and_is_reported(desktop):
    app = desktop.launch("300", binary="/bin/sleep", url=None, timeout=0.5)
    with pytest.raises(WaitTimeout, match="per-process timeout"):
        app.wait(10)
    assert not app.running


def test_exit_status_and_output_are_captured(desktop):
    app = desktop.launch("-c", "echo out; echo err >&2; exit 7", binary="/bin/sh", url=None)
    assert app.wait(10) == 7
    assert (app.stdout, app.stderr) == ("out\n", "err\n")
    # Waiting for a window of a program that already ended fails at once, with its output.
    with pytest.raises(AssertionError, match="exited with 7"):
        app.window(timeout=10)


def test_launch_passes_the_documented_environment(desktop, web):
    app = desktop.launch("-c", "env", binary="/bin/sh", env={"CORVANE_API_URL": "http://x"})
    app.wait(10)
    env = dict(line.split("=", 1) for line in app.stdout.splitlines() if "=" in line)
    assert env["CORVANE_URL"] == "http://localhost:5173"
    assert env["CORVANE_API_URL"] == "http://x"
    assert "APPIMAGE" not in env
    assert env["PATH"].split(":")[0] == desktop.bin_dir
    unset = desktop.launch("-c", "env", binary="/bin/sh", url=None)
    unset.wait(10)
    assert "CORVANE_URL=" not in unset.stdout


@needs_floor
def test_page_reports_and_requests_through_the_real_engine(desktop, web, web2):
    web.page("/", html("<iframe src='http://localhost:5174/frame'></iframe>", """
        window.addEventListener('load', () => report({event: 'load', href: location.href}));
        fetch('/api/echo?code=a%20b&x=1', {headers: {'X-Probe': 'yes'}})
          .then(r => r.json()).then(j => report({event: 'echo', answer: j}));
    """))
    web.route("/api/echo", lambda request: {"code": request.param("code")})
    web2.page("/frame", html(script="report({event: 'frame', href: location.href})"))
    app = launch_floor(desktop, web)

    assert web.wait_report({"event": "load"})["href"] == "http://localhost:5173/"
    assert web.wait_report({"event": "echo"})["answer"] == {"code": "a b"}
    frame = web2.wait_report({"event": "frame"})
    assert frame["_origin"] == "http://localhost:5174"
    echo = web.wait_request("/api/echo")
    assert echo.method == "GET" and echo.query == {"code": ["a b"], "x": ["1"]}
    assert echo.headers["x-probe"] == "yes" and "user-agent" in echo.headers

    window = app.window()
    assert window.title == "startup-floor"
    assert window.size == (1280, 820)
    assert window.pid == app.pid
    assert any("WebKitWebProces" in (open(f"/proc/{p}/comm").read()) for p in app.tree())
    assert app.pss_kib() > 10 * 1024

    window.close()
    assert app.wait(20) == 0


@needs_floor
def test_key_presses_reach_the_page(desktop, web):
    web.page("/", html("<input id=field autofocus>", """
        document.addEventListener('keydown', e =>
          report({event: 'key', key: e.key, ctrl: e.ctrlKey}));
        window.addEventListener('load', () => report({event: 'load'}));
    """))
    app = launch_floor(desktop, web)
    window = app.window()
    web.wait_report({"event": "load"})
    window.key("ctrl+b")
    assert web.wait_report({"event": "key", "key": "b"})["ctrl"] is True


@needs_floor
def test_streamed_response_arrives_whole(desktop, web):
    chunks = [b"x" * 1000] * 50
    web.route("/big", lambda request: Response(body=iter(chunks), content_type="text/plain",
                                               headers={"Content-Length": str(50_000)}))
    web.page("/", html(script="fetch('/big').then(r => r.text()).then(t => "
                              "report({event: 'big', length: t.length}))"))
    launch_floor(desktop, web)
    assert web.wait_report({"event": "big"})["length"] == 50_000


@pytest.mark.parametrize("url", [
    "https://example.com/a?b=c",
    "http://localhost:5174/x",
    "mailto:someone@example.com",
    "corvane://login?code=XYZ",
])
def test_default_url_handler_is_the_recorder(desktop, url):
    # The program opens links through GIO's default-handler lookup; so does this script.
    script = ("import sys; from gi.repository import Gio; "
              "Gio.AppInfo.launch_default_for_uri(sys.argv[1], None)")
    result = desktop.run(["/usr/bin/python3", "-c", script, url])
    assert result.returncode == 0, result.stderr
    assert desktop.opener.wait_url(url) == url


def test_desktop_tools_are_recorded_and_can_fail(desktop):
    mime = desktop.tools["xdg-mime"]
    ok = desktop.run(["xdg-mime", "default", "app.desktop", "x-scheme-handler/corvane"])
    assert ok.returncode == 0
    mime.fail_with(3)
    assert desktop.run(["xdg-mime", "query", "default", "x"]).returncode == 3
    assert mime.calls() == [["default", "app.desktop", "x-scheme-handler/corvane"],
                            ["query", "default", "x"]]
    apps = os.path.join(desktop.data_home, "applications")
    desktop.run(["update-desktop-database", apps])
    assert desktop.tools["update-desktop-database"].wait_call() == [apps]


def test_notification_and_file_manager_stand_ins_record_exact_arguments(desktop):
    notes = desktop.notifications()
    reply = desktop.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                         "--object-path", "/org/freedesktop/Notifications", "--method",
                         "org.freedesktop.Notifications.Notify", "Corvane", "0", "",
                         "Título", "Corpo ünicode", "[]", "{'urgency': <byte 1>}", "5000"])
    assert reply.stdout.strip() == "(uint32 1,)", reply.stderr
    call = notes.wait_call("Notify")
    assert call["args"] == ["Corvane", 0, "", "Título", "Corpo ünicode", [], {"urgency": 1},
                            5000]
    assert call["signature"] == "(susssasa{sv}i)"

    files = desktop.file_manager()
    desktop.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                 "--object-path", "/org/freedesktop/FileManager1", "--method",
                 "org.freedesktop.FileManager1.ShowItems", "['file:///tmp/a%20b.txt']", ""])
    assert files.wait_call("ShowItems")["args"] == [["file:///tmp/a%20b.txt"], ""]


def test_window_manager_states_and_dialog_text(desktop):
    desktop.window_manager()
    desktop.enable_accessibility()
    text = "Não consegui entrar com o código: sem rede"
    app = desktop.launch(DIALOG_WINDOW, text, binary="/usr/bin/python3", url=None)
    window = app.window(title="Corvane")
    assert window.size == (640, 400)
    assert desktop.wait_text(app, "Não consegui") == text
    wait_until(lambda: window.urgent, 10, message="urgency hint never set")

    window.minimise()
    assert "_NET_WM_STATE_HIDDEN" in window.state
    window.activate()
    wait_until(lambda: not window.minimised and window.active, 10)

    shot = desktop.screenshot("dialog")
    assert os.path.getsize(shot) > 0
    window.close()
    assert app.wait(20) == 0


def test_tls_server_is_trusted_through_its_ca_file(make_server):
    server = make_server(tls=True)
    server.route("/latest.json", lambda request: {"version": "9.9.9"})
    context = ssl.create_default_context(cafile=server.ca_file)
    with urllib.request.urlopen(f"{server.url}/latest.json", context=context) as answer:
        assert json.loads(answer.read()) == {"version": "9.9.9"}
    assert server.wait_request("/latest.json").method == "GET"
    with pytest.raises(urllib.error.URLError):
        urllib.request.urlopen(f"{server.url}/latest.json",
                               context=ssl.create_default_context())


def test_sanitizer_reports_on_standard_error_are_found():
    from corvane_e2e.pytest_plugin import sanitizer_reports

    class Ended:
        def __init__(self, stderr):
            self.name, self.pid, self.stderr = "program", 1, stderr

    reports = [
        "==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020",
        "\n=================================================================\n"
        "==12==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 8 byte(s)",
        "src/shell/app.cpp:10:5: runtime error: signed integer overflow",
    ]
    quiet = ["", "Gtk-Message: 12:00:00.000: Failed to load module \"canberra-gtk-module\"",
             "console: runtime error: not a sanitizer's"]
    assert [bool(sanitizer_reports([Ended(t)])) for t in reports + quiet] == \
        [True] * len(reports) + [False] * len(quiet)
    assert sanitizer_reports([Ended("x\n" + reports[1])])[0].startswith("program (pid 1):\n==12==")
