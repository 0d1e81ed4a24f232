"""The navigation policy of the main window: addresses of the web app stay in the window,
other web addresses go to the browser before the other site hears of them, frames of other
sites load in their frames but show no dialog and cannot replace the window, and other schemes
go nowhere."""

import os
import shutil

import pytest

from corvane_e2e import html
from corvane_e2e.page_driver import js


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


# The engine drops a page's requests in flight whenever a main-frame navigation starts, even one
# that is then stopped, so pages that outlive a navigation report on a timer: report `n` counts
# up, and one made well after an event shows where the page stood by then.
STILL = "var n = 0; setInterval(function () { report({event: 'still', at: location.href, n: n++}); }, 250);"


def wait_still_after(web, event_report, steps=4):
    """The page's timer report made `steps` ticks after `event_report` arrived."""
    seen = max((r["n"] for r in web.reports if r.get("event") == "still"
                and r["_received"] <= event_report["_received"]), default=-1)
    return web.wait_report(lambda r: r.get("event") == "still" and r["n"] >= seen + steps)


# How the app's page leaves for another site, and the address the browser then receives.
LEAVING = [
    ("script", "location.href = 'http://localhost:5174/landing?from=script'",
     "http://localhost:5174/landing?from=script"),
    ("form", "document.getElementById('form').submit()", "http://localhost:5174/landing?from=form"),
    # The app's server answers with a redirect to another site after a redirect of its own.
    ("redirect", "location.href = '/hop'", "http://localhost:5174/landing?from=redirect"),
    # A link to another site that would redirect back into the app.
    ("bounce", "location.href = 'http://localhost:5174/bounce'", "http://localhost:5174/bounce"),
    # Another site that asks for a password.
    ("password", "location.href = 'http://localhost:5174/private'", "http://localhost:5174/private"),
    # An address to which the engine sends no fetch metadata (not a potentially trustworthy
    # host), so that the web process knows the main frame by its address alone.
    ("plain-http", "location.href = 'http://[::ffff:127.0.0.1]:5174/landing?from=plain-http'",
     "http://[::ffff:7f00:1]:5174/landing?from=plain-http"),
]


@pytest.mark.parametrize("how, leave, address", LEAVING, ids=[case[0] for case in LEAVING])
def test_main_frame_loads_of_other_sites_send_them_nothing(desktop, web, web2, how, leave, address):
    web2.page("/landing", html(script="report({event: 'landed'})"))
    web2.page("/bounce", "", status=302, headers={"Location": "http://localhost:5173/back"})
    web2.page("/private", "no", status=401, headers={"WWW-Authenticate": 'Basic realm="other"'})
    web.page("/hop", "", status=302, headers={"Location": "/hop2"})
    web.page("/hop2", "", status=302,
             headers={"Location": "http://localhost:5174/landing?from=redirect"})
    web.page("/back", html(script="report({event: 'back'})"))
    web.page("/", html(
        "<form id='form' method='post' action='http://localhost:5174/landing?from=form'>"
        "<input name='secret' value='s3cr3t'></form>",
        STILL + f"setTimeout(function () {{ {leave}; }}, 500);"))
    desktop.launch()

    assert desktop.opener.wait_url(address) == address
    opened = web.wait_report({"event": "still"})
    # The window stayed where it was, and the other site never heard of it.
    assert wait_still_after(web, opened)["at"] == "http://localhost:5173/"
    assert web2.requests == []
    assert desktop.opener.urls == [address]
    assert not [r for r in web.reports if r.get("event") == "back"]


def test_frames_of_other_sites_load_and_their_password_prompts_are_refused(desktop, web, web2):
    # A player that moves on inside its own frame, and a frame that asks for a password: the
    # engine's dialog would hold that frame's page until someone answered.
    web2.page("/player", html(script="""
      report({event: 'player', at: location.href});
      if (!location.search) location.href = '/player?next=1';
    """))
    web2.page("/private", html(script="report({event: 'refused'})"), status=401,
              headers={"WWW-Authenticate": 'Basic realm="other"'})
    web.page("/", html("<iframe src='http://localhost:5174/player'></iframe>"
                       "<iframe src='http://localhost:5174/private'></iframe>"))
    app = desktop.launch()
    assert web2.wait_report({"event": "player", "at": "http://localhost:5174/player?next=1"})
    assert web2.wait_report({"event": "refused"})
    assert "authorization" not in web2.requests_to("/private")[0].headers
    assert desktop.opener.urls == []
    assert app.running


