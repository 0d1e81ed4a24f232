"""`saveFile` as a person uses it: the native save dialog under Xvfb, answered with the
keyboard, and the file it leaves on disk."""

import base64
import os
import shutil
import stat

import pytest

from corvane_e2e import wait_until
from corvane_e2e.page_driver import Page, js

ALL_BYTES = bytes(range(256)) * 3


class Saver:
    """The page, the program and its dialogs for one test."""

    def __init__(self, desktop, web, launcher=None):
        desktop.window_manager()
        self.desktop = desktop
        self.web = web
        self.page = Page(web)
        web.page("/", self.page.html())
        self.app = launcher() if launcher else desktop.launch()
        self.page.eval("1")
        self.main = self.app.window()
        self._seen = {self.main}
        self._count = 0

    def start(self, name, data):
        """Call saveFile without waiting; returns the key of its report."""
        self._count += 1
        key = self._count
        self.page.eval(f"""window.corvane.saveFile({js(name)}, {js(data)}).then(
            function (v) {{ report({{event: 'saved', key: {key}, value: v}}); }},
            function (e) {{ report({{event: 'saved', key: {key}, error: e}}); }}), 1""")
        return key

    def dialog(self):
        """The next dialog window that comes up."""
        found = wait_until(lambda: next((w for w in self.app.windows() if w not in self._seen),
                                        None), 20, message="no save dialog came up")
        self._seen.add(found)
        wait_until(lambda: found.mapped, 10)
        return found

    def answer(self, dialog, path):
        if self.desktop.backend == "wayland":
            # No input devices there: the name goes in and "Save" is pressed through the
            # accessibility tree, as assistive technology would.
            assert wait_until(lambda: dialog.fill(path), 10)
            assert dialog.press("push button", "Save")
            return
        dialog.key("ctrl+a")
        dialog.type(path)
        dialog.key("Return")

    def accept(self, dialog):
        """Accept the dialog as it stands (Return, or its "Save" button under Wayland)."""
        if self.desktop.backend == "wayland":
            assert wait_until(lambda: dialog.press("push button", "Save"), 10)
        else:
            dialog.key("Return")

    def cancel(self, dialog):
        if self.desktop.backend == "wayland":
            assert wait_until(lambda: dialog.press("push button", "Cancel"), 10)
        else:
            dialog.key("Escape")

    def result(self, key):
        return self.web.wait_report({"event": "saved", "key": key})

    def save(self, name, data, path):
        key = self.start(name, data)
        self.answer(self.dialog(), path)
        return self.result(key)


def b64(data):
    return base64.b64encode(data).decode()


def launch_with_umask(desktop, mask):
    binary = os.environ.get("CORVANE_BINARY")
    if not binary:
        pytest.skip("CORVANE_BINARY is not set")
    return lambda: desktop.launch("-c", f'umask {mask:03o}; exec "$0"', binary, binary="/bin/sh")


def test_saves_the_bytes_to_the_chosen_path_with_the_umask_applied(desktop, web):
    saver = Saver(desktop, web, launch_with_umask(desktop, 0o027))
    target = os.path.join(desktop.home, "Relatórios", "março 2026.bin")
    os.makedirs(os.path.dirname(target))
    got = saver.save("relatório.bin", b64(ALL_BYTES), target)
    assert got.get("value") == target, got
    with open(target, "rb") as f:
        assert f.read() == ALL_BYTES
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640

    empty = os.path.join(desktop.home, "vazio.txt")
    assert saver.save("vazio.txt", "", empty).get("value") == empty
    assert os.path.getsize(empty) == 0


@pytest.mark.x11  # the replace question is answered with the keyboard
def test_replacing_an_existing_file_asks_first_then_replaces_it_whole(desktop, web):
    target = os.path.join(desktop.home, "notas.txt")
    old = "um conteúdo antigo bem mais comprido do que o novo\n" * 100
    with open(target, "w") as f:
        f.write(old)
    os.chmod(target, 0o600)
    saver = Saver(desktop, web)
    key = saver.start("notas.txt", b64(b"novo"))
    # The dialog opens in the home folder, where the proposed name already exists: accepting
    # it brings up a question first, and saying no there leaves the file as it was.
    chooser = saver.dialog()
    chooser.key("Return")
    saver.dialog().key("Escape")
    chooser.key("Return")
    with open(target) as f:
        assert f.read() == old
    saver.dialog().key("Return")
    assert saver.result(key).get("value") == target
    with open(target, "rb") as f:
        assert f.read() == b"novo"
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o600


