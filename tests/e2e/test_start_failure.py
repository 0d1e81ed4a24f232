"""A start that fails before any window (the core library cannot load: a library missing on
this system) is shown where a user who started Corvane from the desktop looks: in a dialog, or
in a desktop notification when GTK itself cannot load. Standard error and the exit status 101
stay as they were for a terminal."""

import os
import shutil
import subprocess

import pytest

MISSING = "libcorvane-missing.so.1"
TEXT = (f"falha ao iniciar o Corvane: {MISSING}: cannot open shared object file: "
        "No such file or directory")
APP_ID = "br.com.corvane.desktop"


@pytest.fixture
def unloadable_core(desktop):
    """A folder holding the program's core as built, made to need a library that no system has.
    The launcher looks for its core on LD_LIBRARY_PATH first."""
    binary = os.environ.get("CORVANE_BINARY")
    if not binary:
        pytest.skip("CORVANE_BINARY is not set")
    folder = os.path.join(desktop.tmp, "lib")
    os.makedirs(folder)
    core = os.path.join(folder, "libcorvane-desktop-core.so")
    shutil.copy(os.path.join(os.path.dirname(binary), "libcorvane-desktop-core.so"), core)
    subprocess.run(["patchelf", "--add-needed", MISSING, core], check=True)
    return folder


def test_a_core_that_cannot_load_is_explained_in_a_dialog(desktop, unloadable_core):
    desktop.enable_accessibility()
    app = desktop.launch(env={"LD_LIBRARY_PATH": unloadable_core})
    # Under Wayland the title is drawn in the dialog, as one of its texts.
    window = app.window(title="Corvane" if desktop.backend == "x11" else None)
    assert desktop.wait_text(app, "falha ao iniciar") == TEXT
    if desktop.backend == "x11":
        # Tied to the program's desktop entry, as its main window would be.
        assert window.wm_class[0] == APP_ID
    else:
        assert "Corvane" in desktop.texts(app)
    assert TEXT in app.wait_output(TEXT)
    # It waits for the user, then ends as a failed start does.
    assert app.running
    assert desktop.click_accessible(app, 0, "push button", "Close")
    assert app.wait(20) == 101


def test_without_gtk_the_failure_is_a_desktop_notification(desktop, unloadable_core):
    # A GTK that cannot load either: the dialog is not to be had.
    open(os.path.join(unloadable_core, "libgtk-3.so.0"), "wb").close()
    notifications = desktop.notifications()
    app = desktop.launch(env={"LD_LIBRARY_PATH": unloadable_core})
    call = notifications.wait_call("Notify", lambda args: args[4] == TEXT)
    app_name, replaces, _icon, summary, _body, actions, hints, _timeout = call["args"]
    assert (app_name, replaces, summary, actions) == ("Corvane", 0, "Corvane", [])
    # Critical, so that it stays until dismissed, and tied to the program's desktop entry.
    assert hints == {"desktop-entry": APP_ID, "urgency": 2}
    assert app.wait(20) == 101
    assert TEXT in app.stderr


def test_with_neither_display_nor_bus_the_start_ends_at_once(desktop, unloadable_core):
    app = desktop.launch(env={"LD_LIBRARY_PATH": unloadable_core, "DISPLAY": None,
                              "WAYLAND_DISPLAY": None, "DBUS_SESSION_BUS_ADDRESS": None})
    assert app.wait(20) == 101
    assert app.stderr.strip().splitlines()[-1] == TEXT
