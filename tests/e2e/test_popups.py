"""Pop-up windows: the web app's window.open of its own pages opens a second window whose page
reaches its opener, has no page bridge, and closes without ending the program; a pop-up that
leads to another site or to a download shows nothing and closes itself."""

import math
import pathlib

import pytest

from corvane_e2e import html, wait_until

# The whole page is one button, so a click anywhere in the window is the user's gesture that
# lets the page open a window.
BUTTON = ("<button id='b' style='position:fixed;inset:0;width:100%;height:100%'>"
          "abrir</button>")


def main_page(open_script, extra=""):
    return html(BUTTON, f"""
      {extra}
      document.getElementById('b').addEventListener('click', function () {{ {open_script} }});
      window.addEventListener('message', function (e) {{
        report({{event: 'message', data: e.data, origin: e.origin}});
        e.source.postMessage('olá do app', e.origin);
      }});
      report({{event: 'load', bridge: typeof window.corvane}});
    """)


POPUP = html(BUTTON, """
  report({event: 'popup', opener: !!window.opener, bridge: typeof window.corvane,
          ipc: typeof window.__corvaneIpc, href: location.href});
  window.addEventListener('message', function (e) {
    report({event: 'reply', data: e.data, origin: e.origin});
  });
  document.getElementById('b').addEventListener('click', function () { window.close(); });
  window.opener.postMessage('olá do pop-up', location.origin);
""")

OPENERS = {
    # A page that knows the address at once.
    "url": "window.open('/popup');",
    # The common pattern: open an empty window during the click, set its address later.
    "empty": "var w = window.open(''); report({event: 'opened', empty: w !== null});"
             "setTimeout(function () { w.location = '/popup'; }, 100);",
}


def other_windows(app, main):
    return [w for w in app.windows() if w != main]


def open_popup(desktop, web, opener):
    web.page("/", main_page(opener))
    web.page("/popup", POPUP)
    app = desktop.launch()
    main = app.window(title="Corvane")
    assert web.wait_report({"event": "load"})["bridge"] == "object"
    main.click(400, 300)
    return app, main


@pytest.mark.parametrize("how", sorted(OPENERS))
def test_popup_reaches_its_opener_without_the_bridge(desktop, web, how):
    app, main = open_popup(desktop, web, OPENERS[how])
    popup_report = web.wait_report({"event": "popup"})
    assert popup_report["opener"] is True
    assert popup_report["bridge"] == "undefined" and popup_report["ipc"] == "undefined"
    message = web.wait_report({"event": "message"})
    assert message["data"] == "olá do pop-up" and message["origin"] == web.url
    reply = web.wait_report({"event": "reply"})
    assert reply["data"] == "olá do app" and reply["origin"] == web.url

    popup = wait_until(lambda: other_windows(app, main), 20, message="no pop-up window")[0]
    assert popup.title == "e2e"  # its page's
    assert popup.size == main.size
    if how == "url":
        # window.close() from the pop-up's page.
        popup.click(500, 350)
        wait_until(lambda: not other_windows(app, main), 20, message="the pop-up stayed open")
    else:
        assert web.wait_report({"event": "opened"})["empty"] is True
        popup.close()
        wait_until(lambda: not other_windows(app, main), 20, message="the pop-up stayed open")
    # Closing a pop-up leaves the program running; closing the main window ends it.
    assert app.running and main.mapped
    main.close()
    assert app.wait(20) == 0


def test_closing_the_main_window_ends_the_program_with_pop_ups_open(desktop, web):
    app, main = open_popup(desktop, web, OPENERS["empty"])
    web.wait_report({"event": "popup"})
    wait_until(lambda: other_windows(app, main), 20, message="no pop-up window")
    main.close()
    assert app.wait(20) == 0


def test_popup_to_another_site_goes_to_the_browser_and_closes(desktop, web):
    target = "http://localhost:5174/elsewhere"
    app, main = open_popup(desktop, web,
                           "var w = window.open('');"
                           f"setTimeout(function () {{ w.location = {target!r}; }}, 100);")
    assert desktop.opener.wait_url(target) == target
    wait_until(lambda: not other_windows(app, main), 20, message="the empty pop-up stayed open")
    assert app.running


def test_download_through_a_popup_saves_the_file_and_the_popup_closes(desktop, web):
    body = "nome;valor\nCorvane;1\n"
    web.page("/relatorio.csv", body, content_type="text/csv",
             headers={"Content-Disposition": 'attachment; filename="relatorio.csv"'})
    app, main = open_popup(desktop, web, "window.open('/relatorio.csv');")
    web.wait_request("/relatorio.csv")

    def saved():
        for path in pathlib.Path(desktop.home).rglob("relatorio*.csv"):
            if path.is_file() and path.read_text(encoding="utf-8") == body:
                return path
        return None

    wait_until(saved, 30, message="the download was not saved")
    wait_until(lambda: not other_windows(app, main), 20, message="the pop-up stayed open")
    assert app.running and main.mapped


LINKS = html(
    "<a id='own' href='/popup' style='position:fixed;left:0;top:0;width:100%;height:50%'>"
    "nosso</a>"
    "<a id='other' href='http://localhost:5174/fora' "
    "style='position:fixed;left:0;top:50%;width:100%;height:50%'>outro site</a>",
    "report({event: 'load'})")


def context_menu(desktop, app, window, y, shows="Copy Link Location"):
    """Right-click at height `y` and return the labels of the menu that opens (once it shows
    the entry `shows`)."""
    window.click(300, y, button=3)

    def items():
        names = [n["name"] for n in desktop.accessible_tree(app)
                 if n["role"] == "menu item" and "showing" in n["states"] and n["name"]]
        return names if shows in names else None
    return wait_until(items, 20, message="no context menu")


