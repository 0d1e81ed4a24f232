"""The application menu: its entries as the desktop's accessibility tree shows them, the zoom
and reload accelerators as a user presses them, and "Abrir no navegador" from the keyboard.

The page observes its own zoom: the visual viewport's width in CSS pixels is the view's width
divided by the zoom factor (WebKit keeps it as a 32-bit float, so the comparison allows for
that rounding; the exact double arithmetic is covered by the unit tests).
"""

import math
import time

import pytest

from corvane_e2e import html, wait_until

PAGE = html("<p>zoom</p>", """
  let last = null;
  function tell() {
    const width = visualViewport.width;
    if (width !== last) {
      last = width;
      report({event: 'width', width, outer: outerWidth, href: location.href});
    }
  }
  window.addEventListener('load', () => report({event: 'load', outer: outerWidth}));
  setInterval(tell, 20);
""")


def zoom_steps(keys, start=1.0):
    """The factors the program must reach, with the same double arithmetic and bounds."""
    factor, out = start, []
    for key in keys:
        if key == "ctrl+equal":
            factor = min(factor + 0.1, 3.0)
        elif key == "ctrl+minus":
            factor = max(factor - 0.1, 0.5)
        elif key == "ctrl+0":
            factor = 1.0
        out.append(factor)
    return out


def test_zoom_steps_match_the_expected_factors():
    steps = zoom_steps(["ctrl+equal"] * 21)
    assert steps[18] == 2.9000000000000017 and steps[19] == 3.0 and steps[20] == 3.0
    down = zoom_steps(["ctrl+minus"] * 6)
    assert down[4] == 0.5000000000000001 and down[5] == 0.5


class Page:
    """The width reports of the test page, read as zoom factors."""

    def __init__(self, web, window):
        self.web = web
        self.window = window
        self.view_width = web.wait_report({"event": "load"})["outer"]

    def widths(self):
        return [r["width"] for r in self.web.reports if r.get("event") == "width"]

    def press(self, key, factor):
        """Press `key` and wait until the page shows `factor`. A step that must not change
        the factor (at a bound) is checked by the step after it."""
        self.window.key(key)
        expected = self.view_width / factor
        wait_until(lambda: math.isclose(self.widths()[-1], expected, rel_tol=1e-5), 10,
                   message=lambda: f"{key}: expected width {expected}, page shows "
                                   f"{self.widths()[-3:]}")


@pytest.fixture
def page(desktop, web):
    web.page("/", PAGE)
    web.page("/elsewhere", PAGE)
    window = desktop.launch().window()
    p = Page(web, window)
    wait_until(lambda: p.widths(), 10)
    assert p.widths()[-1] == p.view_width
    return p


def test_zoom_accelerators_step_and_stop_at_the_bounds(page):
    keys = ["ctrl+equal"] * 21 + ["ctrl+minus", "ctrl+0"] + ["ctrl+minus"] * 6 + ["ctrl+equal"]
    expected = zoom_steps(keys)
    previous = 1.0
    for key, factor in zip(keys, expected):
        if factor == previous:
            # At a bound nothing changes; the next key shows whether the factor moved.
            page.window.key(key)
            continue
        page.press(key, factor)
        previous = factor
    # 20 steps reach 3.0, the 21st leaves it: one step down is 2.9, not 3.0.
    assert expected[19] == 3.0 and expected[21] == 2.9
    # The sixth step down stays at 0.5, so the step up after it gives 0.6.
    assert expected[-2] == 0.5 and math.isclose(expected[-1], 0.6)


def test_reload_keeps_the_stored_factor(page, web):
    page.press("ctrl+equal", 1.1)
    page.press("ctrl+equal", 1.2000000000000002)
    loads = len(web.requests_to("/"))
    page.window.key("ctrl+r")
    wait_until(lambda: len(web.requests_to("/")) > loads, 10, message="ctrl+r did not reload")
    wait_until(lambda: len([r for r in web.reports if r.get("event") == "load"]) >= 2, 10)
    page.press("ctrl+equal", 1.3000000000000003)
    page.press("ctrl+0", 1.0)


