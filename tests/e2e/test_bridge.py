"""The page bridge in the real WebKitGTK window: what `window.corvane` offers, how its
members convert their arguments and settle, the update-state hook and its listener set, and
the rerouting of links and `window.open` to the system browser."""

import os
import time

import pytest

from corvane_e2e.page_driver import Page, PageError, js

BRIDGE_SOURCE = os.path.join(os.path.dirname(__file__), "..", "..", "src", "bridge", "bridge.js")

# Runs the bridge text into a fresh same-origin frame, after `prepare(frameWindow)` has set
# the frame up as a test needs (the main frame always gets the bridge before its own scripts).
ISOLATION = """
window.isolated = async function (prepare) {
  var text = await (await fetch('/__bridge.js', {cache: 'no-store'})).text();
  var frame = document.createElement('iframe');
  frame.src = '/__empty';
  var loaded = new Promise(function (ok) { frame.onload = ok; });
  document.body.appendChild(frame);
  await loaded;
  var w = frame.contentWindow;
  if (prepare) prepare(w);
  w.eval(text);
  return w;
};
"""


@pytest.fixture
def page(desktop, web):
    # The bridge text as the program installs it, its placeholders filled in.
    with open(BRIDGE_SOURCE, encoding="utf-8") as f:
        text = f.read().replace("__CORVANE_SCHEME__", "corvane")
        text = text.replace("__CORVANE_UPDATE_HOOK__", "__corvaneUpdateState")
        web.page("/__bridge.js", text, content_type="text/javascript")
    web.page("/__empty", "<!doctype html><title>empty</title>")
    driver = Page(web)
    web.page("/", driver.html(script=ISOLATION))
    driver.app = desktop.launch()
    driver.eval("1")  # the page is up and listening
    return driver


def test_page_object_members_and_their_types(page):
    shape = page.eval("""(() => {
      var c = window.corvane;
      var kinds = function (o) { return Object.keys(o).map(function (k) { return [k, typeof o[k]]; }); };
      return {members: kinds(c), updates: kinds(c.updates), desktop: c.desktop, shell: c.shell,
              platform: c.platform, scheme: c.scheme, frozen: Object.isFrozen(c),
              hook: typeof window.__corvaneUpdateState, navigator: navigator.platform};
    })()""")
    assert shape["members"] == [
        ["desktop", "boolean"], ["shell", "string"], ["platform", "string"], ["scheme", "string"],
        ["openExternal", "function"], ["attention", "function"], ["notify", "function"],
        ["saveFile", "function"], ["reveal", "function"], ["updates", "object"]]
    assert shape["updates"] == [["state", "function"], ["check", "function"],
                                ["install", "function"], ["onChange", "function"]]
    assert (shape["desktop"], shape["shell"], shape["scheme"]) == (True, "webview", "corvane")
    assert shape["navigator"].startswith("Linux") and shape["platform"] == "linux"
    assert shape["frozen"] is False and shape["hook"] == "function"

    # What each member hands back: nothing for the fire-and-forget ones, promises otherwise.
    returns = page.eval("""(() => {
      var c = window.corvane;
      return [c.openExternal('not a web address'), c.reveal('/no/such/path'),
              c.notify('t', 'b') instanceof Promise, c.saveFile('n', '@') instanceof Promise,
              c.updates.state() instanceof Promise, typeof c.updates.onChange(function () {})];
    })()""")
    assert returns == [None, None, True, True, True, "function"]


def test_only_the_documented_names_reach_the_global_scope(page):
    added = page.eval("""(async () => {
      var w = await isolated();
      var plain = document.createElement('iframe');
      plain.src = '/__empty';
      var loaded = new Promise(function (ok) { plain.onload = ok; });
      document.body.appendChild(plain);
      await loaded;
      var base = new Set(Object.getOwnPropertyNames(plain.contentWindow));
      return {
        top: Object.getOwnPropertyNames(window).filter(function (n) { return !base.has(n) && !/^[0-9]+$/.test(n); }).sort(),
        frame: Object.getOwnPropertyNames(w).filter(function (n) { return !base.has(n); }).sort()
      };
    })()""")
    # The top page also has the shell's channel and the test page's own report function.
    assert added["top"] == ["__corvaneIpc", "__corvaneUpdateState", "corvane", "isolated", "report"]
    assert added["frame"] == ["__corvaneUpdateState", "corvane"]


