"""Who may call the page commands, seen through the real bridge and the real engine: the
development server's pages may call every page command; pages of other origins are refused,
whatever origin they claim, and the bridge's quiet members stay quiet. (What frames and pop-ups
find of the channel is checked in-process, in tests/unit/shell_gtk.)"""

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
