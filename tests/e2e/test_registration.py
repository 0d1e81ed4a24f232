"""The sign-in scheme registered with the desktop at every start: the desktop entry in the
user's data folder and the two desktop tools, and a link opened through that entry reaching
the running program."""

import os
import shutil
import time

import pytest

from corvane_e2e import html, wait_until
from corvane_e2e.page_driver import Page

ENTRY_NAME = "corvane-desktop-handler.desktop"
REDEEM = "/api/desktop/redeem"
APP_ID = "br.com.corvane.desktop"
ICONS = {"32x32": "32x32.png", "128x128": "128x128.png", "256x256": "128x128@2x.png",
         "scalable": "icon.svg"}
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def entry_path(desktop):
    return os.path.join(desktop.data_home, "applications", ENTRY_NAME)


def expected_entry(launch_path):
    return ("[Desktop Entry]\nType=Application\nName=Corvane\n"
            f'Exec="{launch_path}" %u\n'
            "Terminal=false\nMimeType=x-scheme-handler/corvane\nNoDisplay=true\n")


def read_entry(desktop, timeout=20):
    path = entry_path(desktop)
    wait_until(lambda: os.path.exists(path) and open(path).read().endswith("NoDisplay=true\n"),
               timeout, message=f"{path} was not written")
    with open(path, encoding="utf-8") as f:
        return f.read()


@pytest.fixture
def site(web):
    web.page("/", html(title="start"))
    return web


def test_first_start_writes_the_entry_and_runs_the_tools(desktop, site):
    app = desktop.launch()
    app.window("Corvane")
    binary = os.path.abspath(os.environ["CORVANE_BINARY"])
    assert read_entry(desktop) == expected_entry(binary)
    applications = os.path.join(desktop.data_home, "applications")
    desktop.tools["xdg-mime"].wait_call()
    assert desktop.tools["update-desktop-database"].calls() == [[applications]]
    assert desktop.tools["xdg-mime"].calls() == [["default", ENTRY_NAME, "x-scheme-handler/corvane"]]
    result = desktop.run(["desktop-file-validate", entry_path(desktop)])
    assert result.returncode == 0, result.stdout + result.stderr
    # A program that is no AppImage was installed with its own launcher entry.
    assert not os.path.exists(launcher_path(desktop))


def launcher_path(desktop):
    return os.path.join(desktop.data_home, "applications", APP_ID + ".desktop")


def icon_path(desktop, size):
    ext = "svg" if size == "scalable" else "png"
    return os.path.join(desktop.data_home, "icons", "hicolor", size, "apps", f"{APP_ID}.{ext}")


def appdir(desktop):
    """The AppImage's folder as the runtime mounts it: the program in usr/bin, its icons in the
    hicolor theme of usr/share."""
    root = os.path.join(desktop.tmp, "AppDir")
    program = os.path.join(root, "usr", "bin", "corvane-desktop")
    if not os.path.exists(program):
        os.makedirs(os.path.dirname(program))
        try:
            os.link(os.environ["CORVANE_BINARY"], program)
        except OSError:
            shutil.copy2(os.environ["CORVANE_BINARY"], program)
        for size, name in ICONS.items():
            dest = os.path.dirname(icon_path(desktop, size)).replace(
                desktop.data_home, os.path.join(root, "usr", "share"))
            os.makedirs(dest)
            ext = "svg" if size == "scalable" else "png"
            shutil.copy(os.path.join(REPO, "icons", name), os.path.join(dest, f"{APP_ID}.{ext}"))
    return root, program


DESKTOP_SEES = f"""
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio
try:
    i = Gio.DesktopAppInfo.new('{APP_ID}.desktop')
except TypeError:  # no such entry, or its TryExec is gone
    i = None
print('None' if i is None else '\\n'.join([str(i.should_show()), i.get_icon().to_string(),
                                           i.get_startup_wm_class(), i.get_name()]))
"""