@pytest.mark.parametrize("platform, expected", [
    ("MacIntel", "darwin"),
    ("Macintosh", "darwin"),
    ("macOS", "darwin"),
    ("Win32", "win32"),
    ("WINDOWS", "win32"),
    ("Linux x86_64", "linux"),
    ("Linux aarch64", "linux"),
    ("", "linux"),
    ("MacWin", "darwin"),
    ("Windows on Mac", "darwin"),
    ("FreeBSD amd64", "linux"),
])
def test_platform_from_the_navigator_platform_string(page, platform, expected):
    got = page.eval(f"""isolated(function (w) {{
      Object.defineProperty(w.navigator, 'platform', {{get: function () {{ return {js(platform)}; }}}});
    }}).then(function (w) {{ return w.corvane.platform; }})""")
    assert got == expected


def test_an_existing_page_object_is_kept_and_nothing_else_installed(page):
    result = page.eval("""(async () => {
      var mine = {mine: true};
      var open = function () { return 'page open'; };
      var w = await isolated(function (w) { w.corvane = mine; w.open = open; });
      var a = w.document.createElement('a');
      a.href = 'http://localhost:5174/elsewhere';
      w.document.body.appendChild(a);
      var prevented = null;
      w.document.addEventListener('click', function (e) { prevented = e.defaultPrevented; e.preventDefault(); });
      a.click();
      return {same: w.corvane === mine, keys: Object.keys(w.corvane), hook: typeof w.__corvaneUpdateState,
              open: w.open === open, prevented: prevented};
    })()""")
    assert result == {"same": True, "keys": ["mine"], "hook": "undefined", "open": True,
                      "prevented": False}


def test_without_the_channel_promises_reject_and_the_rest_stays_quiet(page):
    result = page.eval("""(async () => {
      var w = await isolated();
      var settle = function (p) {
        return p.then(function (v) { return {ok: v === undefined ? 'undefined' : v}; },
                      function (e) { return {error: e instanceof w.Error || e instanceof Error ? e.message : e}; });
      };
      return {
        present: '__corvaneIpc' in w,
        save: await settle(w.corvane.saveFile('a.txt', 'YQ==')),
        state: await settle(w.corvane.updates.state()),
        check: await settle(w.corvane.updates.check()),
        install: await settle(w.corvane.updates.install()),
        notify: await settle(w.corvane.notify('t', 'b')),
        quiet: [w.corvane.openExternal('https://example.org/'), w.corvane.attention(),
                w.corvane.reveal('/tmp')].map(String)
      };
    })()""")
    missing = {"error": "ponte do app indisponível"}
    assert result == {"present": False, "save": missing, "state": missing, "check": missing,
                      "install": missing, "notify": {"ok": "undefined"},
                      "quiet": ["undefined", "undefined", "undefined"]}
    assert page.app.running


def test_channel_is_looked_up_at_each_call(page):
    # A channel that appears after the bridge ran is used; one that goes away is missed.
    result = page.eval("""(async () => {
      var w = await isolated();
      var calls = [];
      w.__corvaneIpc = {invoke: function (c, a) { calls.push([c, a]); return Promise.resolve('answer ' + c); }};
      var first = await w.corvane.updates.state();
      delete w.__corvaneIpc;
      var second = await w.corvane.saveFile('x', 'y').then(function () { return 'ok'; }, function (e) { return e.message; });
      return {first: first, second: second, calls: calls};
    })()""")
    assert result == {"first": "answer update_state", "second": "ponte do app indisponível",
                      "calls": [["update_state", {}]]}


def test_arguments_are_converted_as_documented(page):
    sent = page.eval("""(async () => {
      var w = await isolated();
      var calls = [];
      w.__corvaneIpc = {invoke: function (c, a) { calls.push([c, a]); return Promise.resolve(null); }};
      var c = w.corvane;
      c.openExternal(); c.openExternal(42); c.openExternal({toString: function () { return 'https://x/'; }});
      c.attention();
      await c.notify(); await c.notify(0, 0); await c.notify(null, false); await c.notify('', '');
      await c.notify('Título', 'Corpo'); await c.notify(7, true);
      await c.saveFile(); await c.saveFile(null, 12);
      c.reveal(); c.reveal('/tmp/a b');
      await c.updates.state(); await c.updates.check(); await c.updates.install();
      return calls;
    })()""")
    assert sent == [
        ["open_external", {"url": "undefined"}],
        ["open_external", {"url": "42"}],
        ["open_external", {"url": "https://x/"}],
        ["attention", {}],
        ["notify", {"title": "Corvane", "body": ""}],
        ["notify", {"title": "Corvane", "body": ""}],
        ["notify", {"title": "Corvane", "body": ""}],
        ["notify", {"title": "Corvane", "body": ""}],
        ["notify", {"title": "Título", "body": "Corpo"}],
        ["notify", {"title": "7", "body": "true"}],
        ["save_file", {"name": "undefined", "data": "undefined"}],
        ["save_file", {"name": "null", "data": "12"}],
        ["reveal_path", {"path": "undefined"}],
        ["reveal_path", {"path": "/tmp/a b"}],
        ["update_state", {}],
        ["check_updates", {}],
        ["install_update", {}],
    ]


