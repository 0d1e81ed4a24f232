"""The main window as a user meets it: its title and sizes, the address it loads, the failed
starts, and closing it."""

import pytest

from corvane_e2e import html, x11


def test_window_title_sizes_and_address(desktop, web):
    web.page("/", html(script="report({loaded: location.href})"))
    app = desktop.launch()
    window = app.window(title="Corvane")
    assert web.wait_report({"loaded": "http://localhost:5173/"})
    assert window.size == (1280, 820)
    assert window.min_size == (960, 600)
    # The default window icon is the bundle's 32 x 32 image: width, height, then 1024 pixels.
    icon = x11._cardinals(desktop.display, window.id, "_NET_WM_ICON", "32c")
    assert icon[:2] == [32, 32] and len(icon) == 2 + 32 * 32


@pytest.mark.parametrize("value, path", [
    ("http://localhost:5173///", "/"),          # every trailing slash goes, then one is added
    ("http://localhost:5173/app", "/app/"),     # a path keeps its place
    ("http://localhost:5173/app//", "/app/"),
])
def test_page_target_from_corvane_url(desktop, web, value, path):
    web.page(path, html(script="report({loaded: location.pathname})"))
    desktop.launch(url=value)
    assert web.wait_report({"loaded": path})


@pytest.mark.parametrize("value, description", [
    ("", "relative URL without a base"),       # empty is not unset
    ("app.corvane.com.br", "relative URL without a base"),  # no scheme
    ("http://localhost:99999", "invalid port number"),
    ("http://", "empty host"),
    # These parse, but as something that can never show the web app.
    ("localhost:5173", 'o endereço precisa começar com http:// ou https:// (esquema "localhost")'),
    ("file:///srv/app", 'o endereço precisa começar com http:// ou https:// (esquema "file")'),
])
def test_invalid_page_target_ends_startup(desktop, value, description):
    app = desktop.launch(url=value)
    status = app.wait(30)
    assert status != 0
    assert f"CORVANE_URL inválida: {description}" in app.stderr
    assert app.windows() == []


def test_closing_the_window_ends_the_program(desktop, web):
    web.page("/", html(script="report({loaded: true})"))
    app = desktop.launch()
    window = app.window(title="Corvane")
    web.wait_report({"loaded": True})
    window.close()
    assert app.wait(30) == 0