def desktop_sees(desktop):
    """What GIO, which app grids and docks use, makes of the launcher entry."""
    result = desktop.run(["/usr/bin/python3", "-c", DESKTOP_SEES])
    assert result.returncode == 0, result.stderr
    return result.stdout.split("\n")[:-1]


def run_appimage(desktop, appimage, env=None):
    root, program = appdir(desktop)
    app = desktop.launch(binary=program, env={"APPIMAGE": appimage, "APPDIR": root, **(env or {})})
    app.window("Corvane")
    desktop.tools["xdg-mime"].wait_call()
    return app


def test_an_appimage_run_puts_the_program_in_the_app_grid_and_keeps_it_current(desktop, site):
    first = os.path.join(desktop.tmp, "Downloads", "Corvane-0.3.1-x86_64.AppImage")
    app = run_appimage(desktop, first)
    with open(launcher_path(desktop), encoding="utf-8") as f:
        text = f.read()
    assert text == ("[Desktop Entry]\nType=Application\nName=Corvane\n"
                    "Comment=Corvane: a janela do aplicativo web Corvane na área de trabalho\n"
                    f'Exec="{first}"\nTryExec={first}\nIcon={APP_ID}\nTerminal=false\n'
                    f"StartupWMClass={APP_ID}\nCategories=Network;\n")
    result = desktop.run(["desktop-file-validate", launcher_path(desktop)])
    assert result.returncode == 0, result.stdout + result.stderr
    # The desktop's own reading of it: listed in the app grid with the theme icon, tied to the
    # windows' class, and gone from the grid once the AppImage is deleted.
    os.makedirs(os.path.dirname(first))
    with open(first, "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(first, 0o755)
    assert desktop_sees(desktop) == ["True", APP_ID, APP_ID, "Corvane"]
    os.remove(first)
    assert desktop_sees(desktop) == ["None"]
    for size, name in ICONS.items():
        with open(icon_path(desktop, size), "rb") as got, \
                open(os.path.join(REPO, "icons", name), "rb") as want:
            assert got.read() == want.read(), size
    # One run of the database tool after both entries were written, and of the icon cache's.
    applications = os.path.join(desktop.data_home, "applications")
    assert desktop.tools["update-desktop-database"].calls() == [[applications]]
    theme = os.path.join(desktop.data_home, "icons", "hicolor")
    icon_cache = desktop.tools["gtk-update-icon-cache"]
    assert icon_cache.calls() == [["--quiet", "--ignore-theme-index", "--force", theme]]
    app.close()
    assert app.wait(20) == 0

    # The person moved the AppImage: the next start points the entry at its new place.
    moved = os.path.join(desktop.tmp, "Apps", "Corvane.AppImage")
    app = run_appimage(desktop, moved)
    wait_until(lambda: f'Exec="{moved}"\n' in open(launcher_path(desktop)).read(), 20,
               message=lambda: open(launcher_path(desktop)).read())
    assert f"TryExec={moved}\n" in open(launcher_path(desktop)).read()
    # The icons were current already.
    assert len(icon_cache.calls()) == 1


def test_notifications_of_an_appimage_run_name_the_entry_and_the_theme_icon(desktop, web):
    # Never a file of the AppImage's folder, which is gone once the program ends.
    notes = desktop.notifications()
    page = Page(web)
    web.page("/", page.html())
    page.app = run_appimage(desktop, os.path.join(desktop.tmp, "Corvane.AppImage"))
    assert page.eval("window.corvane.notify('t', 'b')") is None
    call = notes.wait_call("Notify")
    assert call["args"][2] == APP_ID
    assert call["args"][6] == {"desktop-entry": APP_ID}


def test_an_installed_package_s_entry_is_left_to_the_package(desktop, site):
    system = os.path.join(desktop.tmp, "system-share")
    os.makedirs(os.path.join(system, "applications"))
    with open(os.path.join(system, "applications", APP_ID + ".desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Corvane\nExec=corvane-desktop\n")
    run_appimage(desktop, os.path.join(desktop.tmp, "Corvane.AppImage"),
                 env={"XDG_DATA_DIRS": system + ":/usr/share"})
    read_entry(desktop)
    assert not os.path.exists(launcher_path(desktop))
    assert not os.path.exists(icon_path(desktop, "32x32"))


def test_from_an_appimage_exec_names_the_appimage(desktop, site):
    appimage = os.path.join(desktop.tmp, "Apps", "Corvane-0.3.1-x86_64.AppImage")
    app = desktop.launch(env={"APPIMAGE": appimage})
    app.window("Corvane")
    assert read_entry(desktop) == expected_entry(appimage)


def test_appimage_variables_of_another_program_are_not_this_program_s(desktop, site):
    # An AppImage passes APPIMAGE and APPDIR on to whatever it starts: with APPDIR naming a
    # folder the program is not in, they are another program's, and Exec names this program.
    binary = os.path.abspath(os.environ["CORVANE_BINARY"])
    appimage = os.path.join(desktop.tmp, "Other.AppImage")
    elsewhere = os.path.join(desktop.tmp, "other-appdir")
    os.makedirs(elsewhere)
    for appdir, named in [(elsewhere, binary), (os.path.dirname(binary), appimage)]:
        app = desktop.launch(env={"APPIMAGE": appimage, "APPDIR": appdir})
        app.window("Corvane")
        wait_until(lambda: read_entry(desktop) == expected_entry(named), 20,
                   message=lambda: read_entry(desktop))
        app.close()
        assert app.wait(20) == 0


def test_without_update_desktop_database_xdg_mime_is_not_run_and_the_program_starts(desktop, site):
    tools = os.path.join(desktop.tmp, "only-xdg-mime")
    os.makedirs(tools)
    os.symlink(os.path.join(desktop.bin_dir, "xdg-mime"), os.path.join(tools, "xdg-mime"))
    app = desktop.launch(env={"PATH": tools})
    app.window("Corvane")
    read_entry(desktop)
    time.sleep(1.5)
    assert desktop.tools["xdg-mime"].calls() == []
    assert app.running


def test_an_awkward_path_round_trips_through_the_desktop(desktop, site, make_server):
    """A program folder whose name holds a space, quotes, a dollar sign and a backslash:
    the entry is valid, and the desktop's own launcher starts exactly that program with the
    link as its one argument, which then reaches the running instance."""
    api = make_server()
    api.route(REDEEM, lambda request: {"url": site.url_for("/")})
    folder = os.path.join(desktop.tmp, 'Corvane "Beta" $HOME `x` \\ dir')
    os.makedirs(folder)
    program = os.path.join(folder, "corvane-desktop")
    try:
        os.link(os.environ["CORVANE_BINARY"], program)
    except OSError:
        shutil.copy2(os.environ["CORVANE_BINARY"], program)
    desktop.window_manager()
    app = desktop.launch(binary=program, env={"CORVANE_API_URL": api.url})
    app.window("Corvane")
    text = read_entry(desktop)
    assert 'Exec="' + folder.replace("\\", "\\\\\\\\").replace('"', '\\\\"').replace("$", "\\\\$") \
        .replace("`", "\\\\`") + '/corvane-desktop" %u\n' in text
    result = desktop.run(["desktop-file-validate", entry_path(desktop)])
    assert result.returncode == 0, result.stdout + result.stderr

    launch = ("import sys, gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio; "
              "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1]); "
              "info.launch_uris([sys.argv[2]], None)")
    result = desktop.run(["/usr/bin/python3", "-c", launch, entry_path(desktop),
                          "corvane://login?code=via-desktop"])
    assert result.returncode == 0, result.stderr
    # Only a launch of that exact program with the link as its only argument hands it over.
    assert api.wait_request(REDEEM).param("code") == "via-desktop"
    assert [w.title for w in app.windows()] == ["Corvane"]
