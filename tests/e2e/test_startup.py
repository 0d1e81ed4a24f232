"""What happens between exec and the first page that the main-window tests do not see:
the rendering path chosen for the machine, and start-up that carries on when the
desktop's tools fail."""

import glob
import os

import pytest

from corvane_e2e import html

LOADED = "window.addEventListener('load', () => report({event: 'load'}))"
HAS_RENDER_NODE = bool(glob.glob("/dev/dri/renderD*"))


def web_process_environment(app):
    for pid in app.tree():
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
        except OSError:
            continue
        return {k.decode(): v.decode(errors="replace") for k, v in pairs}
    raise AssertionError(f"no web process below {app.pid}: {app.tree()}")


@pytest.mark.parametrize("user_value, expected", [
    # Without a GPU render node the DMA-BUF renderer would run on software OpenGL.
    pytest.param(None, "1", marks=pytest.mark.skipif(
        HAS_RENDER_NODE, reason="this machine has a GPU render node")),
    # A value the user set is never overridden, either way.
    ("0", "0"),
    ("1", "1"),
])
def test_rendering_path_follows_the_machine_and_the_user(desktop, web, user_value, expected):
    web.page("/", html("<p>app</p>", LOADED))
    app = desktop.launch(env={"WEBKIT_DISABLE_DMABUF_RENDERER": user_value})
    web.wait_report({"event": "load"})
    assert web_process_environment(app).get("WEBKIT_DISABLE_DMABUF_RENDERER") == expected


def test_failing_desktop_tools_do_not_stop_start_up(desktop, web):
    for tool in desktop.tools.values():
        tool.fail_with(1)
    web.page("/", html("<p>app</p>", LOADED))
    app = desktop.launch()
    app.window(title="Corvane")
    web.wait_report({"event": "load"})
    # The registration was tried, failed, and the program runs on.
    desktop.tools["xdg-mime"].wait_call()
    assert app.running
    entries = os.listdir(os.path.join(desktop.data_home, "applications"))
    assert any(name != "e2e-url-recorder.desktop" for name in entries), entries


def mapped_files(app):
    names = set()
    for pid in app.tree():
        try:
            with open(f"/proc/{pid}/maps") as f:
                names.update(os.path.basename(line.split()[-1]) for line in f if "/" in line)
        except OSError:
            continue
    return names


def test_what_only_updates_need_is_not_loaded_at_start(desktop, web):
    web.page("/", html("<p>app</p>", LOADED))
    app = desktop.launch()
    web.wait_report({"event": "load"})
    loaded = mapped_files(app)
    assert any(name.startswith("libwebkit2gtk-4.1.so") for name in loaded), loaded
    assert not [n for n in loaded if n.startswith("libsodium.so")]


def test_a_broken_library_that_updates_need_fails_the_start(desktop, web):
    """As if the core were linked to it: the start fails at once with the loader's words."""
    library = "libsodium.so.23"
    path = next((p for p in (f"/lib/x86_64-linux-gnu/{library}", f"/usr/lib/{library}")
                 if os.path.exists(p)), None)
    if path is None:
        pytest.skip(f"{library} is not where this test can hide it")
    binary = os.path.abspath(os.environ["CORVANE_BINARY"])
    # In a mount namespace of its own, the library's file is an empty one. Without a display
    # or a bus the failure is only written (the dialog is the start-failure tests' business).
    app = desktop.launch("-m", "sh", "-c", f'mount --bind /dev/null {path} && exec "{binary}"',
                         binary="/usr/bin/unshare",
                         env={"DISPLAY": None, "WAYLAND_DISPLAY": None,
                              "DBUS_SESSION_BUS_ADDRESS": None})
    assert app.wait(30) == 101
    assert app.stderr.strip().splitlines()[-1] == (
        f"falha ao iniciar o Corvane: {path}: file too short")
    assert not web.requests
