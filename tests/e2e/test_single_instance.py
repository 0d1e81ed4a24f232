"""One running instance: a later launch hands its command line to the first over the
session bus and ends with status 0; the first brings its window forward and routes the
link it was given."""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from xml.etree import ElementTree

import pytest

from corvane_e2e import Desktop, html, wait_until

BUS_NAME = "br.com.corvane.desktop.SingleInstance"
OBJECT_PATH = "/br/com/corvane/desktop/SingleInstance"
REDEEM = "/api/desktop/redeem"


@pytest.fixture
def api(make_server, web):
    web.page("/", html(title="start"))
    web.page("/signed-in", html(script="report({page: 'signed-in'})"))
    server = make_server()
    server.route(REDEEM, lambda request: {"url": web.url_for("/signed-in")})
    return server


@pytest.fixture
def first(desktop, api):
    desktop.window_manager()
    app = desktop.launch(env={"CORVANE_API_URL": api.url})
    app.main = app.window("Corvane")
    return app


def launch_again(desktop, api, *args):
    return desktop.launch(*args, env={"CORVANE_API_URL": api.url}, name=f"second-{time.monotonic()}")


def test_second_launch_with_a_link_focuses_the_window_and_redeems_there(desktop, api, first):
    # A Wayland client cannot raise itself, and the headless compositor of the tests offers
    # no activation protocol to ask with: there the hand-over only has to work.
    wayland = desktop.backend == "wayland"
    if not wayland:
        first.main.minimise()
    second = launch_again(desktop, api, "corvane://login?code=abc")
    assert second.wait(15) == 0
    if not wayland:
        wait_until(lambda: not first.main.minimised and first.main.active, 10,
                   message="the first instance's window did not come forward")
    assert api.wait_request(REDEEM).param("code") == "abc"
    assert [w.title for w in first.windows()] == ["Corvane"]
    assert first.running and second.stdout == "" and second.stderr == ""


def test_second_launch_without_a_link_only_focuses(desktop, api, first):
    first.main.minimise()
    second = launch_again(desktop, api)
    assert second.wait(15) == 0
    wait_until(lambda: not first.main.minimised and first.main.active, 10)
    # A link in any but the only position is no link.
    third = launch_again(desktop, api, "notes.txt", "corvane://login?code=x")
    assert third.wait(15) == 0
    time.sleep(1)
    assert api.requests_to(REDEEM) == []
    assert len(first.windows()) == 1


def test_hand_over_message_and_the_served_object(desktop, api, first):
    monitor = subprocess.Popen(
        ["dbus-monitor", "--address", desktop.bus_address,
         "type='method_call',interface='org.SingleInstance.DBus'"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=desktop.env)
    try:
        time.sleep(0.5)  # the monitor is registered with the bus
        workdir = os.path.join(desktop.tmp, "work dir")
        os.makedirs(workdir)
        binary = os.path.abspath(os.environ["CORVANE_BINARY"])
        result = desktop.run([binary, "corvane://login?code=m"], cwd=workdir,
                             env={"CORVANE_API_URL": api.url, "CORVANE_URL": "http://localhost:5173"})
        assert result.returncode == 0
        api.wait_request(REDEEM)
    finally:
        time.sleep(0.3)
        monitor.terminate()
        output = monitor.communicate(timeout=10)[0]
    call = output[output.index("member=ExecuteCallback"):]
    # Sent to the name's owner as it was checked (its unique name), so that the name cannot pass
    # to another process between the check of its user and the call.
    owner = desktop.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                         "--object-path", "/org/freedesktop/DBus", "--method",
                         "org.freedesktop.DBus.GetNameOwner", BUS_NAME]).stdout
    unique = re.search(r"'(:[0-9.]+)'", owner).group(1)
    assert f"destination={unique}" in output and f"path={OBJECT_PATH}" in output
    strings = re.findall(r'string "([^"]*)"', call)
    assert strings[:3] == [binary, "corvane://login?code=m", workdir]

    xml = desktop.run(["gdbus", "introspect", "--session", "--xml", "--dest", BUS_NAME,
                       "--object-path", OBJECT_PATH]).stdout
    node = ElementTree.fromstring(xml.split("-->", 1)[1])
    interface = node.find("interface[@name='org.SingleInstance.DBus']")
    methods = [(m.get("name"), [(a.get("name"), a.get("type"), a.get("direction"))
                                for a in m.findall("arg")]) for m in interface.findall("method")]
    assert methods == [("ExecuteCallback", [("argv", "as", "in"), ("cwd", "s", "in")])]
    owner = desktop.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                         "--object-path", "/org/freedesktop/DBus", "--method",
                         "org.freedesktop.DBus.GetConnectionUnixProcessID", BUS_NAME]).stdout
    assert owner.strip() == f"(uint32 {first.pid},)"