def test_a_proposed_name_with_a_leading_dot_loses_it(desktop, web):
    startup = os.path.join(desktop.home, ".bashrc")
    with open(startup, "wb") as f:
        f.write(b"original")
    saver = Saver(desktop, web)
    key = saver.start(".bashrc", b64(b"replacement"))
    saver.dialog().key("Return")
    assert saver.result(key).get("value") == os.path.join(desktop.home, "bashrc")
    with open(startup, "rb") as f:
        assert f.read() == b"original"


def test_cancel_answers_null_and_leaves_the_file_alone(desktop, web):
    target = os.path.join(desktop.home, "existente.txt")
    with open(target, "wb") as f:
        f.write(b"original")
    before = os.stat(target)
    saver = Saver(desktop, web)
    key = saver.start("existente.txt", b64(b"replacement"))
    saver.cancel(saver.dialog())
    assert saver.result(key).get("value", "missing") is None
    with open(target, "rb") as f:
        assert f.read() == b"original"
    assert os.stat(target).st_mtime_ns == before.st_mtime_ns
    wait_until(lambda: saver.app.windows() == [saver.main], 10,
               message=lambda: f"windows left: {saver.app.windows()!r}")


def test_closing_the_dialog_window_counts_as_cancelling(desktop, web):
    saver = Saver(desktop, web)
    key = saver.start("fechado.txt", b64(b"x"))
    saver.dialog().close()
    assert saver.result(key).get("value", "missing") is None
    assert not os.path.exists(os.path.join(desktop.home, "fechado.txt"))
    # The page goes on working, and a new dialog can be opened.
    target = os.path.join(desktop.home, "depois.txt")
    assert saver.save("depois.txt", b64(b"y"), target).get("value") == target


def test_a_folder_without_write_permission_reports_the_system_error(desktop, web):
    if not shutil.which("setpriv"):
        pytest.skip("setpriv is not installed")
    binary = os.environ.get("CORVANE_BINARY")
    if not binary:
        pytest.skip("CORVANE_BINARY is not set")
    locked = os.path.join(desktop.home, "somente-leitura")
    os.makedirs(locked)
    os.chmod(locked, 0o555)
    # The program runs without the power to override file permissions, as a user's would.
    saver = Saver(desktop, web, lambda: desktop.launch(
        "--bounding-set=-dac_override,-dac_read_search", "--", binary, binary="setpriv"))
    got = saver.save("x.txt", b64(b"data"), os.path.join(locked, "x.txt"))
    assert got.get("error") == "Permission denied (os error 13)", got
    assert os.listdir(locked) == []


def test_the_proposed_name_cannot_point_into_another_folder(desktop, web):
    saver = Saver(desktop, web)
    key = saver.start("../../etc/relatório.txt", b64(b"x"))
    # Accept the proposal as it stands: it lands in the dialog's folder under a plain name.
    saver.accept(saver.dialog())
    got = saver.result(key)
    assert os.path.dirname(got["value"]) == desktop.home
    assert os.path.basename(got["value"]) == "_.._etc_relatório.txt"
    with open(got["value"], "rb") as f:
        assert f.read() == b"x"


def test_two_dialogs_at_once_answer_their_own_calls(desktop, web):
    saver = Saver(desktop, web)
    first = saver.start("primeiro.txt", b64(b"first"))
    first_dialog = saver.dialog()
    second = saver.start("segundo.txt", b64(b"second"))
    second_dialog = saver.dialog()
    path_b = os.path.join(desktop.home, "b.txt")
    path_a = os.path.join(desktop.home, "a.txt")
    saver.answer(second_dialog, path_b)
    assert saver.result(second)["value"] == path_b
    saver.answer(first_dialog, path_a)
    assert saver.result(first)["value"] == path_a
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        assert (a.read(), b.read()) == (b"first", b"second")


@pytest.mark.parametrize("data, message", [
    ("undefined", "Invalid input length: 9"),
    ("YWJ-", "Invalid symbol 45, offset 3."),
    ("YW_j", "Invalid symbol 95, offset 2."),
    ("YWJj YWJj", "Invalid symbol 32, offset 4."),
    ("YWJjZA==\n", "Invalid symbol 10, offset 8."),
    ("=YWJ", "Invalid symbol 61, offset 0."),
    ("Zg==Zg==", "Invalid symbol 61, offset 2."),
    ("Zm9vY", "Invalid input length: 5"),
    ("YQ", "Invalid padding"),
    ("YQ=", "Invalid padding"),
    ("Zm8", "Invalid padding"),
    ("YR==", "Invalid last symbol 82, offset 1."),
    ("Zm9=", "Invalid last symbol 57, offset 2."),
])
def test_undecodable_data_is_refused_before_any_dialog(desktop, web, data, message):
    page = Page(web)
    web.page("/", page.html())
    app = desktop.launch()
    assert page.rejection(f"window.corvane.saveFile('a.txt', {js(data)})") == message
    assert len(app.windows()) == 1
