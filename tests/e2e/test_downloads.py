"""Downloads as a person meets them: files land in the download folder under a name of their
own, never over another file, nothing is left of one that broke off, the end is told in a
notification that shows the file, and frames of other sites cannot download at all."""

import os
import stat
import threading

from corvane_e2e import Response, html, wait_until
from corvane_e2e.page_driver import js


def attachment(body, name, content_type="application/pdf"):
    return Response(200, body, {"Content-Disposition": f'attachment; filename="{name}"'},
                    content_type)


def downloads_of(desktop):
    return os.path.join(desktop.home, "Downloads")


def finished(notifications, name, timeout=30):
    return notifications.wait_call(
        "Notify", lambda a: a[3] == "Download concluído" and a[4] == name, timeout)


def click_download(href, name=None):
    """Page code that follows `href` as a link with the download attribute."""
    attribute = "" if name is None else f"a.download = {js(name)};"
    return (f"(function () {{ var a = document.createElement('a'); a.href = {href}; "
            f"{attribute} document.body.appendChild(a); a.click(); }})();")


class Steps:
    """The app's page, which does one thing when it loads; each step is a new page, loaded by
    the menu's reload (a page whose navigation turned into a download keeps failing its own
    requests in this engine, so one page cannot take orders across downloads)."""

    def __init__(self, desktop, web, script):
        web.page("/", html(script=script))
        self.web = web
        self.app = desktop.launch()
        self.window = self.app.window(title="Corvane")

    def next(self, script):
        self.web.page("/", html(script=script))
        self.window.key("ctrl+r")


def test_a_name_that_exists_keeps_the_old_file_and_the_new_one_is_numbered(desktop, web):
    notifications = desktop.notifications()
    files = desktop.file_manager()
    web.route("/relatorio", lambda r: attachment(r.param("v").encode() * 100, "relatorio.pdf"))
    # A fresh profile has no download folder: it is made, private to the user.
    steps = Steps(desktop, web, "location.href = '/relatorio?v=primeiro';")
    first = finished(notifications, "relatorio.pdf")
    folder = downloads_of(desktop)
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    original = os.path.join(folder, "relatorio.pdf")
    with open(original, "rb") as f:
        assert f.read() == b"primeiro" * 100

    steps.next("location.href = '/relatorio?v=segundo';")
    finished(notifications, "relatorio (1).pdf")
    # A blob the app's page made, saved through a link with the download attribute.
    steps.next(click_download("URL.createObjectURL(new Blob(['terceiro']))", "relatorio.pdf"))
    finished(notifications, "relatorio (2).pdf")

    with open(original, "rb") as f:
        assert f.read() == b"primeiro" * 100
    with open(os.path.join(folder, "relatorio (1).pdf"), "rb") as f:
        assert f.read() == b"segundo" * 100
    with open(os.path.join(folder, "relatorio (2).pdf"), "rb") as f:
        assert f.read() == b"terceiro"
    assert sorted(os.listdir(folder)) == ["relatorio (1).pdf", "relatorio (2).pdf",
                                          "relatorio.pdf"]

    # Clicking the notification shows the file in the file manager.
    notifications.invoke_action(desktop, first["id"])
    shown = files.wait_call("ShowItems")
    assert shown["args"][0] == ["file://" + original]


def test_two_downloads_of_one_name_at_once_give_two_files(desktop, web):
    notifications = desktop.notifications()
    both = threading.Barrier(2, timeout=20)

    def held(request):
        # Neither answer goes out before both requests arrived.
        both.wait()
        return attachment(request.param("v").encode(), "dados.csv", "text/csv")

    web.route("/dados", held)
    # Two frames of the app, each loading the file: two downloads under way at the same time.
    Steps(desktop, web, """
        ['um', 'dois'].forEach(function (v) {
          var frame = document.createElement('iframe');
          frame.src = '/dados?v=' + v;
          document.body.appendChild(frame);
        });""")
    # Two that end together are told in one notification.
    told = notifications.wait_call("Notify", lambda a: a[3] == "Downloads concluídos", 30)
    assert told["args"][4] in ("2 arquivos: dados.csv, dados (1).csv",
                               "2 arquivos: dados (1).csv, dados.csv")
    folder = downloads_of(desktop)
    assert sorted(os.listdir(folder)) == ["dados (1).csv", "dados.csv"]
    contents = set()
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            contents.add(f.read())
    assert contents == {b"um", b"dois"}


