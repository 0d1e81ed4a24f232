"""What the window shows before and right after the page arrives: the web app's background
colour from the first frame (never a blank white page), and scrollbars that do not keep the
machine busy."""

import glob
import threading

import pytest

from corvane_e2e import html, x11
from corvane_e2e.wait import wait_until

BACKGROUND = "#F5F6F8"  # the build's default CORVANE_BACKGROUND_COLOR
PAGE = "#123456"


def colour_at(desktop, window, x, y):
    return x11.pixel(desktop.display, window.id, x, y)


def test_window_shows_the_app_background_until_the_page_paints(desktop, web):
    release = threading.Event()

    def slow_page(request):
        release.wait(30)
        return html(head=f"<style>html, body {{ background: {PAGE}; margin: 0 }}</style>",
                    script="report({event: 'load'})")

    web.route("/", slow_page)
    app = desktop.launch()
    window = app.window(title="Corvane")
    web.wait_request("/")
    # The page is held back: whatever the window shows now is the program's own. Points in
    # the web view's area (below the menu bar), sampled until they settle and then a while
    # longer, so a frame of white in between would be caught.
    points = [(640, 400), (20, 800), (1260, 800)]
    seen = set()
    sample = lambda: [colour_at(desktop, window, x, y) for x, y in points]  # noqa: E731
    wait_until(lambda: sample() == [BACKGROUND] * 3, timeout=20,
               message=lambda: f"the window shows {sample()}")
    for _ in range(5):
        seen.update(colour_at(desktop, window, x, y) for x, y in points)
    assert seen == {BACKGROUND}
    release.set()
    web.wait_report({"event": "load"})
    wait_until(lambda: colour_at(desktop, window, 640, 400) == PAGE, timeout=20)


def gpu_present():
    return bool(glob.glob("/dev/dri/renderD*"))


# Classic scrollbars take room from the page's layout; overlay ones take none.
@pytest.mark.parametrize("env, classic", [
    ({}, not gpu_present()),                       # no GPU: classic ones, which never animate
    ({"GTK_OVERLAY_SCROLLING": "1"}, False),       # the user's own choice wins
    ({"GTK_OVERLAY_SCROLLING": "0"}, True),
])
def test_scrollbars_follow_the_machine_and_the_user(desktop, web, env, classic):
    web.page("/", html(body="<div style='height: 5000px'>tall</div>", script=(
        "addEventListener('load', () => report({event: 'load', "
        "scrollbar: innerWidth - document.documentElement.clientWidth}))")))
    desktop.launch(env=env)
    report = web.wait_report({"event": "load"})
    assert (report["scrollbar"] > 0) == classic, report
