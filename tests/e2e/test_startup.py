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
