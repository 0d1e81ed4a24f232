"""The native page commands against real desktop services: the default URL handler, the
notification server and the file manager on the private session bus, and the window
manager's view of the attention request."""

import os

import pytest

from corvane_e2e import wait_until
from corvane_e2e.page_driver import Page, js, launch

# Notifications carry the program's desktop entry and icon.
APP_ID = "br.com.corvane.desktop"
HINTS = {"desktop-entry": APP_ID}

OTHER_WINDOW = """
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk

w = Gtk.Window(title='other program')
w.set_default_size(300, 200)
w.connect('destroy', Gtk.main_quit)
w.show_all()
Gtk.main()
"""


def invoke(command, args):
    return f"window.__corvaneIpc.invoke({js(command)}, {js(args)})"


def test_open_external_hands_only_web_addresses_to_the_default_handler(desktop, web):
    page = launch(desktop, web)
    ignored = ["HTTPS://example.org/caps", "Http://example.org/", "mailto:someone@example.org",
               "https:/example.org/one-slash", "corvane://login?code=1", "javascript:alert(1)",
               "file:///etc/passwd", " https://example.org/space", "",
               # The handler would get only the part before the NUL: another address.
               "https://example.org/a\u0000b"]
    opened = ["https://example.org/a?b=c#d", "http://",
              # No shell sits between the program and the handler: this stays one argument.
              "https://example.org/?a=1&b=$(touch /tmp/corvane-pwned);`id`"]
    answers = page.eval(f"Promise.all({js(ignored + opened)}.map(function (u) {{ "
                        "return window.__corvaneIpc.invoke('open_external', {url: u}); }))")
    assert answers == [None] * (len(ignored) + len(opened))
    # The member itself answers nothing and swallows everything.
    assert page.eval("window.corvane.openExternal('https://example.org/member')") == "<undefined>"
    expected = sorted(opened + ["https://example.org/member"])
    wait_until(lambda: sorted(desktop.opener.urls) == expected, 20,
               message=lambda: f"opened {desktop.opener.urls!r}, expected {expected!r}")
    assert not os.path.exists("/tmp/corvane-pwned")


def test_open_external_survives_a_desktop_without_handlers(desktop, web):
    os.remove(os.path.join(desktop.config_home, "mimeapps.list"))
    os.remove(os.path.join(desktop.data_home, "applications", "e2e-url-recorder.desktop"))
    page = launch(desktop, web)
    assert page.eval(invoke("open_external", {"url": "https://example.org/"})) is None
    assert page.eval("1 + 1") == 2 and page.app.running


def test_notify_sends_title_and_body_exactly(desktop, web):
    notes = desktop.notifications()
    page = launch(desktop, web)
    results = page.eval("""Promise.all([
      window.corvane.notify(), window.corvane.notify(0, 0),
      window.corvane.notify('Título ✓', 'Linha 1\\nLinha 2 <b>negrito</b> & mais'),
      window.__corvaneIpc.invoke('notify', {title: '', body: ''}),
      window.corvane.notify('a\\ud800b', '\\udc00\\ud83d\\ude00')])""")
    assert results == [None, None, None, None, None]
    wait_until(lambda: len(notes.calls("Notify")) == 5, 20,
               message=lambda: f"calls: {notes.calls()!r}")
    calls = notes.calls("Notify")
    assert all(c["signature"] == "(susssasa{sv}i)" for c in calls)
    # app name, replaces id, icon, summary, body, actions, hints, timeout
    assert sorted(c["args"] for c in calls) == sorted([
        ["Corvane", 0, APP_ID, "Corvane", "", [], HINTS, -1],
        ["Corvane", 0, APP_ID, "Corvane", "", [], HINTS, -1],
        ["Corvane", 0, APP_ID, "Título ✓", "Linha 1\nLinha 2 <b>negrito</b> & mais", [], HINTS, -1],
        ["Corvane", 0, APP_ID, "", "", [], HINTS, -1],
        # Lone surrogates of page strings arrive as U+FFFD; a real pair is kept.
        ["Corvane", 0, APP_ID, "a\ufffdb", "\ufffd\U0001F600", [], HINTS, -1],
    ])


def test_a_burst_of_notifications_arrives_whole_and_in_order(desktop, web):
    notes = desktop.notifications()
    page = launch(desktop, web)
    count = 3000
    assert page.eval(f"""(function () {{
      var calls = [];
      for (var i = 0; i < {count}; i++) calls.push(window.corvane.notify('rajada', String(i)));
      return Promise.all(calls).then(function () {{ return calls.length; }});
    }})()""", timeout=120) == count
    wait_until(lambda: len(notes.calls("Notify")) >= count, 120,
               message=lambda: f"{len(notes.calls('Notify'))} of {count} arrived")
    bodies = [c["args"][4] for c in notes.calls("Notify")]
    assert bodies == [str(i) for i in range(count)]
    assert page.app.running


