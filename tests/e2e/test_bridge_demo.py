"""The bundled demo web app in the real window: its buttons reach the desktop."""

import os

from corvane_e2e import wait_until
from corvane_e2e.page_driver import DRIVER_SCRIPT, REPORT_SCRIPT_TAG, Page

# Notifications carry the program's desktop entry and icon.
APP_ID = "br.com.corvane.desktop"
HINTS = {"desktop-entry": APP_ID}


DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "demo")
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css"}


def serve_demo(web):
    for name in os.listdir(DEMO):
        with open(os.path.join(DEMO, name), "rb") as f:
            content = f.read()
        kind = TYPES.get(os.path.splitext(name)[1], "application/octet-stream")
        if name == "index.html":
            # The demo as shipped, plus the test's remote control.
            content = content.replace(
                b"</body>", (REPORT_SCRIPT_TAG + f"<script>{DRIVER_SCRIPT}</script>").encode()
                + b"</body>")
            web.page("/", content, content_type=kind)
        web.page("/" + name, content, content_type=kind)


def test_the_demo_shows_the_bridge_and_its_buttons_work(desktop, web):
    desktop.window_manager()
    notes = desktop.notifications()
    files = desktop.file_manager()
    page = Page(web)
    serve_demo(web)
    app = desktop.launch()
    main = app.window()
    shown = page.eval("['where', 'desktop', 'shell', 'platform', 'scheme'].map("
                      "function (id) { return document.getElementById(id).textContent; })")
    assert shown == ["no app desktop", "true", "webview", "linux", "corvane"]
    assert page.eval("document.getElementById('updates-panel') !== null") is True

    page.eval("document.getElementById('notify').click()")
    assert notes.wait_call("Notify")["args"] == [
        "Corvane", 0, APP_ID, "Corvane", "Sua exportação está pronta.", [], HINTS, -1]

    page.eval("document.getElementById('open-external').click()")
    assert desktop.opener.wait_url() == "https://www.debian.org/"

    target = os.path.join(desktop.home, "relatorio da demo.txt")
    page.eval("document.getElementById('save-file').click()")
    dialog = wait_until(lambda: next((w for w in app.windows() if w != main), None), 20,
                        message="no save dialog came up")
    dialog.key("ctrl+a")
    dialog.type(target)
    dialog.key("Return")
    wait_until(lambda: os.path.exists(target), 20, message="the demo saved nothing")
    with open(target, encoding="utf-8") as f:
        assert f.read() == "Olá do Corvane!\nEste arquivo foi salvo pela ponte do app."
    wait_until(lambda: page.eval("!document.getElementById('reveal').disabled"), 10)
    page.eval("document.getElementById('reveal').click()")
    uri = "file://" + target.replace(" ", "%20")
    assert files.wait_call("ShowItems")["args"] == [[uri], ""]
