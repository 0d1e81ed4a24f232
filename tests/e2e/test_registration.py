"""The sign-in scheme registered with the desktop at every start: the desktop entry in the
user's data folder and the two desktop tools, and a link opened through that entry reaching
the running program."""

import os
import shutil
import time

import pytest

from corvane_e2e import html, wait_until

ENTRY_NAME = "corvane-desktop-handler.desktop"
REDEEM = "/api/desktop/redeem"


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
