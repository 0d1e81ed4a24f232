"""Start-up of the real program: the main window, the address it loads, refused
addresses, and the end of the process when the window closes."""

import pytest

from corvane_e2e import html

LOADED = "window.addEventListener('load', () => report({event: 'load', href: location.href}))"


def serve(web, *paths):
    for path in paths:
        web.page(path, html(f"<p>{path}</p>", LOADED))


def test_main_window_shows_the_page_target(desktop, web):
    serve(web, "/")
    app = desktop.launch()
    window = app.window(title="Corvane")
    assert window.size == (1280, 820)
    assert window.min_size == (960, 600)
    assert window.pid == app.pid
    assert web.wait_report({"event": "load"})["href"] == "http://localhost:5173/"
    assert len(app.windows()) == 1


@pytest.mark.parametrize("value, loaded", [
    ("http://localhost:5173///", "/"),
    ("http://localhost:5173/app", "/app/"),
    ("http://localhost:5173/app///", "/app/"),
    ("http://localhost:5173/app/", "/app/"),
])
def test_page_target_gets_exactly_one_slash(desktop, web, value, loaded):
    serve(web, "/", "/app", "/app/", "/app//")
    desktop.launch(url=value)
    report = web.wait_report({"event": "load"})
    assert report["href"] == "http://localhost:5173" + loaded
    assert [r.path for r in web.requests if r.headers.get("accept", "").startswith(
        "text/html")] == [loaded]


@pytest.mark.parametrize("value, description", [
    ("", "relative URL without a base"),
    ("http://exa mple.com", None),
    ("http://localhost:99999", None),
])
def test_invalid_page_target_ends_start_up(desktop, web, value, description):
    serve(web, "/")
    app = desktop.launch(url=value)
    status = app.wait(20)
    assert status > 0, f"expected a failure status, got {status}"
    last_line = app.stderr.strip().splitlines()[-1]
    assert last_line.startswith("CORVANE_URL inválida: ")
    if description:
        assert last_line == f"CORVANE_URL inválida: {description}"
    assert app.windows() == []
    assert web.requests == []


def test_closing_the_window_ends_the_program(desktop, web):
    serve(web, "/")
    app = desktop.launch()
    window = app.window(title="Corvane")
    web.wait_report({"event": "load"})
    window.close()
    assert app.wait(20) == 0
    assert app.stderr == ""


def test_failing_desktop_tools_do_not_stop_start_up(desktop, web):
    for tool in desktop.tools.values():
        tool.fail_with(1)
    serve(web, "/")
    app = desktop.launch()
    app.window(title="Corvane")
    web.wait_report({"event": "load"})
    assert app.running
