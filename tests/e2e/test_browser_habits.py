"""What a browser window does with the mouse and keys beyond the menu: back and forward through
the window's history, Control with the wheel zooming as the menu does, and the middle button
opening a link beside the page instead of over it. Keys reach the page first."""

import math

import pytest

from corvane_e2e import REPORT_VIEWPORT_WIDTH, html, wait_until

pytestmark = pytest.mark.x11

# Each page reports every time it is shown (from the back-forward cache too) and every key
# it sees; "/b" keeps Alt+Left for itself while window.keep is set.
SHOWN = """
  addEventListener('pageshow', () => report({event: 'shown', page: location.pathname}));
  document.addEventListener('keydown', e => {
    if (!e.altKey) return;
    const kept = e.key === 'ArrowLeft' && window.keep === true;
    if (kept) e.preventDefault();
    report({event: 'key', key: e.key, kept});
  });
"""


def history_pages(web):
    # "/a" moves on to "/b" by itself the first time, as a web app's own navigation would.
    web.page("/", html("<p>a</p>", SHOWN + "if (history.length === 1) "
                                         "addEventListener('load', () => setTimeout(() => location.assign('/b'), 0));"))
    web.page("/b", html("<p>b</p>", SHOWN + "window.keep = new URLSearchParams("
                                           "location.search).has('keep');"))


def shown(web):
    return [r["page"] for r in web.reports if r.get("event") == "shown"]


def xdo(desktop, *argv):
    desktop.run(["xdotool", *argv])


WAYS = {
    "alt+arrows": lambda w, back: w.key("alt+Left" if back else "alt+Right"),
    "back/forward keys": lambda w, back: w.key("XF86Back" if back else "XF86Forward"),
    "mouse buttons 8/9": lambda w, back: w.click(300, 300, 8 if back else 9),
}


@pytest.mark.parametrize("way", sorted(WAYS))
def test_back_and_forward_walk_the_windows_history(desktop, web, way):
    history_pages(web)
    app = desktop.launch()
    window = app.window(title="Corvane")
    wait_until(lambda: shown(web) == ["/", "/b"], 20, message=lambda: shown(web))
    WAYS[way](window, True)
    wait_until(lambda: shown(web) == ["/", "/b", "/"], 20, message=lambda: shown(web))
    WAYS[way](window, False)
    wait_until(lambda: shown(web) == ["/", "/b", "/", "/b"], 20, message=lambda: shown(web))
    assert app.running


def test_the_page_sees_alt_left_first_and_may_keep_it(desktop, web):
    web.page("/", html("<p>a</p>", SHOWN + "if (history.length === 1) addEventListener("
                                         "'load', () => setTimeout(() => location.assign('/b?keep'), 0));"))
    web.page("/b", html("<p>b</p>", SHOWN + "window.keep = true;"))
    app = desktop.launch()
    window = app.window(title="Corvane")
    wait_until(lambda: shown(web) == ["/", "/b"], 20, message=lambda: shown(web))
    window.key("alt+Left")
    web.wait_report({"event": "key", "key": "ArrowLeft", "kept": True})
    # Keys come in order: once the next one has gone back, the kept one had not.
    window.key("XF86Back")
    wait_until(lambda: shown(web) == ["/", "/b", "/"], 20, message=lambda: shown(web))


POPUP_OPENER = html(
    "<button id='o' style='position:fixed;inset:0;width:100%;height:100%'>abrir</button>",
    "document.getElementById('o').onclick = () => window.open('/p1');"
    "report({event: 'load'});")


def test_a_pop_up_walks_its_own_history(desktop, web):
    web.page("/", POPUP_OPENER)
    web.page("/p1", html("<p>p1</p>", SHOWN + "if (history.length === 1) "
                                            "addEventListener('load', () => setTimeout(() => location.assign('/p2'), 0));"))
    web.page("/p2", html("<p>p2</p>", SHOWN))
    app = desktop.launch()
    main = app.window(title="Corvane")
    web.wait_report({"event": "load"})
    main.click(400, 300)
    wait_until(lambda: shown(web) == ["/p1", "/p2"], 20, message=lambda: shown(web))
    popup = wait_until(lambda: [w for w in app.windows() if w != main], 20)[0]
    popup.key("alt+Left")
    wait_until(lambda: shown(web) == ["/p1", "/p2", "/p1"], 20, message=lambda: shown(web))