@pytest.mark.x11  # Ctrl+R typed into the window
def test_reload_on_an_empty_page_loads_the_app_again(desktop, web):
    web.page("/", html(script="""
      report({event: 'app', n: Number(sessionStorage.n || 0)});
      if (!sessionStorage.n) {
        sessionStorage.n = 1;
        setTimeout(function () { location.replace('about:blank'); }, 300);
      }"""))
    app = desktop.launch()
    window = app.window()
    assert web.wait_report({"event": "app"})["n"] == 0
    time.sleep(1.5)
    window.key("ctrl+r")
    assert web.wait_report({"event": "app", "n": 1})
    assert app.running


def test_menu_entries_and_the_disabled_restart_item(desktop, web):
    desktop.enable_accessibility()
    web.page("/", PAGE)
    app = desktop.launch()
    app.window()
    web.wait_report({"event": "load"})

    def menus():
        tree = desktop.accessible_tree(app)
        return [n for n in tree if n["role"] in ("menu", "menu item", "separator")]

    nodes = wait_until(lambda: [n for n in menus() if n["name"] == "Exibir"] and menus(), 20)
    top = [n["name"] for n in nodes if n["role"] == "menu"]
    assert top == ["Edit", "Window", "Help", "Exibir"]
    start = next(i for i, n in enumerate(nodes) if n["name"] == "Exibir")
    entries = [n for n in nodes[start + 1:] if n["depth"] == nodes[start]["depth"] + 1]
    assert [n["name"] for n in entries if n["role"] == "menu item"] == [
        "Recarregar", "Tamanho real", "Aumentar", "Diminuir", "Abrir no navegador",
        "Reiniciar para atualizar"]
    states = {n["name"]: n["states"] for n in entries}
    for name in ("Recarregar", "Tamanho real", "Aumentar", "Diminuir", "Abrir no navegador"):
        assert "sensitive" in states[name], name
    assert "sensitive" not in states["Reiniciar para atualizar"]
    assert "enabled" not in states["Reiniciar para atualizar"]


def test_open_in_browser_opens_the_start_address(desktop, web):
    # The page moves on at once; the menu still opens the address the program started with.
    web.page("/", html(script="location.replace('/elsewhere/page?x=1')"))
    web.page("/elsewhere/page", html(script="report({event: 'moved', href: location.href})"))
    app = desktop.launch()
    window = app.window()
    assert web.wait_report({"event": "moved"})["href"] == "http://localhost:5173/elsewhere/page?x=1"
    # F10 opens the menu bar's first menu, Left wraps to "Exibir", Up selects its last
    # enabled entry ("Reiniciar para atualizar" is disabled) and Return activates it.
    window.key("F10")
    window.key("Left")
    window.key("Up")
    window.key("Return")
    assert desktop.opener.wait_url(timeout=15) == "http://localhost:5173"
    assert desktop.opener.urls == ["http://localhost:5173"]


def test_menu_entries_act_when_chosen_through_assistive_technology(desktop, web):
    # No keyboard needed: this is how the menu is driven under Wayland too.
    desktop.enable_accessibility()
    web.page("/", PAGE)
    app = desktop.launch()
    page = Page(web, app.window())
    wait_until(lambda: page.widths(), 10)
    keys = {"Aumentar": "ctrl+equal", "Diminuir": "ctrl+minus", "Tamanho real": "ctrl+0"}
    chosen = ["Aumentar", "Aumentar", "Diminuir", "Tamanho real", "Aumentar"]
    for label, factor in zip(chosen, zoom_steps([keys[c] for c in chosen])):
        assert desktop.click_accessible(app, 0, "menu item", label)
        expected = page.view_width / factor
        wait_until(lambda: math.isclose(page.widths()[-1], expected, rel_tol=1e-5), 10,
                   message=lambda: f"{label}: expected width {expected}, page shows "
                                   f"{page.widths()[-3:]}")
    loads = len(web.requests_to("/"))
    assert desktop.click_accessible(app, 0, "menu item", "Recarregar")
    wait_until(lambda: len(web.requests_to("/")) > loads, 10, message="no reload")
    assert desktop.click_accessible(app, 0, "menu item", "Abrir no navegador")
    assert desktop.opener.wait_url(timeout=15) == "http://localhost:5173"
    # The disabled restart entry does nothing.
    desktop.click_accessible(app, 0, "menu item", "Reiniciar para atualizar")
    assert app.running
