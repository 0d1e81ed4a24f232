"""Pop-up windows: the web app's window.open of its own pages opens a second window whose page
reaches its opener, has no page bridge, and closes without ending the program; a pop-up that
leads to another site or to a download shows nothing and closes itself."""

import pathlib

import pytest

from corvane_e2e import html, wait_until

# The whole page is one button, so a click anywhere in the window is the user's gesture that
# lets the page open a window.
BUTTON = ("<button id='b' style='position:fixed;inset:0;width:100%;height:100%'>"
          "abrir</button>")


def main_page(open_script):
    return html(BUTTON, f"""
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
    assert popup.title == "Corvane"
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


# A pop-up without an opener runs the scripts of the window that opened it like any other; it
# must not reach the program as that window.
NO_OPENER_POPUP = html(BUTTON, """
  var ipc = window.__corvaneIpc;
  var call = ipc ? ipc.invoke('notify', {title: 'do pop-up', body: ''}).then(
      function (v) { return {ok: v}; }, function (e) { return {error: String(e)}; })
    : Promise.resolve('no channel');
  call.then(function (outcome) {
    report({event: 'popup', opener: !!window.opener, bridge: typeof window.corvane, outcome: outcome});
  });
""")


def test_popup_without_an_opener_gets_nothing_of_the_program(desktop, web):
    notes = desktop.notifications()
    web.page("/", main_page("window.open('/lone', '_blank', 'noopener');"))
    web.page("/lone", NO_OPENER_POPUP)
    app = desktop.launch()
    main = app.window(title="Corvane")
    assert web.wait_report({"event": "load"})["bridge"] == "object"
    main.click(400, 300)
    popup = web.wait_report({"event": "popup"})
    assert popup["opener"] is False
    assert popup["outcome"] in ("no channel", {"error": "Command notify not allowed by ACL"}), popup
    assert notes.calls("Notify") == []
