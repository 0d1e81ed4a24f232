"""When the web app cannot be reached, the window shows the program's own page that says why
and offers "Tentar novamente"; the app comes back by itself, by that button and by Ctrl+R once
the server answers again."""

import pytest

from corvane_e2e import html
from test_popups import choose, context_menu

HEADING = "Não foi possível conectar ao Corvane"
APP = html("<p>app</p>",
           "report({event: 'load', bridge: typeof window.corvane, href: location.href})")


def start_during_outage(desktop, url="http://localhost:5173", env=None):
    desktop.enable_accessibility()
    app = desktop.launch(url=url, env=env)
    window = app.window(title="Corvane")
    desktop.wait_text(app, HEADING, timeout=30)
    return app, window


def server_back(make_server):
    server = make_server(port=5173)
    server.page("/", APP)
    return server


def assert_app_page(desktop, app, server, timeout):
    load = server.wait_report({"event": "load"}, timeout=timeout)
    # The app page has its bridge again, and the error page is gone.
    assert load["bridge"] == "object" and load["href"] == "http://localhost:5173/"
    assert not any(HEADING in t for t in desktop.texts(app))


def test_refused_connection_is_explained_and_the_app_returns_by_itself(desktop, make_server):
    app, _ = start_during_outage(desktop)
    assert desktop.wait_text(app, "recusou a conexão") == \
        "O servidor localhost:5173 recusou a conexão. Ele pode estar fora do ar."
    assert "Tentar novamente" in desktop.texts(app)
    server = server_back(make_server)
    # Retries back off from a few seconds; a minute covers several of them.
    assert_app_page(desktop, app, server, timeout=60)


@pytest.mark.parametrize("how", [
    "Return",   # the focused "Tentar novamente" button
    "ctrl+r",   # "Recarregar": the failed address, not the error page, loads again
    "menu",     # the context menu's "Reload"
])
def test_retry_by_the_button_and_by_reload(desktop, make_server, how):
    app, window = start_during_outage(desktop)
    server = server_back(make_server)
    if how == "menu":
        choose(window, context_menu(desktop, app, window, 300, shows="Reload"), "Reload")
    else:
        window.key(how)
    assert_app_page(desktop, app, server, timeout=30)
    assert len(server.requests_to("/")) == 1


def test_untrusted_certificate_is_explained(desktop, make_server):
    server = make_server(tls=True)
    server.page("/", APP)
    app, _ = start_during_outage(desktop, url=server.url)
    assert desktop.wait_text(app, "conexão segura") == \
        f"Não foi possível estabelecer uma conexão segura com localhost:{server.port}."
    assert server.reports == []
