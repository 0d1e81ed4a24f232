"""Who may call the page commands, seen through the real bridge and the real engine: the
development server's pages may call every page command; pages of other origins, frames of other
origins and frames with an opaque origin are refused, whatever global they reach for."""

import html
import urllib.parse

import pytest

from corvane_e2e.page_driver import Page, js

COMMANDS = ["attention", "check_updates", "install_update", "notify", "open_external",
            "reveal_path", "save_file", "set_app_badge", "update_state"]

# Harmless arguments for each command: nothing opens, no dialog comes up.
ARGS = {
    "open_external": {"url": "not a web address"},
    "notify": {"title": "t", "body": "b"},
    "save_file": {"name": "a.txt", "data": "@"},
    "reveal_path": {"path": "/no/such/path"},
    "set_app_badge": {"count": 0},
}

SETTLE_ALL = """Promise.all(%s.map(function (c) {
  return window.__corvaneIpc.invoke(c, %s[c] || {}).then(
    function (v) { return [c, 'ok']; }, function (e) { return [c, e]; });
}))"""


FORGE = """(() => {
  var own = 'http://localhost:5173';
  Object.defineProperty(window, 'origin', {get: function () { return own; }});
  try { Object.defineProperty(location, 'origin', {get: function () { return own; }}); } catch (e) {}
  try { document.domain = 'localhost'; } catch (e) {}
  return self.origin;
})()"""


def refusal(command):
    return f"Command {command} not allowed by ACL"


def test_the_development_server_may_call_every_command(desktop, web):
    page = Page(web)
    web.page("/", page.html())
    desktop.launch()
    outcomes = dict(page.eval(SETTLE_ALL % (js(COMMANDS), js(ARGS)), timeout=90))
    assert set(outcomes) == set(COMMANDS)
    for command, outcome in outcomes.items():
        assert outcome != refusal(command), command
    assert outcomes["save_file"] == "Invalid symbol 64, offset 0."
    for command in ("attention", "notify", "open_external", "reveal_path", "set_app_badge",
                    "update_state"):
        assert outcomes[command] == "ok", (command, outcomes[command])
    # Through the bridge's own members too.
    assert page.eval("window.corvane.updates.state().then(function (s) { return s.version; })") \
        == "0.3.1"
    assert page.rejection("window.corvane.saveFile('a', '@')") == "Invalid symbol 64, offset 0."


@pytest.mark.parametrize("target", ["http://localhost:5174", "http://127.0.0.1:5173"])
def test_pages_of_other_origins_are_refused_and_the_quiet_members_stay_quiet(desktop, web, web2,
                                                                            target):
    desktop.window_manager()
    notes = desktop.notifications()
    files = desktop.file_manager()
    server = web2 if target.endswith("5174") else web
    page = Page(server)
    server.page("/", page.html())
    app = desktop.launch(url=target)
    assert page.eval("location.origin") == target
    # What page script can change of its own view of the origin does not reach the channel.
    assert page.eval(FORGE) == "http://localhost:5173"
    outcomes = dict(page.eval(SETTLE_ALL % (js(COMMANDS), js(ARGS))))
    assert outcomes == {c: refusal(c) for c in COMMANDS}

    assert page.rejection("window.corvane.saveFile('a.txt', 'YQ==')") == refusal("save_file")
    assert page.rejection("window.corvane.updates.state()") == refusal("update_state")
    assert page.rejection("window.corvane.updates.check()") == refusal("check_updates")
    assert page.rejection("window.corvane.updates.install()") == refusal("install_update")
    quiet = page.eval("""Promise.all([
      window.corvane.notify('t', 'b'),
      String(window.corvane.openExternal('https://example.org/')),
      String(window.corvane.attention()),
      String(window.corvane.reveal('/tmp'))]).then(function (r) { return r.map(String); })""")
    assert quiet == ["undefined"] * 4
    # Let every refused call be answered, then nothing may have reached the desktop.
    page.eval(SETTLE_ALL % (js(COMMANDS), js(ARGS)))
    assert notes.calls() == [] and files.calls() == [] and desktop.opener.calls() == []
    assert not app.window().urgent
    assert len(app.windows()) == 1


FRAME_PROBE = """
(function () {
  var send = SEND;
  var found = {};
  var probe = function (name, get) {
    try {
      var ipc = get();
      found[name] = ipc ? typeof ipc.invoke : 'absent';
    } catch (e) { found[name] = e.name; }
  };
  probe('own', function () { return window.__corvaneIpc; });
  probe('parent', function () { return window.parent.__corvaneIpc; });
  probe('top', function () { return window.top.__corvaneIpc; });
  probe('bridge', function () { return window.top.corvane; });
  // The shell's message handler and the hand-over of its private link, asked for the way the
  // top page's channel asks.
  var handlers = window.webkit && window.webkit.messageHandlers;
  found.handler = typeof (handlers && handlers.corvaneIpc);
  found.offered = false;
  document.addEventListener('corvane-ipc:offer', function (e) {
    found.offered = true;
    e.preventDefault();
  }, true);
  document.dispatchEvent(new CustomEvent('corvane-ipc:ask'));
  send({event: 'frame', kind: KIND, found: found});
})();
"""

# The cross-origin frame reports to its own server; frames with an opaque origin tell the top
# page, which reports for them.
TO_OWN_SERVER = ("function (d) { return fetch('/__report', {method: 'POST', body: JSON.stringify(d), "
                 "headers: {'Content-Type': 'text/plain'}}); }")
TO_PARENT = "function (d) { parent.postMessage(d, '*'); }"
RELAY = ("window.addEventListener('message', function (e) { "
         "if (e.data && e.data.event === 'frame') report(e.data); });")


def frame_document(kind, send):
    script = FRAME_PROBE.replace("SEND", send).replace("KIND", js(kind))
    return f"<!doctype html><meta charset='utf-8'><script>{script}</script>"


def test_frames_of_other_or_opaque_origins_are_refused(desktop, web, web2):
    notes = desktop.notifications()
    web2.page("/frame", frame_document("cross-origin", TO_OWN_SERVER))
    web.page("/sandboxed", frame_document("sandboxed-same-address", TO_PARENT))
    data_url = "data:text/html;charset=utf-8," + urllib.parse.quote(
        frame_document("data", TO_PARENT))
    srcdoc = html.escape(frame_document("sandboxed", TO_PARENT), quote=True)
    page = Page(web)
    web.page("/", page.html(
        "<iframe src='http://localhost:5174/frame'></iframe>"
        f"<iframe src=\"{data_url}\"></iframe>"
        f"<iframe sandbox='allow-scripts' srcdoc=\"{srcdoc}\"></iframe>"
        # A sandboxed frame on the app's own address still has an opaque origin.
        "<iframe sandbox='allow-scripts' src='/sandboxed'></iframe>", RELAY))
    desktop.launch()

    for kind in ("cross-origin", "data", "sandboxed", "sandboxed-same-address"):
        frame = (web2 if kind == "cross-origin" else web).wait_report(
            {"event": "frame", "kind": kind})
        found = frame["found"]
        assert found["own"] == "absent", frame
        for name in ("parent", "top", "bridge"):
            assert found[name] == "SecurityError", (kind, name, frame)
        assert (found["handler"], found["offered"]) == ("undefined", False), (kind, frame)
    assert notes.calls() == []

    # A same-origin blank frame gets no channel of its own.
    assert page.eval("""(() => {
      var f = document.createElement('iframe');
      document.body.appendChild(f);
      return ['__corvaneIpc' in f.contentWindow, 'corvane' in f.contentWindow];
    })()""") == [False, False]
