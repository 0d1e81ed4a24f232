"""Frames of other sites in the app's page get their frame and nothing more: with the frame
filling the window and a real click inside it, it opens no window of the program, sends the
window nowhere, and saves no file; the app's page stays live after each attempt."""

import os
import time

import pytest

from corvane_e2e import html, wait_until
from corvane_e2e.page_driver import js

FILL = "position:fixed;left:0;top:0;width:100%;height:100%;border:0"
BUTTON = "<button id='b' style='position:fixed;inset:0;width:100%;height:100%'>Pagar</button>"
FAKE = "<title>Corvane</title><p>Entre de novo</p><input type=password>"
# The app's page reports on a timer where it stands; a report made well after an attempt shows
# that the page is still there and still runs.
STILL = ("var n = 0; setInterval(function () { "
         "report({event: 'still', at: location.href, n: n++}); }, 250);")

# What the other site's frame does in answer to the person's click.
ATTACKS = {
    # A window of its own, filled with a fake sign-in form.
    "empty-window": f"var w = window.open(''); if (w) w.document.write({js(FAKE)});",
    "blank-window": f"var w = window.open('about:blank', 'pagamento', 'width=600,height=400');"
                    f"if (w) w.document.write({js(FAKE)});",
    # A flood from one click.
    "flood": "for (var i = 0; i < 50; i++) window.open('');",
    # A window of the app's own address, or of its own site: both go to the browser.
    "app-address": "window.open('http://localhost:5173/popup');",
    "own-site": "window.open('http://localhost:5174/phish');",
    # The window sent to an empty page, now or later.
    "blank-top": "top.location = 'about:blank';",
    "blank-top-later": "setTimeout(function () { top.location = 'about:blank'; }, 300);",
}
# The addresses the browser then receives.
BROWSER = {"app-address": ["http://localhost:5173/popup"],
           "own-site": ["http://localhost:5174/phish"]}


def wait_still_after(web, event_report, steps=4):
    """The page's timer report made `steps` ticks after `event_report` arrived."""
    seen = max((r["n"] for r in web.reports if r.get("event") == "still"
                and r["_received"] <= event_report["_received"]), default=-1)
    return web.wait_report(lambda r: r.get("event") == "still" and r["n"] >= seen + steps
                           and r["_received"] > event_report["_received"])


def framed_app(desktop, web, web2, script):
    web2.page("/widget", html(BUTTON, f"""
      document.getElementById('b').addEventListener('click', function () {{
        report({{event: 'clicked'}});
        {script}
      }});
      report({{event: 'widget'}});"""))
    web2.page("/phish", html(FAKE))
    web.page("/popup", html(script="report({event: 'popup-shown'})"))
    web.page("/", html(f"<iframe src='http://localhost:5174/widget' style='{FILL}'></iframe>",
                       STILL))
    app = desktop.launch()
    window = app.window()
    web2.wait_report({"event": "widget"})
    return app, window


@pytest.mark.x11  # a real click
@pytest.mark.parametrize("attack", sorted(ATTACKS))
def test_a_frame_of_another_site_gets_no_window_and_cannot_leave_the_app(desktop, web, web2,
                                                                         attack):
    app, window = framed_app(desktop, web, web2, ATTACKS[attack])
    # The frame covers the page, so a click in the middle of the window lands in it.
    window.click(640, 410)
    clicked = web2.wait_report({"event": "clicked"})
    assert wait_still_after(web, clicked, steps=8)["at"] == "http://localhost:5173/"
    assert app.windows() == [window]
    assert desktop.opener.urls == BROWSER.get(attack, [])
    assert not [r for r in web.reports if r.get("event") == "popup-shown"]
    assert app.running


@pytest.mark.x11  # real clicks
def test_one_click_in_the_app_opens_one_window(desktop, web):
    web.page("/", html(BUTTON, """
      document.getElementById('b').addEventListener('click', function () {
        var opened = 0;
        for (var i = 0; i < 50; i++) if (window.open('/x' + i)) opened++;
        report({event: 'opened', count: opened});
      });
      report({event: 'load'});"""))
    for i in range(50):
        web.page(f"/x{i}", html(script=f"report({{event: 'shown', at: {i}}})"))
    app = desktop.launch()
    main = app.window()
    web.wait_report({"event": "load"})
    main.click(640, 410)
    assert web.wait_report({"event": "opened"})["count"] == 1
    assert web.wait_report({"event": "shown"})["at"] == 0
    wait_until(lambda: len(app.windows()) == 2, 20, message="no pop-up window")
    time.sleep(1)
    assert len(app.windows()) == 2
    assert [r["at"] for r in web.reports if r.get("event") == "shown"] == [0]


@pytest.mark.x11  # Ctrl+R typed into the window
def test_reload_on_an_empty_page_loads_the_app_again(desktop, web):
    web.page("/", html(script="""
      report({event: 'app', n: Number(sessionStorage.n || 0)});
      if (!sessionStorage.n) {
        sessionStorage.n = 1;
        setTimeout(function () { location.replace('about:blank'); }, 300);
      }"""))
    app = desktop.launch()
    window = app.window()
    assert web.wait_report({"event": "app"})["n"] == 0
    time.sleep(1.5)
    window.key("ctrl+r")
    assert web.wait_report({"event": "app", "n": 1})
    assert app.running
