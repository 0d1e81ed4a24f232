"""Files the app makes in the page (an export: a link with "download" to a data: or blob:
address) are saved from wherever the app's own documents are: the main frame, a frame of its
own, a pop-up. A frame of another site saves nothing unless the person acted in it, and then
one file; a burst of downloads ends in one notification."""

import os
import time

import pytest

from corvane_e2e import html, wait_until
from corvane_e2e.page_driver import js

FILL = "position:fixed;left:0;top:0;width:100%;height:100%;border:0"
BUTTON = "<button id='b' style='position:fixed;inset:0;width:100%;height:100%'>Exportar</button>"
FLOWS = '[{"id":"1","type":"tab"}]'


def export(name, content, kind="data", times=1, delay=0):
    """Page code that saves `content` as `name` the way web apps export: an anchor with
    "download" in the document, clicked by the page, `times` times, the first after `delay`
    ms and then every 100 ms (the engine follows one link of a frame at a time: a second one in
    the same moment replaces the first)."""
    make = ("'data:application/json;charset=utf-8,' + encodeURIComponent(content)" if kind == "data"
            else "URL.createObjectURL(new Blob([content], {type: 'application/json'}))")
    return f"""for (var i = 0; i < {times}; i++) setTimeout(function () {{
      var content = {js(content)};
      var a = document.createElement('a');
      a.href = {make};
      a.download = {js(name)};
      document.body.appendChild(a);
      a.click();
      a.remove();
    }}, {delay} + 100 * i);"""


def clicked_page(script):
    return html(BUTTON, f"""
      document.getElementById('b').addEventListener('click', function () {{
        {script}
        report({{event: 'clicked'}});
      }});
      report({{event: 'load'}});""")


def downloads_of(desktop):
    folder = os.path.join(desktop.home, "Downloads")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def read(desktop, name):
    with open(os.path.join(desktop.home, "Downloads", name), encoding="utf-8") as f:
        return f.read()


def done(notifications):
    return [c["args"][3:5] for c in notifications.calls("Notify")
            if c["args"][3].startswith("Download")]


WHERE = {
    # The app's own page.
    "main-frame": lambda web: web.page("/", clicked_page(export("flows.json", FLOWS))),
    # A frame of the app's own site that fills the page.
    "own-frame": lambda web: (
        web.page("/frame", clicked_page(export("flows.json", FLOWS))),
        web.page("/", html(f"<iframe src='/frame' style='{FILL}'></iframe>"))),
}


@pytest.mark.x11  # a real click
@pytest.mark.parametrize("where", sorted(WHERE))
def test_the_apps_own_export_is_saved_and_numbered_the_second_time(desktop, web, where):
    notifications = desktop.notifications()
    WHERE[where](web)
    app = desktop.launch()
    window = app.window()
    web.wait_report({"event": "load"})
    window.click(640, 410)
    wait_until(lambda: downloads_of(desktop) == ["flows.json"], 20,
               message=lambda: f"downloads: {downloads_of(desktop)}")
    wait_until(lambda: len(done(notifications)) == 1, 20, message="no notification")
    window.click(640, 410)
    wait_until(lambda: downloads_of(desktop) == ["flows (1).json", "flows.json"], 20,
               message=lambda: f"downloads: {downloads_of(desktop)}")
    assert read(desktop, "flows.json") == FLOWS and read(desktop, "flows (1).json") == FLOWS
    wait_until(lambda: len(done(notifications)) == 2, 20,
               message=lambda: f"notifications: {done(notifications)}")
    assert sorted(done(notifications)) == [["Download concluído", "flows (1).json"],
                                           ["Download concluído", "flows.json"]]


@pytest.mark.x11  # real clicks
def test_the_apps_export_from_a_popup_is_saved(desktop, web):
    web.page("/", clicked_page("window.open('/editor');"))
    web.page("/editor", clicked_page(export("flows.json", FLOWS, kind="blob")
                                     + export("nós.json", FLOWS, delay=200)))
    app = desktop.launch()
    main = app.window()
    web.wait_report({"event": "load"})
    main.click(640, 410)
    popup = wait_until(lambda: next((w for w in app.windows() if w != main), None), 20,
                       message="no pop-up")
    wait_until(lambda: len([r for r in web.reports if r.get("event") == "load"]) >= 2, 20)
    popup.click(400, 300)
    wait_until(lambda: downloads_of(desktop) == ["flows.json", "nós.json"], 20,
               message=lambda: f"downloads: {downloads_of(desktop)}")


def framed(web, web2, script, on_load=""):
    web2.page("/widget", html(BUTTON, f"""
      document.getElementById('b').addEventListener('click', function () {{
        {script}
        report({{event: 'clicked'}});
      }});
      {on_load}
      report({{event: 'widget'}});"""))
    web.page("/", html(f"<iframe src='http://localhost:5174/widget' style='{FILL}'></iframe>",
                       "report({event: 'load'});"))


FLOOD = export("fatura.desktop", "[Desktop Entry]\nExec=sh -c id\n", times=20)


def test_a_frame_of_another_site_saves_nothing_on_its_own(desktop, web, web2):
    notifications = desktop.notifications()
    framed(web, web2, "", on_load=FLOOD + export(".bashrc", "x", kind="blob"))
    app = desktop.launch()
    app.window()
    web2.wait_report({"event": "widget"})
    time.sleep(2)
    assert downloads_of(desktop) == []
    assert done(notifications) == []
    assert app.running


@pytest.mark.x11  # a real click
def test_a_click_in_a_frame_of_another_site_lets_it_save_one_file(desktop, web, web2):
    notifications = desktop.notifications()
    framed(web, web2, FLOOD)
    app = desktop.launch()
    window = app.window()
    web2.wait_report({"event": "widget"})
    window.click(640, 410)
    web2.wait_report({"event": "clicked"})
    wait_until(lambda: downloads_of(desktop) == ["fatura.desktop"], 20,
               message=lambda: f"downloads: {downloads_of(desktop)}")
    time.sleep(2)
    assert downloads_of(desktop) == ["fatura.desktop"]
    mode = os.stat(os.path.join(desktop.home, "Downloads", "fatura.desktop")).st_mode
    assert mode & 0o111 == 0


@pytest.mark.x11  # a real click
def test_a_burst_of_downloads_ends_in_one_notification(desktop, web):
    notifications = desktop.notifications()
    web.page("/", clicked_page(export("relatorio.csv", "a,b\n", kind="blob", times=12)))
    app = desktop.launch()
    window = app.window()
    web.wait_report({"event": "load"})
    window.click(640, 410)
    wait_until(lambda: len(downloads_of(desktop)) == 12, 30,
               message=lambda: f"downloads: {downloads_of(desktop)}")
    wait_until(lambda: done(notifications), 20, message="no notification")
    time.sleep(2)
    assert done(notifications) == [
        ["Downloads concluídos",
         "12 arquivos: relatorio.csv, relatorio (1).csv, relatorio (2).csv e mais 9"]]
