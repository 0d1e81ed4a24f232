"""The command line: help and the version come from the launcher alone, with no window and no
hand-over to a running instance; an unknown option is an error."""

import os
import subprocess

import pytest

from corvane_e2e import html, wait_until

HELP = ("Uso: corvane-desktop [OPÇÃO] [LINK]", "-h, --help", "--version", "CORVANE_URL")


@pytest.mark.parametrize("args, status, out, err", [
    (["--help"], 0, HELP, ()),
    (["-h"], 0, HELP, ()),
    (["--version"], 0, ("Corvane 0.3.1\n",), ()),
    (["--frobnicate", "--help"], 2, (),
     ("corvane-desktop: opção desconhecida: --frobnicate\n",
      'Use "corvane-desktop --help" para ver as opções.')),
])
def test_options_answer_without_a_window(desktop, args, status, out, err):
    app = desktop.launch(*args)
    assert app.wait(30) == status
    for text in out:
        assert text in app.stdout
    for text in err:
        assert text in app.stderr
    if not err:
        assert app.stderr == ""
    if not out:
        assert app.stdout == ""
    assert app.windows() == []


def test_an_answer_that_cannot_be_written_is_a_failure(desktop):
    if not os.environ.get("CORVANE_BINARY"):
        pytest.skip("CORVANE_BINARY is not set")
    binary = os.path.abspath(os.environ["CORVANE_BINARY"])
    with open("/dev/full", "w") as full:
        result = subprocess.run([binary, "--version"], stdout=full, stderr=subprocess.PIPE,
                                env=desktop.env, text=True, timeout=30)
    assert result.returncode == 1
    assert "erro ao escrever a resposta" in result.stderr


def test_options_never_reach_a_running_instance(desktop, web):
    web.page("/", html(script="report({event: 'load'})"))
    first = desktop.launch()
    first.window()
    web.wait_report({"event": "load"})
    monitor = subprocess.Popen(
        ["dbus-monitor", "--address", desktop.bus_address,
         "type='method_call',interface='org.SingleInstance.DBus'"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=desktop.env)
    try:
        lines = []
        # A monitor first sees its own name come and go; from then on it sees every call.
        while "NameLost" not in (lines[-1] if lines else ""):
            lines.append(monitor.stdout.readline())
        for args, status in ((["--help"], 0), (["--version"], 0), (["--nope"], 2)):
            assert desktop.launch(*args, name=args[0]).wait(30) == status
        # A plain second launch hands over; the monitor shows it after anything earlier.
        assert desktop.launch("marker", name="marker").wait(30) == 0
        calls = []
        while not any('"marker"' in c for c in calls):
            line = monitor.stdout.readline()
            assert line, "the monitor ended"
            calls.append(line)
        handed = "".join(calls)
        assert "ExecuteCallback" in handed
        assert "--help" not in handed and "--version" not in handed and "--nope" not in handed
    finally:
        monitor.kill()
        monitor.wait()
    assert first.running and len(first.windows()) == 1