def choose(window, labels, label):
    window.key(*(["Down"] * (labels.index(label) + 1)), "Return")


def test_context_menu_opens_own_links_in_a_popup_and_others_in_the_browser(desktop, web):
    desktop.enable_accessibility()
    web.page("/", LINKS)
    web.page("/popup", POPUP)
    app = desktop.launch()
    main = app.window(title="Corvane")
    web.wait_report({"event": "load"})

    other = context_menu(desktop, app, main, 600)
    assert "Abrir no navegador" in other and "Open Link in New Window" not in other
    choose(main, other, "Abrir no navegador")
    assert desktop.opener.wait_url("http://localhost:5174/fora")

    own = context_menu(desktop, app, main, 200)
    assert "Open Link in New Window" in own and "Abrir no navegador" not in own
    choose(main, own, "Open Link in New Window")
    report = web.wait_report({"event": "popup"})
    assert report["href"] == web.url_for("/popup") and report["bridge"] == "undefined"
    wait_until(lambda: other_windows(app, main), 20, message="no pop-up window")


# A notebook-like pop-up: its own title, and it reports its zoom (its width in CSS pixels) and
# its height (the find bar takes some of it).
KEYED_POPUP = html("<textarea id=t autofocus></textarea>", """
  let last = null;
  setInterval(() => {
    const now = [visualViewport.width, innerHeight];
    if (String(now) !== String(last)) {
      last = now;
      report({event: 'popup-view', width: now[0], height: now[1]});
    }
  }, 20);
  // Keys that are nobody else's rename the page.
  document.addEventListener('keydown', e => {
    if (e.key === 'F3') document.title = 'Caderno 2';
    if (e.key === 'F2') document.title = '';
  });
  report({event: 'popup-load', title: document.title});
""", title="Caderno 1")


def test_popup_answers_the_window_keys_for_itself_and_carries_its_title(desktop, web):
    desktop.window_manager()
    web.page("/", main_page("window.open('/caderno');", """
        setInterval(() => report({event: 'main-view', width: visualViewport.width,
                                  height: innerHeight}), 200);"""))
    web.page("/caderno", KEYED_POPUP)
    app = desktop.launch()
    main = app.window(title="Corvane")
    web.wait_report({"event": "load"})
    main.click(400, 300)
    web.wait_report({"event": "popup-load"})
    popup = wait_until(lambda: other_windows(app, main), 20, message="no pop-up window")[0]
    wait_until(lambda: popup.title == "Caderno 1", 10, message=lambda: popup.title)
    assert main.title == "Corvane"

    def view():
        return [r for r in web.reports if r.get("event") == "popup-view"][-1]

    def main_view():
        return [r for r in web.reports if r.get("event") == "main-view"][-1]

    start = wait_until(lambda: [r for r in web.reports if r.get("event") == "popup-view"], 10)[-1]
    main_start = wait_until(lambda: [r for r in web.reports if r.get("event") == "main-view"],
                            10)[-1]
    # Same size, but no menu bar above the pop-up's page.
    assert start["height"] > main_start["height"]

    # Zoom is the pop-up's own: one step out there leaves the main window as it was.
    popup.key("ctrl+minus")
    wait_until(lambda: math.isclose(view()["width"], start["width"] / 0.9, rel_tol=1e-5), 10,
               message=lambda: f"pop-up width {view()}")
    popup.key("ctrl+equal", "ctrl+equal")
    wait_until(lambda: math.isclose(view()["width"], start["width"] / 1.1, rel_tol=1e-5), 10,
               message=lambda: f"pop-up width {view()}")
    popup.key("ctrl+0")
    wait_until(lambda: view()["width"] == start["width"], 10, message=lambda: f"{view()}")
    web.clear()
    wait_until(lambda: [r for r in web.reports if r.get("event") == "main-view"], 10)
    assert main_view()["width"] == main_start["width"]

    # Find opens the pop-up's own bar.
    popup.key("ctrl+f")
    wait_until(lambda: view()["height"] < start["height"], 10, message="no find bar")
    popup.key("Escape")
    wait_until(lambda: view()["height"] == start["height"], 10, message="the find bar stayed")

    # Full screen, for the pop-up alone.
    popup.key("F11")
    wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in popup.state, 10, message="no full screen")
    assert "_NET_WM_STATE_FULLSCREEN" not in main.state
    popup.key("F11")
    wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in popup.state, 10)

    # Reload loads the pop-up's page again, not the main window's.
    mains, popups = len(web.requests_to("/")), len(web.requests_to("/caderno"))
    popup.key("ctrl+r")
    wait_until(lambda: len(web.requests_to("/caderno")) > popups, 10, message="no reload")
    web.wait_report({"event": "popup-load"})
    assert len(web.requests_to("/")) == mains

    # Print, with the dialog on the pop-up.
    before = set(w.id for w in app.windows())
    popup.key("ctrl+p")
    dialog = wait_until(lambda: [w for w in app.windows() if w.id not in before], 20,
                        message="no print dialog")[0]
    assert dialog.title == "Print" and dialog.transient_for == popup.id
    dialog.key("Escape")
    wait_until(lambda: dialog.id not in [w.id for w in app.windows()], 10)

    # The window follows its page's title, and shows "Corvane" while the page has none; the
    # main window keeps its own.
    popup.key("F3")
    wait_until(lambda: popup.title == "Caderno 2", 10, message=lambda: popup.title)
    popup.key("F2")
    wait_until(lambda: popup.title == "Corvane", 10, message=lambda: popup.title)
    assert main.title == "Corvane"