def test_failures_reach_only_the_members_that_return_their_promise(page):
    result = page.eval("""(async () => {
      var w = await isolated();
      w.__corvaneIpc = {invoke: function (c) { return Promise.reject('refused ' + c); }};
      var settle = function (p) { return p.then(function (v) { return ['ok', String(v)]; }, function (e) { return ['rejected', e]; }); };
      var c = w.corvane;
      return [await settle(c.notify('a', 'b')), await settle(c.saveFile('a', 'b')),
              await settle(c.updates.state()), await settle(c.updates.check()),
              await settle(c.updates.install()), String(c.openExternal('https://x/'))];
    })()""")
    assert result == [["ok", "undefined"], ["rejected", "refused save_file"],
                      ["rejected", "refused update_state"], ["rejected", "refused check_updates"],
                      ["rejected", "refused install_update"], "undefined"]


def test_save_file_without_arguments_rejects_with_the_decoders_text(page):
    assert page.rejection("window.corvane.saveFile()") == "Invalid input length: 9"
    # Nothing but the main window came up: the data was refused before any dialog.
    assert len(page.app.windows()) == 1


def test_update_state_hook_calls_each_listener_once_in_order(page):
    result = page.eval("""(() => {
      var calls = [];
      var u = window.corvane.updates;
      var a = function (s) { calls.push('a' + s.n); };
      var c = function (s) { calls.push('c' + s.n); };
      var unsubscribeA = u.onChange(a);
      var unsubscribeAgain = u.onChange(a);
      u.onChange(function () { throw new Error('broken listener'); });
      u.onChange('not a function');
      var unsubscribeC = u.onChange(c);
      var returned = window.__corvaneUpdateState({n: 1});
      var removed = [unsubscribeA(), unsubscribeAgain(), unsubscribeA()];
      window.__corvaneUpdateState({n: 2});
      var removedC = [unsubscribeC(), unsubscribeC()];
      window.__corvaneUpdateState({n: 3});
      return {calls: calls, returned: String(returned), removed: removed, removedC: removedC};
    })()""")
    assert result == {"calls": ["a1", "c1", "c2"], "returned": "undefined",
                      "removed": [True, False, False], "removedC": [True, False]}


def test_the_same_state_object_reaches_every_listener(page):
    same = page.eval("""(() => {
      var seen = [];
      window.corvane.updates.onChange(function (s) { seen.push(s); });
      window.corvane.updates.onChange(function (s) { seen.push(s); });
      var state = {status: 'idle'};
      window.__corvaneUpdateState(state);
      return seen.length === 2 && seen[0] === state && seen[1] === state;
    })()""")
    assert same is True


def test_window_open_reaches_the_page_function_unless_the_address_leaves(page):
    result = page.eval("""(async () => {
      var calls = [], opened = [];
      var w = await isolated(function (w) {
        w.open = function () { calls.push(Array.from(arguments)); return 'page window'; };
      });
      w.__corvaneIpc = {invoke: function (c, a) { opened.push([c, a]); return Promise.resolve(null); }};
      var results = [w.open(), w.open('/relative?q=1', 'name', 'noopener'), w.open(''),
                     w.open('http://localhost:5174/x?y=1#z'), w.open('//localhost:5174/p'),
                     w.open('mailto:a@example.org'), w.open('http://[bad')];
      return {results: results, calls: calls, opened: opened};
    })()""")
    assert result["results"] == ["page window", "page window", "page window", None, None, None,
                                 "page window"]
    assert result["calls"] == [[], ["/relative?q=1", "name", "noopener"], [""], ["http://[bad"]]
    # Addresses leave only in answer to the person's action, and there was none.
    assert result["opened"] == []


@pytest.mark.x11  # a real click
def test_window_open_to_another_origin_opens_the_system_browser_once_per_click(page, desktop):
    # Without an action of the person, as on a page's load, nothing leaves.
    assert page.eval("window.open('http://localhost:5174/on-load')") is None
    page.eval("""document.addEventListener('click', function () {
      for (var i = 0; i < 50; i++) window.open('http://localhost:5174/from-open?x=' + i);
      report({event: 'opened'});
    }), 1""")
    page.app.window().click(640, 410)
    page.web.wait_report({"event": "opened"})
    assert desktop.opener.wait_url() == "http://localhost:5174/from-open?x=0"
    assert page.eval("location.href") == "http://localhost:5173/"
    time.sleep(1)  # the others would have followed at once
    assert desktop.opener.urls == ["http://localhost:5174/from-open?x=0"]
    assert len(page.app.windows()) == 1


