"""The Badging API of the web app's pages: `navigator.setAppBadge` and `clearAppBadge` with
the standard's argument rules, each change reaching a dock on the private bus as the
launcher-entry signal of the program's desktop entry, cleared when the program ends. Pages
of other origins have no such functions."""

import pytest

from corvane_e2e import wait_until
from corvane_e2e.page_driver import Page, launch

APP_URI = "application://br.com.corvane.desktop.desktop"
PATH = "/com/canonical/unity/launcherentry/br_com_corvane_desktop"
NUMBER = lambda n: {"count": n, "count-visible": True, "urgent": False}  # noqa: E731
FLAG = {"count": 0, "count-visible": False, "urgent": True}
NOTHING = {"count": 0, "count-visible": False, "urgent": False}

SETTLE = """(function (call) {
  return Promise.resolve().then(call).then(
    function (v) { return v === undefined ? 'ok' : ['value', v]; },
    function (e) { return [e && e.name, String(e && e.message)]; });
})(function () { return %s; })"""


def updates(dock):
    return [c["args"][1] for c in dock.calls("Update")]


def test_set_mark_clear_and_bad_arguments_as_the_dock_sees_them(desktop, web):
    dock = desktop.dock()
    page = launch(desktop, web)
    # A Navigator operation, as the engine's own would be.
    assert page.eval("""[typeof navigator.setAppBadge, navigator.setAppBadge.length,
        navigator.setAppBadge.name, navigator.clearAppBadge.length,
        Object.getOwnPropertyDescriptor(Navigator.prototype, 'setAppBadge').enumerable,
        navigator.hasOwnProperty('setAppBadge')]""") == \
        ["function", 0, "setAppBadge", 0, True, False]

    # call -> what the dock is told, or the rejection
    cases = [
        ("navigator.setAppBadge(3)", "ok", NUMBER(3)),
        ("navigator.setAppBadge()", "ok", FLAG),
        ("navigator.setAppBadge(undefined)", "ok", FLAG),
        ("navigator.setAppBadge(0)", "ok", NOTHING),
        ("navigator.setAppBadge(7.9)", "ok", NUMBER(7)),
        ("navigator.setAppBadge('12')", "ok", NUMBER(12)),
        ("navigator.setAppBadge(2 ** 53 - 1)", "ok", NUMBER(2 ** 53 - 1)),
        ("navigator.clearAppBadge()", "ok", NOTHING),
        ("navigator.setAppBadge(-0.5)", "ok", NOTHING),
        ("navigator.setAppBadge(-1)", "TypeError", None),
        ("navigator.setAppBadge(NaN)", "TypeError", None),
        ("navigator.setAppBadge('muitos')", "TypeError", None),
        ("navigator.setAppBadge(Infinity)", "TypeError", None),
        ("navigator.setAppBadge(2 ** 53)", "TypeError", None),
        ("navigator.setAppBadge(Symbol())", "TypeError", None),
        ("navigator.setAppBadge(1n)", "TypeError", None),
        ("navigator.setAppBadge.call({}, 1)", "TypeError", None),
        ("navigator.setAppBadge({valueOf() { throw new RangeError('no'); }})", "RangeError",
         None),
    ]
    seen = []
    for call, outcome, told in cases:
        got = page.eval(SETTLE % call)
        assert (got if got == "ok" else got[0]) == outcome, (call, got)
        if told is not None:
            seen.append(told)
            wait_until(lambda: updates(dock) == seen, 10,
                       message=lambda: f"{call}: {updates(dock)!r}")
    # A page calling the command itself is held to the same rules.
    assert page.eval(SETTLE % "window.__corvaneIpc.invoke('set_app_badge', {count: -2})")[0] \
        is None
    assert page.eval(SETTLE % "window.__corvaneIpc.invoke('set_app_badge', {count: 1.5})")[0] \
        is None
    assert updates(dock) == seen
    calls = dock.calls("Update")
    assert {(c["args"][0], c["path"], c["signature"]) for c in calls} == \
        {(APP_URI, PATH, "(sa{sv})")}

    # Whatever the count, it goes when the program does.
    page.eval("navigator.setAppBadge(5)")
    wait_until(lambda: updates(dock)[-1] == NUMBER(5), 10)
    page.app.close()
    assert page.app.wait(20) == 0
    assert updates(dock)[-1] == NOTHING


def test_a_dock_that_starts_later_is_told_the_count(desktop, web):
    page = launch(desktop, web)
    page.eval("navigator.setAppBadge(4)")
    dock = desktop.dock()
    dock.wait_call("Update", lambda args: args == [APP_URI, NUMBER(4)])


@pytest.mark.parametrize("target", ["http://localhost:5174", "http://127.0.0.1:5173"])
def test_pages_of_other_origins_have_no_badge(desktop, web, web2, target):
    dock = desktop.dock()
    server = web2 if target.endswith(":5174") else web
    page = Page(server)
    server.page("/", page.html())
    desktop.launch(url=target)
    assert page.eval("[typeof navigator.setAppBadge, typeof navigator.clearAppBadge, "
                     "'setAppBadge' in Navigator.prototype]") == ["undefined", "undefined", False]
    # Nor does reaching for the command itself change the dock.
    refusal = page.eval("window.__corvaneIpc.invoke('set_app_badge', {count: 9})"
                        ".then(function () { return 'ok'; }, function (e) { return e; })")
    assert refusal == "Command set_app_badge not allowed by ACL"
    assert dock.calls("Update") == []


def test_frames_have_no_badge_of_their_own(desktop, web, web2):
    # The Badging API belongs to the app's own documents; a frame, even of the app's origin,
    # reports what it sees to the top page.
    frame = "<script>parent.postMessage(typeof navigator.setAppBadge, '*')</script>"
    web.page("/frame", frame, content_type="text/html")
    web2.page("/frame", frame, content_type="text/html")
    page = Page(web)
    web.page("/", page.html(script="""
      window.seen = [];
      addEventListener('message', function (e) { window.seen.push(e.data); });"""))
    desktop.launch()
    assert page.eval("typeof navigator.setAppBadge") == "function"
    page.eval("""new Promise(function (done) {
      ['/frame', 'http://localhost:5174/frame'].forEach(function (src) {
        var f = document.createElement('iframe'); f.src = src; document.body.appendChild(f);
      });
      (function wait() { window.seen.length === 2 ? done() : setTimeout(wait, 50); })();
    })""")
    assert page.eval("window.seen") == ["undefined", "undefined"]