def test_a_bare_call_of_the_method_is_a_hand_over(desktop, api, first):
    first.main.minimise()
    result = desktop.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path",
                          OBJECT_PATH, "--method", "org.SingleInstance.DBus.ExecuteCallback",
                          "['/usr/bin/corvane', 'corvane://login?code=g']", "/"])
    assert result.returncode == 0 and result.stdout.strip() == "()"
    assert api.wait_request(REDEEM).param("code") == "g"
    wait_until(lambda: not first.main.minimised, 10)


# The other user cannot reach this session's compositor socket, and windows are read over
# the session bus under Wayland.
@pytest.mark.x11
def test_other_users_cannot_hand_over(desktop, api):
    """The name is on a bus that other users may reach (a misconfigured or shared bus):
    their calls are refused and start nothing."""
    bus, address, busdir = shared_bus()
    try:
        desktop.window_manager()
        app = desktop.launch(env={"CORVANE_API_URL": api.url, "DBUS_SESSION_BUS_ADDRESS": address})
        app.window("Corvane")
        call = ["env", f"DBUS_SESSION_BUS_ADDRESS={address}", "gdbus", "call", "--session",
                "--dest", BUS_NAME, "--object-path",
                OBJECT_PATH, "--method", "org.SingleInstance.DBus.ExecuteCallback",
                "['/usr/bin/corvane', 'corvane://login?code=intruder']", "/"]
        result = subprocess.run(["runuser", "-u", "nobody", "--", *call], capture_output=True,
                                text=True, timeout=30, cwd="/")
        # Refused by the program itself, not by the bus.
        assert result.returncode != 0 and "only the same user" in result.stderr, result
        # The owner's own calls still work.
        result = subprocess.run([*call[:-2], "['/usr/bin/corvane', 'corvane://login?code=own']", "/"],
                                capture_output=True, text=True, timeout=30)
        assert result.returncode == 0, result.stderr
        assert api.wait_request(REDEEM).param("code") == "own"
        assert [r.param("code") for r in api.requests_to(REDEEM)] == ["own"]
        app.terminate()
    finally:
        bus.terminate()
        bus.wait(10)
        shutil.rmtree(busdir, ignore_errors=True)


def test_a_hand_over_during_start_up_keeps_the_launch_s_own_link(desktop, api):
    """A second link that arrives while the first launch, with a link of its own, is still
    starting: both are redeemed."""
    app = desktop.launch("corvane://login?code=own", env={"CORVANE_API_URL": api.url})
    owned = ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", BUS_NAME]
    wait_until(lambda: "true" in desktop.run(owned).stdout, 30, message="the name was not taken")
    result = desktop.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path",
                          OBJECT_PATH, "--method", "org.SingleInstance.DBus.ExecuteCallback",
                          "['/usr/bin/corvane', 'corvane://login?code=early']", "/"])
    assert result.returncode == 0, result.stderr
    wait_until(lambda: sorted(r.param("code") for r in api.requests_to(REDEEM)) == ["early", "own"],
               30, message=lambda: [r.param("code") for r in api.requests_to(REDEEM)])
    assert app.running


@pytest.mark.x11  # minimising needs the X11 window manager
def test_a_sign_in_that_ends_while_minimised_leaves_the_window_minimised(desktop, make_server, web):
    web.page("/", html(title="start"))
    web.page("/signed-in", html(script="report({page: 'signed-in'})"))
    answer = threading.Event()
    api = make_server()
    api.route(REDEEM, lambda request: (answer.wait(30), {"url": web.url_for("/signed-in")})[1])
    desktop.window_manager()
    app = desktop.launch("corvane://login?code=m", env={"CORVANE_API_URL": api.url})
    main = app.window("Corvane")
    api.wait_request(REDEEM)
    main.minimise()
    wait_until(lambda: main.minimised, 10)
    answer.set()
    web.wait_report({"page": "signed-in"})
    time.sleep(1)  # what the window manager does with a focus request has been done
    assert main.minimised