def test_the_apps_own_blob_loads_in_the_window(desktop, web):
    web.page("/", html(script="""
      var page = '<script>fetch("http://localhost:5173/__report", {method: "POST", ' +
        'body: JSON.stringify({event: "blob", at: location.protocol}), ' +
        'headers: {"Content-Type": "text/plain"}})</' + 'script>';
      location.href = URL.createObjectURL(new Blob([page], {type: 'text/html'}));
    """))
    desktop.launch()
    assert web.wait_report({"event": "blob", "at": "blob:"})


@pytest.mark.parametrize("kind", ["blob", "data"])
def test_a_frame_of_another_site_cannot_replace_the_window(desktop, web, web2, kind):
    # After a click inside it (the engine lets a frame navigate the window only then), a frame
    # of another site sends the window to content of its own: a fake sign-in page.
    fake = ("<p>Entre de novo</p><script>fetch('http://localhost:5174/__report', {method: 'POST', "
            "body: JSON.stringify({event: 'fake-shown'}), headers: {'Content-Type': 'text/plain'}})"
            "</script>")
    # As a literal inside the widget's own script element.
    fake_literal = js(fake).replace("</", "<\\/")
    web2.page("/widget", html(
        "<a id='go' target='_top' style='position:fixed;inset:0;display:block'>Pagar</a>",
        f"""
        var fake = {fake_literal};
        document.getElementById('go').href = {js(kind)} === 'blob'
          ? URL.createObjectURL(new Blob([fake], {{type: 'text/html'}}))
          : 'data:text/html,' + encodeURIComponent(fake);
        document.getElementById('go').addEventListener('click', function () {{
          report({{event: 'clicked'}});
        }});
        report({{event: 'widget'}});
        """))
    web.page("/", html(
        "<iframe src='http://localhost:5174/widget' "
        "style='position:fixed;left:0;top:0;width:100%;height:100%;border:0'></iframe>", STILL))
    app = desktop.launch()
    window = app.window()
    web2.wait_report({"event": "widget"})
    # The frame covers the page, so a click in the middle of the window lands in it.
    window.click(640, 410)
    clicked = web2.wait_report({"event": "clicked"})
    assert wait_still_after(web, clicked)["at"] == "http://localhost:5173/"
    assert not [r for r in web2.reports if r.get("event") == "fake-shown"]
    assert desktop.opener.urls == []


def test_a_frame_of_another_site_gets_no_permission(desktop, web, web2):
    # Pointer lock is the one request that the engine grants when nobody answers it.
    web2.page("/game", html("<div id='board' style='position:fixed;inset:0'>jogo</div>", """
      var board = document.getElementById('board');
      document.addEventListener('pointerlockchange', function () { report({event: 'locked'}); });
      document.addEventListener('pointerlockerror', function () { report({event: 'refused'}); });
      board.addEventListener('click', function () { board.requestPointerLock(); });
      report({event: 'ready'});
    """))
    web.page("/", html("<iframe src='http://localhost:5174/game' "
                       "style='position:fixed;left:0;top:0;width:100%;height:100%;border:0'></iframe>"))
    window = desktop.launch().window()
    web2.wait_report({"event": "ready"})
    window.click(640, 410)
    answer = web2.wait_report(lambda r: r.get("event") in ("locked", "refused"))
    assert answer["event"] == "refused"

def test_without_its_web_process_extension_the_program_opens_no_window(desktop, web, tmp_path):
    # The launcher and the core library, copied without the folder that holds the extension.
    build = os.path.dirname(os.environ["CORVANE_BINARY"])
    for name in ("corvane-desktop", "libcorvane-desktop-core.so"):
        shutil.copy2(os.path.join(build, name), tmp_path / name)
    web.page("/", html(script="report({loaded: true})"))
    app = desktop.launch(binary=str(tmp_path / "corvane-desktop"))
    assert app.wait(60) != 0
    assert "the web process extension is missing: " + str(
        tmp_path / "corvane-web-process" / "libcorvane-web-process.so") in app.stderr
    assert app.windows() == []
    assert web.requests == []