def test_a_download_that_breaks_off_leaves_nothing(desktop, web):
    notifications = desktop.notifications()

    def broken():
        yield b"x" * 4096
        raise ConnectionResetError("the server went away")

    web.route("/partes", lambda r: Response(200, broken(), {
        "Content-Disposition": 'attachment; filename="partes.bin"',
        "Content-Length": "1000000"}, "application/octet-stream"))
    Steps(desktop, web, "location.href = '/partes';")
    failure = notifications.wait_call("Notify", lambda a: a[3] == "Falha no download", 30)
    assert failure["args"][4].startswith("partes.bin: ")
    assert os.listdir(downloads_of(desktop)) == []


FRAME = """
<script>
  window.report = function (data) {
    return fetch('/__report', {method: 'POST', body: JSON.stringify(data),
                               headers: {'Content-Type': 'text/plain'}});
  };
  var a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob(['intruso']));
  a.download = 'intruso.txt';
  document.documentElement.appendChild(a);
  a.click();
  report({event: 'blob-clicked'}).then(function () { location.href = '/anexo'; });
</script>
"""


def test_a_frame_of_another_site_cannot_download(desktop, web, web2):
    notifications = desktop.notifications()
    web2.page("/frame", FRAME)
    web2.route("/anexo", lambda r: attachment(b"intruso", "intruso.txt", "text/plain"))
    web.route("/meu", lambda r: attachment(b"meu", "meu.txt", "text/plain"))
    steps = Steps(desktop, web, f"""
        var frame = document.createElement('iframe');
        frame.width = frame.height = 1;
        frame.src = {js(web2.url_for('/frame'))};
        document.body.appendChild(frame);""")
    web2.wait_report({"event": "blob-clicked"})
    web2.wait_request("/anexo")
    # The app's own download after them shows that they were refused, not merely slow.
    steps.next("location.href = '/meu';")
    finished(notifications, "meu.txt")
    assert os.listdir(downloads_of(desktop)) == ["meu.txt"]
    assert not [c for c in notifications.calls("Notify") if "intruso" in c["args"][4]]


def serve_held_download(web):
    """Serves "lento.bin" at /lento: half of it at once, the rest once the returned event is
    set."""
    release = threading.Event()

    def slow():
        yield b"a" * 1024
        release.wait(30)
        yield b"b" * 1024

    web.route("/lento", lambda r: Response(200, slow(), {
        "Content-Disposition": 'attachment; filename="lento.bin"',
        "Content-Length": "2048"}, "application/octet-stream"))
    return release


def test_a_running_download_shows_its_name_in_the_window(desktop, web):
    desktop.enable_accessibility()
    notifications = desktop.notifications()
    release = serve_held_download(web)
    steps = Steps(desktop, web, "location.href = '/lento';")
    desktop.wait_text(steps.app, lambda t: "lento.bin" in t)
    assert "Cancelar" in desktop.texts(steps.app)
    release.set()
    finished(notifications, "lento.bin")
    wait_until(lambda: not any("lento.bin" in t for t in desktop.texts(steps.app)), 10,
               message="the download's row stayed after it ended")


def test_closing_the_program_during_a_download_leaves_nothing(desktop, web):
    desktop.enable_accessibility()
    release = serve_held_download(web)
    steps = Steps(desktop, web, "location.href = '/lento';")
    desktop.wait_text(steps.app, lambda t: "lento.bin" in t)
    steps.window.close()
    assert steps.app.wait(30) == 0
    release.set()
    assert os.listdir(downloads_of(desktop)) == []
