"""What pages may ask of the desktop: the app's own pages read the clipboard during a user
action, frames of other sites cannot, and the notification permission reads "denied" in every
way a page can ask (the app notifies through its page bridge)."""

import subprocess
import sys

import pytest

from corvane_e2e import html, wait_until

# Another program owns the clipboard, as an editor or a terminal would.
CLIPBOARD_OWNER = """
import sys
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
from gi.repository import Gdk
clipboard = Gtk.Clipboard.get_default(Gdk.Display.get_default())
clipboard.set_text(sys.argv[1], -1)
clipboard.store()
print('ready', flush=True)
Gtk.main()
"""

# The whole page (or frame) is one button, so a click anywhere is the user's action.
READER = ("<button id='b' style='position:fixed;inset:0;width:100%;height:100%'>colar</button>",
          """
  document.getElementById('b').addEventListener('click', () => {
    navigator.clipboard.readText().then(
        text => report({event: 'read', where: WHERE, text}),
        error => report({event: 'read', where: WHERE, error: error.name}));
  });
  report({event: 'load', where: WHERE});
""")


def reader(where, extra=""):
    body, script = READER
    return html(body + extra, f"const WHERE = {where!r};" + script)


@pytest.fixture
def clipboard(desktop):
    owner = subprocess.Popen([sys.executable, "-c", CLIPBOARD_OWNER, "texto de outro programa"],
                             env=desktop.env, stdout=subprocess.PIPE, text=True)
    assert owner.stdout.readline().strip() == "ready"
    yield
    owner.kill()
    owner.wait()


@pytest.mark.x11
def test_the_apps_page_reads_the_clipboard_after_a_click(desktop, web, clipboard):
    web.page("/", reader("app"))
    app = desktop.launch()
    window = app.window(title="Corvane")
    web.wait_report({"event": "load", "where": "app"})
    window.click(400, 300)
    read = web.wait_report({"event": "read", "where": "app"})
    assert read.get("text") == "texto de outro programa", read


def test_without_a_user_action_the_clipboard_stays_closed(desktop, web, clipboard):
    web.page("/", html("", "navigator.clipboard.readText().then("
                           "text => report({event: 'read', text}),"
                           "error => report({event: 'read', error: error.name}));"))
    desktop.launch()
    assert web.wait_report({"event": "read"}).get("error") == "NotAllowedError"


@pytest.mark.x11
def test_a_frame_of_another_site_cannot_read_the_clipboard(desktop, web, web2, clipboard):
    frame = (f"<iframe src='{web2.url}/frame' style='position:fixed;inset:0;width:100%;"
             "height:100%;border:0'></iframe>")
    web.page("/", html(frame, "report({event: 'load', where: 'app'});"))
    web2.page("/frame", reader("frame"))
    app = desktop.launch()
    window = app.window(title="Corvane")
    web2.wait_report({"event": "load", "where": "frame"})
    window.click(400, 300)
    assert web2.wait_report({"event": "read", "where": "frame"})["error"] == "NotAllowedError"


def notifications(where, body=""):
    return html(body, f"const WHERE = {where!r};" + """
  async function ask() {
    const before = Notification.permission;
    const query = (await navigator.permissions.query({name: 'notifications'})).state;
    const answer = await Notification.requestPermission();
    const queryAfter = (await navigator.permissions.query({name: 'notifications'})).state;
    report({event: 'notifications', before, query, answer, after: Notification.permission,
            queryAfter});
  }
  ask().catch(e => report({event: 'notifications', error: String(e)}));
""")


def test_the_notification_permission_reads_denied_everywhere(desktop, web, web2):
    web.page("/", notifications("app", f"<iframe src='{web2.url}/frame'></iframe>"))
    web2.page("/frame", notifications("frame"))
    desktop.launch()
    denied = {"before": "denied", "query": "denied", "answer": "denied", "after": "denied",
              "queryAfter": "denied"}
    for server in (web, web2):
        report = server.wait_report({"event": "notifications"})
        assert {k: report.get(k) for k in denied} == denied, report
