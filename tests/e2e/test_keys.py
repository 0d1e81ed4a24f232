"""Keys as a user presses them: the page's own shortcuts come before the menu's, and the
window's find bar, print dialog and full screen.

The page observes the zoom through its visual viewport (its width in CSS pixels is the view's
width divided by the zoom factor), and full screen through its own height.
"""

import math

import pytest

from corvane_e2e import REPORT_VIEWPORT_WIDTH, html, wait_until

EDITOR = html("<textarea id=t autofocus></textarea>", REPORT_VIEWPORT_WIDTH + """
  // An editor with its own history and clipboard: it takes these keys for itself.
  const own = new Set(['z', 'Z', 'x', 'c', 'v', 'a', '=']);
  const t = document.getElementById('t');
  document.addEventListener('keydown', e => {
    if (!e.ctrlKey) return;
    const handled = own.has(e.key);
    if (handled) e.preventDefault();
    report({event: 'key', key: e.key, shift: e.shiftKey, handled});
  });
  addEventListener('load', () => { t.focus(); report({event: 'load', outer: outerWidth}); });
""")


def keys_seen(web):
    return [(r["key"], r["shift"]) for r in web.reports if r.get("event") == "key"]


def widths(web):
    return [r["width"] for r in web.reports if r.get("event") == "width"]


def test_the_page_gets_its_shortcuts_before_the_menu(desktop, web):
    desktop.window_manager()
    web.page("/", EDITOR)
    app = desktop.launch()
    window = app.window()
    view_width = web.wait_report({"event": "load"})["outer"]
    wait_until(lambda: widths(web), 10)

    presses = [("ctrl+z", ("z", False)), ("ctrl+shift+z", ("Z", True)), ("ctrl+x", ("x", False)),
               ("ctrl+c", ("c", False)), ("ctrl+v", ("v", False)), ("ctrl+a", ("a", False)),
               ("ctrl+equal", ("=", False)),
               # Not the page's, and no accelerator of the menu either: nothing happens.
               ("ctrl+m", ("m", False))]
    for key, seen in presses:
        window.key(key)
        wait_until(lambda: seen in keys_seen(web), 10,
                   message=lambda: f"{key}: the page saw only {keys_seen(web)}")
    assert not window.minimised
    # Keys the page leaves alone still reach the menu: one step out gives 0.9, which shows
    # that the page's Ctrl+= did not zoom in before it.
    window.key("ctrl+minus")
    expected = view_width / 0.9
    wait_until(lambda: math.isclose(widths(web)[-1], expected, rel_tol=1e-5), 10,
               message=lambda: f"expected width {expected}, page shows {widths(web)[-3:]}")
    loads = len(web.requests_to("/"))
    window.key("ctrl+r")
    wait_until(lambda: len(web.requests_to("/")) > loads, 10, message="ctrl+r did not reload")
    assert not window.minimised and app.running


FIND_PAGE = html("<p id=a>um corvo</p><p id=b>dois corvos</p><p id=c>três CORVOS</p>", """
  addEventListener('load', () => report({event: 'load'}));
  document.addEventListener('keydown', e => report({event: 'key', key: e.key}));
  let last = null;
  setInterval(() => {
    const s = getSelection();
    const at = s.rangeCount && s.toString() ? s.anchorNode.parentElement.id : null;
    if (at !== last) { last = at; report({event: 'match', at}); }
  }, 20);
""")