# The page shows its zoom through its visual viewport, whose width in CSS pixels is the view's
# width divided by the zoom factor.
ZOOM_PAGE = html("<p style='height:3000px'>texto</p>", REPORT_VIEWPORT_WIDTH + """
  addEventListener('scroll', () => report({event: 'scrolled'}), {once: true});
  addEventListener('load', () => report({event: 'load'}));
""")


def widths(web):
    return [r["width"] for r in web.reports if r.get("event") == "width"]


def wait_zoom(web, view_width, factor):
    expected = view_width / factor
    wait_until(lambda: widths(web) and math.isclose(widths(web)[-1], expected, rel_tol=1e-5), 10,
               message=lambda: f"expected width {expected} (zoom {factor}), page shows "
                               f"{widths(web)[-3:]}")


def ctrl_wheel(desktop, window, button, times=1):
    xdo(desktop, "mousemove", "--window", str(window.id), "400", "300", "keydown", "ctrl",
        "click", "--repeat", str(times), "--delay", "50", str(button), "keyup", "ctrl")


def test_control_with_the_wheel_zooms_in_the_menus_steps(desktop, web):
    web.page("/", ZOOM_PAGE)
    app = desktop.launch()
    window = app.window(title="Corvane")
    web.wait_report({"event": "load"})
    view_width = wait_until(lambda: widths(web), 10)[0]
    ctrl_wheel(desktop, window, 4, times=2)   # up: in
    wait_zoom(web, view_width, 1.2000000000000002)
    # The menu's keys go on from where the wheel left the factor, and the wheel from theirs.
    window.key("ctrl+minus")
    wait_zoom(web, view_width, 1.1000000000000003)
    ctrl_wheel(desktop, window, 5, times=30)  # down: out, to the menu's limit
    wait_zoom(web, view_width, 0.5)
    window.key("ctrl+0")
    wait_zoom(web, view_width, 1.0)
    # The page scrolls down with the wheel alone, never zooms.
    xdo(desktop, "click", "--repeat", "3", "5")
    web.wait_report({"event": "scrolled"})
    assert math.isclose(widths(web)[-1], view_width)
    assert app.running


LINKS = html("""
  <a id=same href='/outra' style='position:fixed;left:0;top:0;width:50%;height:100%'>outra</a>
  <a id=other href='http://localhost:5174/fora'
     style='position:fixed;right:0;top:0;width:50%;height:100%'>fora</a>""", """
  report({event: 'main', href: location.href});
  addEventListener('pagehide', () => report({event: 'left'}));
""")


def test_middle_click_opens_a_link_beside_the_page(desktop, web):
    web.page("/", LINKS)
    web.page("/outra", html("<p>outra</p>", "report({event: 'other-page', "
                                            "bridge: typeof window.corvane, opener: String(window.opener)});"))
    app = desktop.launch()
    main = app.window(title="Corvane")
    web.wait_report({"event": "main"})
    width, _ = main.size
    # Another site's link goes to the browser.
    main.click(width * 3 // 4, 300, 2)
    assert desktop.opener.wait_url("http://localhost:5174/fora") == "http://localhost:5174/fora"
    # A link of the app opens in a window of its own, as "Open Link in New Window" does.
    main.click(width // 4, 300, 2)
    popup_page = web.wait_report({"event": "other-page"})
    assert popup_page["bridge"] == "undefined" and popup_page["opener"] == "[object Window]"
    wait_until(lambda: [w for w in app.windows() if w != main], 20, message="no new window")
    # The page stays where it was, never left.
    assert [r for r in web.reports if r.get("event") == "main"] == [web.reports[0]]
    assert not [r for r in web.reports if r.get("event") == "left"]
    assert app.running and main.mapped
