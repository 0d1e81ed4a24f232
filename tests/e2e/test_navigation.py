"""The navigation policy of the main window: addresses of the web app stay in the window,
other web addresses go to the browser, and other schemes go nowhere."""

import pytest

from corvane_e2e import html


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