def test_find_bar_finds_counts_steps_and_closes(desktop, web):
    desktop.enable_accessibility()
    web.page("/", FIND_PAGE)
    app = desktop.launch()
    window = app.window()
    web.wait_report({"event": "load"})

    def match():
        return [r["at"] for r in web.reports if r.get("event") == "match"][-1:]

    window.key("ctrl+f")
    desktop.wait_text(app, lambda t: t == "Localizar na página")
    web.wait_report({"event": "key", "key": "f"})  # the page saw Ctrl+F first and left it
    web.clear()
    window.type("corvo")
    desktop.wait_text(app, lambda t: t == "3 resultados")
    wait_until(lambda: match() == ["a"], 10, message=lambda: f"selection at {match()}")
    window.key("Return")
    wait_until(lambda: match() == ["b"], 10, message=lambda: f"selection at {match()}")
    window.key("shift+Return")
    wait_until(lambda: match() == ["a"], 10, message=lambda: f"selection at {match()}")
    window.key("shift+Return")  # wraps round to the last one
    wait_until(lambda: match() == ["c"], 10, message=lambda: f"selection at {match()}")
    # A new page is searched again (Ctrl+R from the bar still reloads).
    web.page("/", FIND_PAGE.replace("dois corvos", "dois").replace("CORVOS", ""))
    window.key("ctrl+r")
    desktop.wait_text(app, lambda t: t == "1 resultado")
    window.type("x")
    desktop.wait_text(app, lambda t: t == "Nenhum resultado")
    # The typed text went to the bar, not to the page.
    assert not [r for r in web.reports if r.get("event") == "key"]

    window.key("Escape")
    # Closed: the page has the keys again.
    window.key("q")
    web.wait_report({"event": "key", "key": "q"})
    assert "Nenhum resultado" not in desktop.texts(app)
    assert "CRITICAL" not in app.stderr, app.stderr


FULL_PAGE = html("<p>full</p>", """
  function tell(event) { report({event, height: innerHeight, screen: screen.height,
                                 full: !!document.fullscreenElement}); }
  addEventListener('load', () => tell('load'));
  addEventListener('resize', () => tell('resize'));
  document.addEventListener('fullscreenchange', () => tell('fullscreen'));
  document.addEventListener('click', () => document.documentElement.requestFullscreen());
""")


def test_full_screen_by_f11_and_by_the_page_hides_the_menu_bar(desktop, web):
    desktop.window_manager()
    web.page("/", FULL_PAGE)
    app = desktop.launch()
    window = app.window()
    load = web.wait_report({"event": "load"})
    normal, screen = load["height"], load["screen"]
    assert normal < screen

    def height():
        return [r["height"] for r in web.reports if "height" in r][-1]

    def full_state():
        return "_NET_WM_STATE_FULLSCREEN" in window.state

    window.key("F11")
    wait_until(full_state, 10, message="F11 did not make the window full screen")
    # The page fills the whole screen: no menu bar above it.
    wait_until(lambda: height() == screen, 10, message=lambda: f"page height {height()}")
    # The hidden menu's accelerators still work.
    loads = len(web.requests_to("/"))
    window.key("ctrl+r")
    wait_until(lambda: len(web.requests_to("/")) > loads, 10, message="ctrl+r did not reload")
    web.wait_report(lambda r: r.get("event") == "load" and r is not load)
    window.key("F11")
    wait_until(lambda: not full_state(), 10, message="F11 did not leave full screen")
    wait_until(lambda: height() == normal, 10, message=lambda: f"page height {height()}")

    # The page asks for full screen on a click (a user gesture); the open find bar goes too.
    window.key("ctrl+f")
    wait_until(lambda: height() < normal, 10, message="the find bar did not open")
    window.click(300, 400)
    web.wait_report(lambda r: r.get("event") == "fullscreen" and r["full"])
    wait_until(full_state, 10, message="the page's request did not make the window full screen")
    wait_until(lambda: height() == screen, 10, message=lambda: f"page height {height()}")
    window.key("Escape")
    web.wait_report(lambda r: r.get("event") == "fullscreen" and not r["full"])
    wait_until(lambda: not full_state(), 10)
    wait_until(lambda: height() == normal, 10, message=lambda: f"page height {height()}")


def test_ctrl_p_opens_the_print_dialog(desktop, web):
    web.page("/", html("<p>print me</p>", "addEventListener('load', () => report({event: 'load'}))"))
    app = desktop.launch()
    window = app.window()
    web.wait_report({"event": "load"})
    window.key("ctrl+p")
    dialog = wait_until(lambda: [w for w in app.windows() if w != window], 20,
                        message="no print dialog")[0]
    assert dialog.title == "Print"
