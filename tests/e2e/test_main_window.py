"""The main window as a user meets it: its title and sizes, the address it loads, the failed
starts, closing it, and the navigation policy that keeps it on the web app."""

import pytest

from corvane_e2e import html


def test_window_title_sizes_and_address(desktop, web):
    web.page("/", html(script="report({loaded: location.href})"))
    app = desktop.launch()
    window = app.window(title="Corvane")
    assert web.wait_report({"loaded": "http://localhost:5173/"})
    assert window.size == (1280, 820)
    assert window.min_size == (960, 600)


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


@pytest.mark.parametrize("target", [
    "http://localhost:5174/elsewhere",    # another port
    "https://localhost:5173/secure",      # the other of http and https
    "http://127.0.0.1:5173/numeric",      # another host for the same machine
])
def test_other_sites_open_in_the_browser_and_the_window_stays(desktop, web, target):
    web.page("/", html(script=f"""
      if (!sessionStorage.left) {{ sessionStorage.left = 1; location.href = {target!r}; }}
      setTimeout(function () {{ report({{still: location.href}}); }}, 1500);
    """))
    desktop.launch()
    assert desktop.opener.wait_url(target) == target
    assert web.wait_report({"still": "http://localhost:5173/"})


def test_same_origin_links_stay_in_the_window_outside_the_target_path(desktop, web):
    web.page("/app/", html(script="report({at: 'app'}); location.href = '/other/page';"))
    web.page("/other/page", html(script="report({at: 'other'})"))
    desktop.launch(url="http://localhost:5173/app")
    assert web.wait_report({"at": "other"})
    assert desktop.opener.urls == []


@pytest.mark.parametrize("target", ["mailto:someone@example.com", "corvane://login?code=x",
                                    "file:///etc/passwd"])
def test_other_schemes_are_cancelled_and_nothing_opens(desktop, web, target):
    web.page("/", html(script=f"""
      report({{start: true}});
      location.href = {target!r};
      setTimeout(function () {{ report({{still: location.href}}); }}, 1500);
    """))
    desktop.launch()
    assert web.wait_report({"still": "http://localhost:5173/"})
    assert desktop.opener.urls == []