def test_notify_without_a_notification_server_still_answers(desktop, web):
    page = launch(desktop, web)
    assert page.eval("window.corvane.notify('Sem servidor', 'nada')") is None
    assert page.eval(invoke("notify", {"title": "a", "body": "b"})) is None
    assert page.app.running


def test_reveal_shows_the_canonical_path_and_nothing_for_missing_ones(desktop, web):
    files = desktop.file_manager()
    folder = os.path.join(desktop.home, "Documentos")
    os.makedirs(folder)
    target = os.path.join(folder, "Relatório final #1.pdf")
    with open(target, "w") as f:
        f.write("pdf")
    os.symlink(target, os.path.join(desktop.home, "atalho.pdf"))
    page = launch(desktop, web)
    for missing in ["/no/such/file", os.path.join(folder, "ausente.pdf"), "",
                    target + "\u0000/etc/passwd"]:
        assert page.eval(invoke("reveal_path", {"path": missing})) is None
    dotted = os.path.join(desktop.home, "Documentos", "..", "Documentos", "Relatório final #1.pdf")
    assert page.eval(invoke("reveal_path", {"path": dotted})) is None
    assert page.eval(f"window.corvane.reveal({js(os.path.join(desktop.home, 'atalho.pdf'))})") \
        == "<undefined>"
    uri = "file://" + folder.replace(" ", "%20") + "/Relat%C3%B3rio%20final%20%231.pdf"
    wait_until(lambda: len(files.calls("ShowItems")) == 2, 20,
               message=lambda: f"calls: {files.calls()!r}")
    assert [c["args"] for c in files.calls("ShowItems")] == [[[uri], ""], [[uri], ""]]
    assert files.calls()[0]["signature"] == "(ass)"


def test_reveal_without_a_file_manager_still_answers(desktop, web):
    page = launch(desktop, web)
    assert page.eval(invoke("reveal_path", {"path": desktop.home})) is None
    assert page.eval("1") == 1 and page.app.running


def test_attention_marks_the_window_only_while_it_is_not_active(desktop, web):
    desktop.window_manager()
    page = launch(desktop, web)
    window = page.app.window()
    window.activate()
    wait_until(lambda: window.active, 10, message="the main window never became active")
    assert page.eval(invoke("attention", {})) is None
    assert page.eval("window.corvane.attention()") == "<undefined>"
    assert page.eval("1") == 1  # both calls have been answered
    assert not window.urgent

    other = desktop.launch("-c", OTHER_WINDOW, binary="/usr/bin/python3", url=None)
    other_window = other.window(title="other program")
    other_window.activate()
    wait_until(lambda: other_window.active and not window.active, 10,
               message="the other window never took over")
    assert page.eval(invoke("attention", {})) is None
    wait_until(lambda: window.urgent, 10, message="no urgency hint on the inactive window")

    # Coming back to the window ends the request.
    window.activate()
    wait_until(lambda: window.active and not window.urgent, 10,
               message="the urgency hint stayed after the window was activated")


@pytest.mark.parametrize("command, args, key", [
    ("open_external", {}, "url"),
    ("open_external", {"url": 5}, "url"),
    ("open_external", {"url": None}, "url"),
    ("notify", {"body": "b"}, "title"),
    ("notify", {"title": "t"}, "body"),
    ("notify", {"title": ["t"], "body": "b"}, "title"),
    ("save_file", {"data": ""}, "name"),
    ("save_file", {"name": "a.txt"}, "data"),
    ("save_file", {"name": "a.txt", "data": {"bytes": ""}}, "data"),
    ("reveal_path", {"path": True}, "path"),
    ("reveal_path", [], "path"),
])
def test_argument_errors_name_the_key_and_the_command(desktop, web, command, args, key):
    notes = desktop.notifications()
    files = desktop.file_manager()
    page = launch(desktop, web)
    error = page.rejection(invoke(command, args))
    assert isinstance(error, str)
    assert f"`{key}`" in error and command in error, error
    # The command's body did not run.
    assert page.eval("1") == 1
    assert notes.calls() == [] and files.calls() == [] and desktop.opener.calls() == []
    assert len(page.app.windows()) == 1


def test_extra_arguments_are_ignored(desktop, web):
    notes = desktop.notifications()
    page = launch(desktop, web)
    assert page.eval(invoke("notify", {"title": "t", "body": "b", "icon": 5, "urgency": "high"})) \
        is None
    assert notes.wait_call("Notify")["args"] == ["Corvane", 0, APP_ID, "t", "b", [], HINTS, -1]


@pytest.mark.parametrize("command", ["Notify", "open-external", "save_file ", "nope", "",
                                     "update_state\u0000"])
def test_names_outside_the_table_are_refused(desktop, web, command):
    page = launch(desktop, web)
    assert page.rejection(invoke(command, {})) == f"Command {command} not allowed by ACL"
