"""The window outlives the web process of its page: a killed one (as the kernel's out-of-memory
killer would) has its page loaded again once, and again soon after leaves the program's own
page with a focused "Recarregar"; a page stuck in a loop gets a bar that offers to wait or to
end it, and Ctrl+R ends it and loads the page again."""

import os
import signal
import time

import pytest

from corvane_e2e import html, wait_until
from corvane_e2e.popups import open_popup, opener_page

pytestmark = pytest.mark.x11  # keys and clicks

APP = html(
    "<button id='b' style='position:fixed;inset:0;width:100%;height:100%'>girar</button>",
    """
    document.getElementById('b').addEventListener('click', function () {
      report({event: 'spin'});
      // Once the report is out.
      setTimeout(function () { for (;;) {} }, 300);
    });
    report({event: 'load', bridge: typeof window.corvane, path: location.pathname});
    """)


def web_processes(app):
    """Pids of the program's web processes (the engine's page processes)."""
    found = []
    for pid in app.tree():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0]
        except OSError:
            continue
        if argv0.endswith(b"WebKitWebProcess"):
            found.append(pid)
    return found


def kill_web_process(app):
    pids = wait_until(lambda: web_processes(app), 10, message="no web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    wait_until(lambda: not set(pids) & set(web_processes(app)), 10,
               message="the web process did not end")


def shows(desktop, app, text):
    return any(text in (n.get("name") or "") + (n.get("text") or "")
               and "showing" in n["states"] for n in desktop.accessible_tree(app))


def start(desktop, web):
    desktop.enable_accessibility()
    web.page("/", APP)
    app = desktop.launch()
    window = app.window(title="Corvane")
    assert web.wait_report({"event": "load"})["bridge"] == "object"
    return app, window


def test_a_killed_page_comes_back_once_then_the_program_s_page_offers_a_reload(desktop, web):
    app, window = start(desktop, web)

    def comes_back():
        """The page loads again, with its bridge, after one request."""
        assert web.wait_report({"event": "load"})["bridge"] == "object"
        assert len(web.requests_to("/")) == 1

    def killed_for_good():
        web.clear()
        kill_web_process(app)
        wait_until(lambda: shows(desktop, app, "A página parou de funcionar"), 20,
                   message=lambda: f"no crash page: {desktop.texts(app)}")
        assert web.requests_to("/") == []
        assert app.running and window.mapped

    # Killed: the same address is loaded again.
    web.clear()
    kill_web_process(app)
    comes_back()

    # Killed again soon after: the program's own page, without a request. Its "Recarregar"
    # has the focus: Return loads the page again.
    killed_for_good()
    web.clear()
    window.key("Return")
    comes_back()

    # Ctrl+R on that page does the same, and so does the menu's "Recarregar".
    killed_for_good()
    web.clear()
    window.key("ctrl+r")
    comes_back()
    killed_for_good()
    web.clear()
    assert desktop.click_accessible(app, 0, "menu item", "Recarregar")
    comes_back()


def test_a_hung_page_offers_to_wait_or_reload_and_ctrl_r_ends_it(desktop, web):
    app, window = start(desktop, web)

    def bar_shown():
        return shows(desktop, app, "A página não está respondendo")

    def hang():
        """The page spins; the engine finds that it does not answer the next key."""
        web.clear()
        window.click(400, 300)
        web.wait_report({"event": "spin"})
        time.sleep(1)  # the loop starts 0.3 s after its report went out
        window.key("a")

    hang()
    wait_until(bar_shown, 30, message=lambda: f"no bar: {desktop.texts(app)}")
    # "Esperar" leaves it as it is, and the bar asks again a while later.
    assert desktop.click_accessible(app, 0, "push button", "Esperar")
    wait_until(lambda: not bar_shown(), 10, message="the bar stayed")
    assert web.requests_to("/") == []
    wait_until(bar_shown, 40, message="the bar did not ask again")

    # Ctrl+R reaches the window although the page holds every key, and loads it anew.
    web.clear()
    window.key("ctrl+r")
    assert web.wait_report({"event": "load"})["bridge"] == "object"
    assert len(web.requests_to("/")) == 1
    assert not bar_shown()

    # Hung again: the bar's "Recarregar" does the same.
    hang()
    wait_until(bar_shown, 30, message="no bar the second time")
    web.clear()
    assert desktop.click_accessible(app, 0, "push button", "Recarregar")
    assert web.wait_report({"event": "load"})["bridge"] == "object"
    assert len(web.requests_to("/")) == 1
    wait_until(lambda: not bar_shown(), 10, message="the bar stayed after the reload")

    # A hung page still closes at once.
    hang()
    window.close()
    assert app.wait(20) == 0


def test_a_popup_outlives_its_web_process_too(desktop, web):
    web.page("/caderno", html("<p>caderno</p>",
                              "report({event: 'load', path: location.pathname});",
                              title="Caderno"))
    app, main, popup = open_popup(
        desktop, web, {"event": "load", "path": "/"}, {"event": "load", "path": "/caderno"},
        "Caderno", opener_page("/caderno", "report({event: 'load', path: location.pathname});"))

    # The pop-up shares its opener's web process: both load their own pages again, once.
    web.clear()
    kill_web_process(app)
    web.wait_report({"event": "load", "path": "/caderno"})
    web.wait_report({"event": "load", "path": "/"})
    assert (len(web.requests_to("/")), len(web.requests_to("/caderno"))) == (1, 1)
    assert popup.mapped and main.mapped and app.running
