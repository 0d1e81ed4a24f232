"""How the desktop sees the program: the application id on its window, the product name in
the accessibility tree, and dialogs that belong to the main window."""

import json

from bridge_driver import Page
from corvane_e2e import Response, html, wait_until

APP_ID = "br.com.corvane.desktop"
REDEEM = "/api/desktop/redeem"


def test_window_carries_the_application_id_and_readers_see_the_product_name(desktop, web):
    web.page("/", html(script="report({event: 'load'})"))
    desktop.enable_accessibility()
    app = desktop.launch()
    window = app.window(title="Corvane")
    # Docks match the window to the desktop entry br.com.corvane.desktop by either half.
    assert window.wm_class == (APP_ID, APP_ID)
    web.wait_report({"event": "load"})
    root = desktop.accessible_tree(app)[0]
    assert (root["role"], root["name"]) == ("application", "Corvane")


def test_dialogs_are_transient_for_and_modal_to_the_main_window(desktop, web, make_server):
    api = make_server()
    api.route(REDEEM, lambda request: Response(400, json.dumps({"error": "E"}),
                                               content_type="application/json"))
    page = Page(web)
    web.page("/", page.html())
    app = desktop.launch(env={"CORVANE_API_URL": api.url})
    main = app.window(title="Corvane")
    page.eval("1")
    seen = {main}

    def next_dialog():
        found = wait_until(lambda: next((w for w in app.windows() if w not in seen), None), 30,
                           message="no dialog came up")
        seen.add(found)
        return found

    # The sign-in failure dialog, raised by a link handed over from a second launch.
    second = desktop.launch("corvane://login?code=x", env={"CORVANE_API_URL": api.url})
    assert second.wait(30) == 0
    message = next_dialog()
    assert message.transient_for == main.id
    assert "_NET_WM_STATE_MODAL" in message.state

    page.eval("window.corvane.saveFile('a.txt', ''), 1")
    save = next_dialog()
    assert save.transient_for == main.id
    assert "_NET_WM_STATE_MODAL" in save.state