def test_anchor_clicks_in_the_isolated_bridge(page):
    # Every kind of href against the click listener, with the engine's default action
    # replaced by a record of whether it was prevented.
    result = page.eval("""(async () => {
      var opened = [];
      var w = await isolated();
      w.__corvaneIpc = {invoke: function (c, a) { opened.push(a.url); return Promise.resolve(null); }};
      var hrefs = [['http://localhost:5174/a', ''], ['/same', ''], ['/same', '_blank'],
                   ['#part', ''], ['#part', '_blank'], ['javascript:void 0', ''], ['JavaScript:void 0', ''],
                   ['mailto:a@example.org', ''], ['tel:+5511', ''], ['', '_blank'], ['http://[bad', '_blank'],
                   ['http://[bad', ''], [' javascript:void 0', ''], ['HTTP://LOCALHOST:5173/up', '_blank'],
                   ['https://localhost:5173/', '']];
      var out = [];
      w.document.addEventListener('click', function (e) { out.push(e.defaultPrevented); e.preventDefault(); });
      hrefs.forEach(function (h) {
        var a = w.document.createElement('a');
        a.setAttribute('href', h[0]);
        if (h[1]) a.setAttribute('target', h[1]);
        var inner = w.document.createElement('span');
        a.appendChild(inner);
        w.document.body.appendChild(a);
        inner.click();
      });
      return {prevented: out, opened: opened};
    })()""")
    assert result["prevented"] == [True, False, True, False, False, False, True, True, True, False,
                                   True, False, True, True, True]
    # "JavaScript:" and " javascript:" are addresses of no site once resolved: cancelled and
    # handed on, where the program ignores them.
    assert result["opened"] == ["http://localhost:5174/a", "javascript:void 0",
                                "mailto:a@example.org", "tel:+5511", "javascript:void 0",
                                "https://localhost:5173/"]


TILES = """
<style>
  body { margin: 0; font: 16px sans-serif; }
  a { position: absolute; width: 300px; height: 200px; display: flex; align-items: center;
      justify-content: center; background: #dde; }
</style>
<a id="other" style="left:0;top:0" href="//localhost:5174/other?q=1">other origin</a>
<a id="hash" style="left:320px;top:0" href="#part">hash</a>
<a id="js" style="left:640px;top:0" href="javascript:report({event:'js-ran'})">javascript</a>
<a id="JS" style="left:960px;top:0" href="JavaScript:report({event:'JS-ran'})">JavaScript</a>
<a id="mail" style="left:0;top:300px" href="mailto:someone@example.org">mail</a>
<a id="tel" style="left:320px;top:300px" href="tel:+551100000000">tel</a>
<a id="blank" style="left:640px;top:300px" href="/landing?from=blank" target="_blank">blank</a>
"""

CLICK_LOG = """
document.addEventListener('click', function (e) {
  var a = e.target.closest && e.target.closest('a');
  report({event: 'click', id: a && a.id, prevented: e.defaultPrevented});
});
"""


def test_real_clicks_on_links(desktop, web, web2):
    desktop.window_manager()
    driver = Page(web)
    web.page("/", driver.html(TILES, CLICK_LOG))
    web.page("/landing", driver.html(script="report({event: 'landing', href: location.href})"))
    app = desktop.launch()
    driver.eval("1")
    window = app.window()

    def click(tile_id):
        rect = driver.eval(f"(() => {{ var r = document.getElementById({js(tile_id)})"
                           ".getBoundingClientRect(); return [r.left, r.top]; })()")
        # The tiles are 200 px tall, so a menu bar above the web view still lands inside.
        window.click(int(rect[0]) + 150, int(rect[1]) + 130)
        return web.wait_report({"event": "click", "id": tile_id})

    assert click("hash")["prevented"] is False
    assert driver.eval("location.hash") == "#part"
    assert click("js")["prevented"] is False
    web.wait_report({"event": "js-ran"})
    for tile in ("JS", "mail", "tel"):
        assert click(tile)["prevented"] is True
    assert click("other")["prevented"] is True
    # The link of another site was the only address handed on, and the window stayed.
    assert desktop.opener.wait_url() == "http://localhost:5174/other?q=1"
    assert driver.eval("location.href") == "http://localhost:5173/#part"
    assert desktop.opener.urls == ["http://localhost:5174/other?q=1"]
    assert not [r for r in web.reports if r.get("event") == "JS-ran"]
    assert not web2.requests

    assert click("blank")["prevented"] is True
    landing = web.wait_report({"event": "landing"})
    assert landing["href"] == "http://localhost:5173/landing?from=blank"
    assert len(app.windows()) == 1
    assert window in app.windows()
