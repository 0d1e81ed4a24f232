"""How the desktop sees the program: the application id on its window (WM_CLASS on X11, the
toplevel's app id on Wayland), the product name in the accessibility tree, and dialogs that
belong to the main window."""

import json

from corvane_e2e import Response, html, wait_until
from corvane_e2e.page_driver import Page

APP_ID = "br.com.corvane.desktop"
REDEEM = "/api/desktop/redeem"


def test_window_carries_the_application_id_and_readers_see_the_product_name(desktop, web):
    web.page("/", html(script="report({event: 'load'})"))
    desktop.enable_accessibility()
    protocol = desktop.watch_wayland_protocol() if desktop.backend == "wayland" else None
    app = desktop.launch()
    window = app.window(title="Corvane")
    web.wait_report({"event": "load"})
    root = desktop.accessible_tree(app)[0]
    assert (root["role"], root["name"]) == ("application", "Corvane")
    # Docks match the window to the desktop entry br.com.corvane.desktop by its id.
    if protocol:
        assert [args for _, args in protocol.requests("xdg_toplevel.set_app_id")] == \
            [f'"{APP_ID}"']
    else:
        assert window.wm_class == (APP_ID, APP_ID)


def test_dialogs_are_transient_for_and_modal_to_the_main_window(desktop, web, make_server):
    api = make_server()
    api.route(REDEEM, lambda request: Response(400, json.dumps({"error": "E"}),
                                               content_type="application/json"))
    page = Page(web)
    web.page("/", page.html())
    protocol = desktop.watch_wayland_protocol() if desktop.backend == "wayland" else None
    app = desktop.launch(env={"CORVANE_API_URL": api.url})
    main = app.window(title="Corvane")
    page.eval("1")
    seen = {main}

    def next_dialog():
        found = wait_until(lambda: next((w for w in app.windows() if w not in seen), None), 30,
                           message="no dialog came up")
        seen.add(found)
        return found

    def belongs_to_main(dialog):
        if protocol:
            # Wayland has no modality in its core protocol; the parent is what it carries.
            main_toplevel = next(obj for obj, args in protocol.requests("xdg_toplevel.set_title")
                                 if args == '"Corvane"')
            return wait_until(lambda: sum(args == main_toplevel for _, args in
                                          protocol.requests("xdg_toplevel.set_parent")) >=
                              len(seen) - 1, 10)
        return dialog.transient_for == main.id and "_NET_WM_STATE_MODAL" in dialog.state

    # The sign-in failure dialog, raised by a link handed over from a second launch.
    second = desktop.launch("corvane://login?code=x", env={"CORVANE_API_URL": api.url})
    assert second.wait(30) == 0
    assert belongs_to_main(next_dialog())

    page.eval("window.corvane.saveFile('a.txt', ''), 1")
    assert belongs_to_main(next_dialog())


def test_attention_and_focus_requests_never_fail(desktop, web):
    # Under Wayland both become activation requests that the compositor may decline.
    page = Page(web)
    web.page("/", page.html())
    app = desktop.launch()
    app.window(title="Corvane")
    assert page.eval("window.__corvaneIpc.invoke('attention', {})") is None
    second = desktop.launch()
    assert second.wait(30) == 0
    assert page.eval("window.__corvaneIpc.invoke('attention', {})") is None
    assert app.running and [w.title for w in app.windows()] == ["Corvane"]