def test_an_argument_that_is_not_utf8_hands_over_as_text(desktop, api, first):
    # One U+FFFD for the broken sequence, as the first launch reads its own arguments.
    second = launch_again(desktop, api, b"corvane://login?code=a\xe2\x82b")
    assert second.wait(15) == 0
    assert api.wait_request(REDEEM).raw_path == REDEEM + "?code=a%EF%BF%BDb"
    assert second.stderr == ""


def test_an_instance_that_does_not_answer_gets_one_hand_over(desktop, api, first):
    monitor = subprocess.Popen(
        ["dbus-monitor", "--address", desktop.bus_address,
         "type='method_call',interface='org.SingleInstance.DBus'"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=desktop.env)
    os.kill(first.pid, signal.SIGSTOP)
    try:
        time.sleep(0.5)  # the monitor is registered with the bus
        second = launch_again(desktop, api, "corvane://login?code=late")
        assert second.wait(60) == 0
    finally:
        os.kill(first.pid, signal.SIGCONT)
        time.sleep(0.3)
        monitor.terminate()
        output = monitor.communicate(timeout=10)[0]
    # One send and one wait: the launcher does not go on to load the program and send again.
    assert output.count("member=ExecuteCallback") == 1, output


# An instance on its way out: it still owns the name, but no longer serves the hand-over object.
ENDING_INSTANCE = """
import sys, time
from gi.repository import Gio, GLib
conn = Gio.bus_get_sync(Gio.BusType.SESSION)
reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "RequestName", GLib.Variant("(su)", (sys.argv[1], 4)),
                       GLib.VariantType("(u)"), 0, -1, None)
print("OWNED", reply.unpack()[0], flush=True)
time.sleep(float(sys.argv[2]))
"""


def test_a_link_handed_to_an_instance_that_stopped_serving_is_redeemed_by_the_launch(
        desktop, api):
    ending = subprocess.Popen(["/usr/bin/python3", "-c", ENDING_INSTANCE, BUS_NAME, "2"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=desktop.env)
    try:
        assert ending.stdout.readline().strip() == "OWNED 1", ending.stderr.read()
        app = launch_again(desktop, api, "corvane://login?code=tarde")
        # The launch waits for the name and becomes the instance itself.
        assert api.wait_request(REDEEM, timeout=60).param("code") == "tarde"
        assert app.running
        app.window("Corvane")
    finally:
        ending.kill()
        ending.wait(10)


STAND_IN = """
import sys
from gi.repository import Gio, GLib
XML = ("<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
       "<arg name='argv' type='as' direction='in'/><arg name='cwd' type='s' direction='in'/>"
       "</method></interface></node>")
conn = Gio.bus_get_sync(Gio.BusType.SESSION)
def call(connection, sender, path, interface, method, params, invocation):
    print("CALL", params.unpack(), flush=True)
    invocation.return_value(None)
conn.register_object(sys.argv[2], Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, None, None)
reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "RequestName", GLib.Variant("(su)", (sys.argv[1], 4)),
                       GLib.VariantType("(u)"), 0, -1, None)
print("OWNED", reply.unpack()[0], flush=True)
GLib.MainLoop().run()
"""


def shared_bus():
    """A bus that other users may reach (a misconfigured or shared bus), outside the test's own
    folder, which other users cannot enter. Returns (process, address, folder)."""
    busdir = pathlib.Path(tempfile.mkdtemp(prefix="corvane-shared-bus-"))
    os.chmod(busdir, 0o755)
    config = busdir / "bus.conf"
    config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={busdir}/socket</listen><auth>EXTERNAL</auth>
  <policy context="default"><allow user="*"/><allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/></policy></busconfig>""")
    bus = subprocess.Popen(["dbus-daemon", "--nofork", f"--config-file={config}", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    os.chmod(busdir / "socket", 0o777)
    return bus, address, busdir


@pytest.mark.x11  # under Wayland, windows are read over the session bus
def test_a_name_held_by_another_user_gets_no_command_line(desktop, api):
    """The launch's command line carries the sign-in code: another user's process that owns
    the name receives nothing, and the launch runs on its own and signs in itself."""
    bus, address, busdir = shared_bus()
    stand_in = None
    try:
        script = busdir / "stand_in.py"
        script.write_text(STAND_IN)
        os.chmod(script, 0o644)
        stand_in = subprocess.Popen(
            ["runuser", "-u", "nobody", "--", "env", f"DBUS_SESSION_BUS_ADDRESS={address}",
             "/usr/bin/python3", str(script), BUS_NAME, OBJECT_PATH],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd="/")
        assert stand_in.stdout.readline().strip() == "OWNED 1", stand_in.stderr.read()
        app = desktop.launch("corvane://login?code=s3cr3t",
                             env={"CORVANE_API_URL": api.url, "DBUS_SESSION_BUS_ADDRESS": address})
        app.window("Corvane")
        assert api.wait_request(REDEEM).param("code") == "s3cr3t"
        assert app.running
        app.terminate()
    finally:
        if stand_in:
            stand_in.terminate()
            output = stand_in.communicate(timeout=10)[0]
            assert "CALL" not in output, output
        bus.terminate()
        bus.wait(10)
        shutil.rmtree(busdir, ignore_errors=True)


@pytest.mark.x11  # under Wayland, windows are read over the session bus
def test_without_a_session_bus_each_launch_runs_on_its_own(desktop, api):
    env = {"CORVANE_API_URL": api.url, "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
    one = desktop.launch(env=env)
    two = desktop.launch(env=env)
    one.window("Corvane")
    two.window("Corvane")
    assert one.running and two.running


def test_a_launch_after_the_first_ended_owns_the_name(desktop, api):
    one = desktop.launch(env={"CORVANE_API_URL": api.url})
    one.window("Corvane")
    one.close()
    assert one.wait(20) == 0
    two = desktop.launch("corvane://login?code=next", env={"CORVANE_API_URL": api.url})
    two.window("Corvane")
    assert api.wait_request(REDEEM).param("code") == "next"
    assert two.running


# When the second launch starts, relative to the first window's close (negative: before it),
# one race each: from a hand-over that arrives before the close to one that finds the exit
# under way.
RACE_DELAYS = (-0.3, -0.2, -0.12, -0.08, -0.05, -0.03, -0.01, 0.0, 0.01, 0.03, 0.06, 0.1)


@pytest.mark.x11  # several desktops at once
def test_a_link_handed_over_as_the_window_closes_is_redeemed_once(tmp_path, make_server, web):
    web.page("/", html(title="start"))
    web.page("/signed-in", html(script="report({page: 'signed-in', code: location.search})"))
    api = make_server()
    api.route(REDEEM, lambda request: {
        "url": web.url_for("/signed-in") + "?" + request.param("code")})
    outcomes = {}

    def race(index, delay):
        code = f"corrida{index}"
        first = second = None
        session = Desktop(tmp_path / f"race{index}")
        session.start()
        try:
            env = {"CORVANE_API_URL": api.url}
            first = session.launch(env=env, name="first")
            main = first.window("Corvane", timeout=60)
            if delay > 0:
                main.close()
                time.sleep(delay)
            second = session.launch(f"corvane://login?code={code}", env=env, name="second")
            if delay <= 0:
                time.sleep(-delay)
                main.close()
            # Either launch redeems it: the first, which took it (and opens its window again
            # when the close came first), or the second, which found the first ending and
            # became the instance, and then shows the signed-in page.
            wait_until(lambda: [r for r in api.requests_to(REDEEM) if r.param("code") == code],
                       60, message=f"{code} was never redeemed (delay {delay})")
            if second.running:
                web.wait_report({"page": "signed-in", "code": f"?{code}"}, timeout=60)
            outcomes[index] = ("second ran" if second.running else
                               f"handed over ({second.returncode})")
        except BaseException as e:  # reported by the main thread
            outcomes[index] = AssertionError(
                f"{e!r}\nfirst: {first.returncode} {first.stderr[-2000:]}\n"
                f"second: {second.returncode} {second.stderr[-2000:]}")
        finally:
            session.close()

    threads = [threading.Thread(target=race, args=(i, d)) for i, d in enumerate(RACE_DELAYS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(240)
    failures = {i: o for i, o in outcomes.items() if isinstance(o, BaseException)}
    assert not failures, failures
    assert len(outcomes) == len(RACE_DELAYS)
    # Each code went out exactly once.
    codes = sorted(r.param("code") for r in api.requests_to(REDEEM))
    assert codes == sorted(f"corrida{i}" for i in range(len(RACE_DELAYS))), outcomes
    for o in outcomes.values():
        assert o in ("second ran", "handed over (0)"), outcomes
