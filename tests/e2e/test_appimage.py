"""The AppImage: its runtime on a tiny AppRun payload, and the real program packed in it.

The runtime tests build their own AppImages from a shell-script AppRun, so they show the
runtime's behaviour on its own: the environment it hands over, exit statuses and signals,
unpacking, clean-up, restarts and damaged files.
"""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from corvane_e2e.appimage import (INSTALL_PAGE, REPO, appimage_of, build_dir, desktop_entry_exec,  # noqa: E402
                                   environ_of, install_for_user, program_pid, program_window,
                                   programs_of, release_pair, release_server,  # noqa: F401 (fixture)
                                   runtime_path)
from corvane_e2e.wait import wait_until  # noqa: E402

BUILD_DIR = build_dir()
RUNTIME = runtime_path(BUILD_DIR)

needs_runtime = pytest.mark.skipif(not RUNTIME.exists(), reason=f"no AppImage runtime at {RUNTIME}")

# Reports what the runtime handed over into the file named by REPORT, then acts as
# told by its first argument: exit with a status, wait for SIGTERM, kill itself, or
# restart from the AppImage the way the program does.
APPRUN = r"""#!/bin/sh
{
  echo "APPIMAGE=$APPIMAGE"
  echo "APPDIR=$APPDIR"
  echo "OWD=$OWD"
  echo "ARGV0=$ARGV0"
  echo "PID=$$"
  echo "PWD=$(pwd)"
  if grep -q " $APPDIR " /proc/mounts; then echo "MODE=mounted"; else echo "MODE=extracted"; fi
  for a in "$@"; do echo "ARG=$a"; done
  cat "$APPDIR/usr/share/payload.txt"
} > "$REPORT.$$"
mv "$REPORT.$$" "$REPORT"
case "$1" in
  exit) exit "$2" ;;
  term) trap 'echo got-term >> "$REPORT"; exit 5' TERM; touch "$REPORT.ready"; while :; do sleep 0.05; done ;;
  die) kill -KILL $$ ;;
  exec-again) REPORT=$REPORT.2 exec "$APPIMAGE" exit 4 ;;
  spawn-again) REPORT=$REPORT.2 "$APPIMAGE" exit 0 & exit 0 ;;
esac
exit 0
"""


def _tmp_entries(tmp_root):
    return sorted(p.name for p in Path(tmp_root).iterdir() if p.name.startswith(".corvane-appimage-"))


@pytest.fixture
def env_tmp(tmp_path):
    """A private TMPDIR, so that leftover unpacked folders can be counted."""
    path = tmp_path / "tmp"
    path.mkdir()
    return path


def build_appimage(dest, apprun=APPRUN, extra=None):
    """Packs an AppDir with `apprun`, a payload file, a symlink, a read-only folder and
    a file large enough to span several SquashFS blocks."""
    appdir = dest.parent / (dest.name + ".AppDir")
    (appdir / "usr" / "share").mkdir(parents=True)
    (appdir / "AppRun").write_text(apprun)
    (appdir / "AppRun").chmod(0o755)
    (appdir / "usr" / "share" / "payload.txt").write_text("payload-ok\n")
    (appdir / "usr" / "share" / "big.bin").write_bytes(os.urandom(3 * 1024 * 1024 + 17))
    (appdir / "link").symlink_to("usr/share/payload.txt")
    (appdir / "readonly").mkdir()
    (appdir / "readonly" / "inside.txt").write_text("inside\n")
    (appdir / "readonly").chmod(0o555)
    if extra:
        extra(appdir)
    image = dest.parent / (dest.name + ".squashfs")
    subprocess.run(["mksquashfs", str(appdir), str(image), "-noappend", "-all-root", "-comp", "zstd",
                    "-quiet", "-no-progress"], check=True, stdout=subprocess.DEVNULL)
    with open(dest, "wb") as out:
        out.write(RUNTIME.read_bytes())
        out.write(image.read_bytes())
    dest.chmod(0o755)
    return appdir


@pytest.fixture
def appimage(tmp_path):
    if not RUNTIME.exists():
        pytest.skip(f"no AppImage runtime at {RUNTIME}")
    path = tmp_path / "Test-x86_64.AppImage"
    appdir = build_appimage(path)
    yield path
    (appdir / "readonly").chmod(0o755)


def run(appimage, *args, env_tmp, report, extract=True, cwd=None, timeout=30, **kw):
    env = dict(os.environ, TMPDIR=str(env_tmp), REPORT=str(report))
    env.pop("APPIMAGE", None)
    env.pop("APPDIR", None)
    if extract:
        env["APPIMAGE_EXTRACT_AND_RUN"] = "1"
    else:
        env.pop("APPIMAGE_EXTRACT_AND_RUN", None)
    return subprocess.run([str(appimage), *args], env=env, cwd=cwd or env_tmp.parent, timeout=timeout,
                          capture_output=True, text=True, **kw)


def read_report(path):
    values = {"ARG": []}
    for line in Path(path).read_text().splitlines():
        key, sep, value = line.partition("=")
        if not sep:
            values.setdefault("lines", []).append(line)
        elif key == "ARG":
            values["ARG"].append(value)
        else:
            values[key] = value
    return values


def fuse_usable(appimage, env_tmp, tmp_path):
    report = tmp_path / "probe.txt"
    result = run(appimage, "exit", "0", env_tmp=env_tmp, report=report, extract=False)
    return result.returncode == 0 and read_report(report)["MODE"] == "mounted"


@pytest.mark.parametrize("mode", ["extracted", "mounted"])
def test_apprun_gets_the_launch_environment_and_its_status_passes_on(appimage, env_tmp, tmp_path, mode):
    if mode == "mounted" and not fuse_usable(appimage, env_tmp, tmp_path):
        pytest.skip("FUSE mounts are not possible here")
    report = tmp_path / "report.txt"
    workdir = tmp_path / "work dir"
    workdir.mkdir()
    args = ["exit", "7", "two words", "", "--appimage-not-first", "corvane://login?code=a&b"]
    result = run(appimage, *args, env_tmp=env_tmp, report=report, extract=(mode == "extracted"), cwd=workdir)
    assert result.returncode == 7, result.stderr
    got = read_report(report)
    assert got["MODE"] == mode
    assert got["APPIMAGE"] == str(appimage)
    assert got["OWD"] == str(workdir) == got["PWD"]
    assert got["ARGV0"] == str(appimage)
    assert got["ARG"] == args
    assert got["lines"] == ["payload-ok"]
    assert Path(got["APPDIR"]).parent == env_tmp
    assert not Path(got["APPDIR"]).exists(), "the unpacked or mounted folder outlived the program"
    assert _tmp_entries(env_tmp) == []


def test_private_folder_is_owner_only_while_running(appimage, env_tmp, tmp_path):
    report = tmp_path / "report.txt"
    env = dict(os.environ, TMPDIR=str(env_tmp), REPORT=str(report), APPIMAGE_EXTRACT_AND_RUN="1")
    proc = subprocess.Popen([str(appimage), "term"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: Path(str(report) + ".ready").exists(), timeout=20)
        appdir = Path(read_report(report)["APPDIR"])
        assert stat.S_IMODE(appdir.stat().st_mode) == 0o700
        assert (appdir / "link").is_symlink() and os.readlink(appdir / "link") == "usr/share/payload.txt"
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(20) == 5
    finally:
        if proc.poll() is None:
            proc.kill()
    assert "got-term" in report.read_text()
    assert _tmp_entries(env_tmp) == []


@needs_runtime
def test_signals_to_the_whole_group_do_not_interrupt_the_clean_up(tmp_path, env_tmp):
    """A terminal's Ctrl-C or a supervisor's SIGTERM reaches the runtime as well as the
    program, often more than once; the folder must still be removed completely."""
    big = tmp_path / "Many.AppImage"

    def add_many_files(appdir):
        many = appdir / "usr" / "many"
        many.mkdir()
        for i in range(3000):
            (many / f"f{i}").write_text(str(i))

    appdir = build_appimage(big, extra=add_many_files)
    (appdir / "readonly").chmod(0o755)
    report = tmp_path / "report.txt"
    env = dict(os.environ, TMPDIR=str(env_tmp), REPORT=str(report), APPIMAGE_EXTRACT_AND_RUN="1")
    proc = subprocess.Popen([str(big), "term"], env=env, start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: Path(str(report) + ".ready").exists(), timeout=30)
        while proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                break
            time.sleep(0.001)
        status = proc.wait(30)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert status in (5, -signal.SIGTERM)
    assert _tmp_entries(env_tmp) == []


@needs_runtime
def test_folders_of_killed_runs_are_removed_by_a_later_launch(appimage, env_tmp, tmp_path):
    """SIGKILL leaves no chance to clean up; the next launch removes what such a run left,
    but never the folder of a run that is still going, however old."""
    env = dict(os.environ, TMPDIR=str(env_tmp), APPIMAGE_EXTRACT_AND_RUN="1")
    runs = {}
    for name in ("killed", "alive"):
        report = tmp_path / f"{name}.txt"
        runs[name] = subprocess.Popen([str(appimage), "term"], env=dict(env, REPORT=str(report)),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: Path(str(report) + ".ready").exists(), timeout=20)
        runs[name].dir = Path(read_report(report)["APPDIR"])
        runs[name].apprun = int(read_report(report)["PID"])
    try:
        runs["killed"].kill()
        runs["killed"].wait(10)
        for run_ in runs.values():
            old = time.time() - 600
            os.utime(run_.dir, (old, old))
        assert runs["killed"].dir.exists()
        result = run(appimage, "exit", "0", env_tmp=env_tmp, report=tmp_path / "third.txt")
        assert result.returncode == 0, result.stderr
        assert not runs["killed"].dir.exists()
        assert runs["alive"].dir.exists()
        assert (runs["alive"].dir / "usr" / "share" / "payload.txt").read_text() == "payload-ok\n"
    finally:
        for run_ in runs.values():
            if run_.poll() is None:
                run_.terminate()
                run_.wait(10)
        # The killed run's AppRun lost its runtime and is ended by its own id.
        try:
            os.kill(runs["killed"].apprun, signal.SIGTERM)
        except ProcessLookupError:
            pass
    wait_until(lambda: not runs["alive"].dir.exists(), timeout=20)


def test_program_killed_by_a_signal_ends_the_runtime_the_same_way(appimage, env_tmp, tmp_path):
    result = run(appimage, "die", env_tmp=env_tmp, report=tmp_path / "report.txt")
    assert result.returncode == -signal.SIGKILL
    assert _tmp_entries(env_tmp) == []


@pytest.mark.parametrize("how", ["exec-again", "spawn-again"])
def test_restart_from_appimage_while_the_old_copy_is_removed(appimage, env_tmp, tmp_path, how):
    """The program restarts by starting the file in APPIMAGE again, either in its own
    process (exec) or as a new one while it exits; each run has its own folder."""
    report = tmp_path / "report.txt"
    result = run(appimage, how, env_tmp=env_tmp, report=report)
    second = Path(str(report) + ".2")
    wait_until(second.exists, timeout=20, message="the restarted program did not run")
    first_dir, second_dir = read_report(report)["APPDIR"], read_report(second)["APPDIR"]
    assert first_dir != second_dir
    assert read_report(second)["lines"] == ["payload-ok"]
    assert read_report(second)["APPIMAGE"] == str(appimage)
    if how == "exec-again":
        assert result.returncode == 4
    wait_until(lambda: _tmp_entries(env_tmp) == [], timeout=20,
               message=lambda: f"unpacked folders left behind: {_tmp_entries(env_tmp)}")


def test_many_simultaneous_launches_do_not_collide(appimage, env_tmp, tmp_path):
    env = dict(os.environ, TMPDIR=str(env_tmp), APPIMAGE_EXTRACT_AND_RUN="1")
    procs = [subprocess.Popen([str(appimage), "exit", str(i)], env=dict(env, REPORT=str(tmp_path / f"r{i}")),
                              stderr=subprocess.PIPE) for i in range(8)]
    assert [p.wait(60) for p in procs] == list(range(8))
    assert len({read_report(tmp_path / f"r{i}")["APPDIR"] for i in range(8)}) == 8
    assert _tmp_entries(env_tmp) == []


def test_without_fuse_it_extracts_and_runs(appimage, env_tmp, tmp_path):
    """With FUSE unusable (here: /dev/fuse replaced by /dev/null in a private mount
    namespace) the runtime falls back to unpacking, silently."""
    report = tmp_path / "report.txt"
    script = 'mount --bind /dev/null /dev/fuse && exec "$0" exit 0'
    probe = subprocess.run(["unshare", "--mount", "sh", "-c", "mount --bind /dev/null /dev/fuse"],
                           capture_output=True)
    if probe.returncode != 0 or not Path("/dev/fuse").exists():
        pytest.skip("cannot hide /dev/fuse here: " + probe.stderr.decode(errors="replace"))
    env = dict(os.environ, TMPDIR=str(env_tmp), REPORT=str(report))
    env.pop("APPIMAGE_EXTRACT_AND_RUN", None)
    result = subprocess.run(["unshare", "--mount", "sh", "-c", script, str(appimage)], env=env,
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert read_report(report)["MODE"] == "extracted"
    assert _tmp_entries(env_tmp) == []


def test_runs_as_an_unprivileged_user(appimage):
    """A user's AppImage in the user's own folders, unpacked into a TMPDIR of theirs."""
    base = Path(tempfile.mkdtemp(prefix="appimage-user-", dir="/tmp"))
    try:
        base.chmod(0o755)
        home = base / "home"
        (home / "tmp").mkdir(parents=True)
        target = home / "Test.AppImage"
        shutil.copy2(appimage, target)
        for path in (home, home / "tmp", target):
            os.chown(path, 65534, 65534)
        report = home / "report.txt"
        env = {"PATH": os.environ["PATH"], "HOME": str(home), "TMPDIR": str(home / "tmp"),
               "REPORT": str(report), "APPIMAGE_EXTRACT_AND_RUN": "1"}
        result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 str(target), "exit", "3"], env=env, cwd=home, capture_output=True,
                                text=True, timeout=30)
        assert result.returncode == 3, result.stderr
        assert read_report(report)["lines"] == ["payload-ok"]
        assert _tmp_entries(home / "tmp") == []
    finally:
        shutil.rmtree(base)


def test_appimage_extract_gives_the_appdir(appimage, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    result = subprocess.run([str(appimage), "--appimage-extract"], cwd=out, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    root = out / "squashfs-root"
    source = Path(str(appimage) + ".AppDir")
    for path in source.rglob("*"):
        twin = root / path.relative_to(source)
        if path.is_symlink():
            assert os.readlink(twin) == os.readlink(path)
        elif path.is_dir():
            assert twin.is_dir()
        else:
            assert twin.read_bytes() == path.read_bytes(), twin
        assert stat.S_IMODE(twin.lstat().st_mode) == stat.S_IMODE(path.lstat().st_mode), twin
    assert sorted(p.relative_to(root) for p in root.rglob("*")) == \
        sorted(p.relative_to(source) for p in source.rglob("*"))

    again = subprocess.run([str(appimage), "--appimage-extract"], cwd=out, capture_output=True, text=True)
    assert again.returncode == 1
    assert "squashfs-root already exists" in again.stderr
    (root / "readonly").chmod(0o755)


def test_appimage_mount_serves_the_appdir_until_interrupted(appimage, env_tmp, tmp_path):
    if not fuse_usable(appimage, env_tmp, tmp_path):
        pytest.skip("FUSE mounts are not possible here")
    env = dict(os.environ, TMPDIR=str(env_tmp))
    proc = subprocess.Popen([str(appimage), "--appimage-mount"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        mountpoint = Path(proc.stdout.readline().strip())
        assert f" {mountpoint} " in Path("/proc/mounts").read_text()
        assert (mountpoint / "usr" / "share" / "payload.txt").read_text() == "payload-ok\n"
        assert (mountpoint / "usr" / "share" / "big.bin").read_bytes() == \
            Path(str(appimage) + ".AppDir", "usr", "share", "big.bin").read_bytes()
        with pytest.raises(OSError):
            (mountpoint / "new-file").write_text("read-only")
        proc.send_signal(signal.SIGINT)
        assert proc.wait(20) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
    assert f" {mountpoint} " not in Path("/proc/mounts").read_text()
    assert _tmp_entries(env_tmp) == []


def test_offset_is_the_end_of_the_runtime_and_the_file_is_marked(appimage):
    result = subprocess.run([str(appimage), "--appimage-offset"], capture_output=True, text=True, check=True)
    assert int(result.stdout) == RUNTIME.stat().st_size
    assert appimage.read_bytes()[8:11] == b"AI\x02"


@needs_runtime
def test_runtime_needs_nothing_but_glibc():
    dynamic = subprocess.run(["readelf", "-d", str(RUNTIME)], capture_output=True, text=True, check=True).stdout
    needed = sorted(line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line)
    assert needed == ["libc.so.6"]


@pytest.mark.parametrize("cut", ["no image", "half a superblock", "half the image", "last block"])
def test_truncated_appimage_fails_clearly(appimage, env_tmp, tmp_path, cut):
    data = appimage.read_bytes()
    size = RUNTIME.stat().st_size
    keep = {"no image": size, "half a superblock": size + 48, "half the image": (size + len(data)) // 2,
            "last block": len(data) - 8192}[cut]
    broken = tmp_path / "Broken.AppImage"
    broken.write_bytes(data[:keep])
    broken.chmod(0o755)
    report = tmp_path / "report.txt"
    for extract in (True, False):
        result = run(broken, "exit", "0", env_tmp=env_tmp, report=report, extract=extract)
        assert result.returncode == 1, result.stderr
        assert "is truncated" in result.stderr and "download the AppImage again" in result.stderr
        assert not report.exists(), "AppRun ran from a truncated AppImage"
    assert _tmp_entries(env_tmp) == []
    extract = subprocess.run([str(broken), "--appimage-extract"], cwd=tmp_path, capture_output=True, text=True)
    assert extract.returncode == 1 and "is truncated" in extract.stderr
    assert not (tmp_path / "squashfs-root").exists()


@needs_runtime
def test_damaged_image_fails_without_running_or_leaving_files(tmp_path, env_tmp):
    """Same length, garbage in the first compressed data block (a file that sorts first,
    so its blocks follow the superblock): the copy fails mid-way and cleans up."""
    broken = tmp_path / "Damaged.AppImage"

    def add_first_file(appdir):
        (appdir / "aaa").mkdir()
        (appdir / "aaa" / "text.txt").write_text("compressible line of text\n" * 200000)

    appdir = build_appimage(broken, extra=add_first_file)
    (appdir / "readonly").chmod(0o755)
    data = bytearray(broken.read_bytes())
    start = RUNTIME.stat().st_size + 96
    data[start:start + 4096] = os.urandom(4096)
    broken.write_bytes(bytes(data))
    report = tmp_path / "report.txt"
    result = run(broken, "exit", "0", env_tmp=env_tmp, report=report)
    assert result.returncode == 1
    assert "damaged" in result.stderr and "aaa/text.txt" in result.stderr
    assert not report.exists()
    assert _tmp_entries(env_tmp) == []


@needs_runtime
def test_unsafe_names_in_an_image_are_refused(tmp_path, env_tmp):
    """A crafted image whose directory holds the name "../pwned.x" must not write
    outside the folder it is unpacked to. The directory table is left uncompressed
    so that a plain name can be rewritten in place."""
    appdir = tmp_path / "Evil.AppDir"
    appdir.mkdir()
    (appdir / "AppRun").write_text(APPRUN)
    (appdir / "AppRun").chmod(0o755)
    (appdir / "QQQQQQQQQQ").write_text("escaped\n")
    image = tmp_path / "evil.squashfs"
    subprocess.run(["mksquashfs", str(appdir), str(image), "-noappend", "-all-root", "-noI", "-noD",
                    "-quiet", "-no-progress"], check=True, stdout=subprocess.DEVNULL)
    data = image.read_bytes()
    assert data.count(b"QQQQQQQQQQ") == 1
    evil = tmp_path / "Evil.AppImage"
    evil.write_bytes(RUNTIME.read_bytes() + data.replace(b"QQQQQQQQQQ", b"../pwned.x"))
    evil.chmod(0o755)
    out = tmp_path / "out"
    out.mkdir()
    result = subprocess.run([str(evil), "--appimage-extract"], cwd=out, capture_output=True, text=True)
    assert result.returncode == 1
    assert "unsafe file name" in result.stderr
    report = tmp_path / "report.txt"
    ran = run(evil, "exit", "0", env_tmp=env_tmp, report=report)
    assert ran.returncode == 1 and "unsafe file name" in ran.stderr
    assert not report.exists()
    assert not (out / "pwned.x").exists() and not (env_tmp / "pwned.x").exists()
    assert not (out / "squashfs-root").exists()
    assert _tmp_entries(env_tmp) == []


def test_unknown_runtime_option_is_not_passed_to_the_program(appimage, env_tmp, tmp_path):
    result = run(appimage, "--appimage-frobnicate", env_tmp=env_tmp, report=tmp_path / "report.txt")
    assert result.returncode == 1
    assert "unknown option --appimage-frobnicate" in result.stderr
    assert not (tmp_path / "report.txt").exists()


# The real program in its AppImage ------------------------------------------------------

# Hides /dev/fuse in a private mount namespace, so the runtime meets a machine without
# FUSE as in containers and CI, then starts the AppImage given as $0.
_NO_FUSE = 'mount --bind /dev/null /dev/fuse 2>/dev/null || export APPIMAGE_EXTRACT_AND_RUN=1; exec "$0" "$@"'

STATE_PAGE = """
window.corvane.updates.onChange(function (s) { report({change: s}); });
window.corvane.updates.state().then(function (s) { report({state: s}); });
"""


def _program_version(appimage):
    return appimage.name.split("-")[1]


@pytest.fixture(scope="session")
def built_appimage():
    """The AppImage of the build under test (the `appimage` target, made on demand)."""
    if not os.environ.get("CORVANE_BINARY"):
        pytest.skip("CORVANE_BINARY is not set")
    if not RUNTIME.exists():
        pytest.skip(f"no AppImage runtime at {RUNTIME} (packaging not built)")
    result = subprocess.run(["cmake", "--build", str(BUILD_DIR), "--target", "appimage"],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    made = sorted(BUILD_DIR.glob("Corvane-*-x86_64.AppImage"), key=lambda p: p.stat().st_mtime)
    assert made, "the appimage target made no AppImage"
    return made[-1]


def launch_without_fuse(desktop, appimage, *args, env=None):
    tmp = Path(desktop.tmp) / "tmp"
    tmp.mkdir(exist_ok=True)
    environment = {"TMPDIR": str(tmp), "APPIMAGE_EXTRACT_AND_RUN": None}
    environment.update(env or {})
    return desktop.launch("--mount", "sh", "-c", _NO_FUSE, str(appimage), *args, binary="/usr/bin/unshare",
                          env=environment, name=f"{appimage.name}-{len(desktop.apps) + 1}")


def test_appimage_starts_without_fuse_and_reports_its_version(desktop, web, built_appimage):
    web.page("/", html_page(STATE_PAGE))
    target = install_for_user(desktop, built_appimage)
    app = launch_without_fuse(desktop, target)
    pid = program_pid(app)
    window = program_window(desktop, app)
    assert window.title == "Corvane"
    report = web.wait_report(lambda r: "state" in r, timeout=60)
    assert report["state"]["version"] == _program_version(built_appimage)
    assert report["state"]["status"] == "idle"

    environment = environ_of(pid)
    appdir = Path(environment["APPDIR"])
    assert environment["APPIMAGE"] == str(target)
    assert Path(os.readlink(f"/proc/{pid}/exe")) == appdir / "usr" / "bin" / "corvane-desktop"
    assert str(appdir) not in Path("/proc/mounts").read_text(), "the AppImage was mounted, not unpacked"
    assert desktop_entry_exec(desktop) == f'Exec="{target}" %u'
    # The program's own launcher entry, with the icons of the AppImage's folder, outlives the run.
    app_id = "br.com.corvane.desktop"
    launcher = Path(desktop.data_home) / "applications" / f"{app_id}.desktop"
    wait_until(launcher.exists, 20, message=f"{launcher} was not written")
    assert f'Exec="{target}"\n' in launcher.read_text()
    icons = Path(desktop.data_home) / "icons" / "hicolor"
    for icon in ("32x32/apps", "128x128/apps", "256x256/apps"):
        assert (icons / icon / f"{app_id}.png").read_bytes() == \
            (appdir / "usr/share/icons/hicolor" / icon / f"{app_id}.png").read_bytes(), icon
    assert (icons / "scalable/apps" / f"{app_id}.svg").exists()

    window.close()
    assert app.wait(30) == 0
    assert not appdir.exists()
    assert (icons / "32x32/apps" / f"{app_id}.png").exists()


def test_appimage_extract_gives_a_valid_appdir(built_appimage, tmp_path):
    result = subprocess.run([str(built_appimage), "--appimage-extract"], cwd=tmp_path, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    root = tmp_path / "squashfs-root"
    assert os.access(root / "AppRun", os.X_OK)
    assert os.access(root / "usr" / "bin" / "corvane-desktop", os.X_OK)
    desktop_file = root / "br.com.corvane.desktop.desktop"
    entry = desktop_file.read_text().splitlines()
    # The running window's WM_CLASS is the application id, so docks tie it to this entry.
    assert "Name=Corvane" in entry and "StartupWMClass=br.com.corvane.desktop" in entry
    assert (root / ".DirIcon").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # The icon in every size the desktop asks for, and the same drawing as SVG.
    hicolor = root / "usr" / "share" / "icons" / "hicolor"
    icons = sorted(str(p.relative_to(hicolor)) for p in hicolor.rglob("*") if p.is_file())
    assert icons == [f"{size}/apps/br.com.corvane.desktop.{kind}" for size, kind in (
        ("128x128", "png"), ("256x256", "png"), ("32x32", "png"), ("scalable", "svg"))]
    for size in (32, 128, 256):
        png = (hicolor / f"{size}x{size}" / "apps" / "br.com.corvane.desktop.png").read_bytes()
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        assert (int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")) == (size, size)
    svg = (hicolor / "scalable" / "apps" / "br.com.corvane.desktop.svg").read_text()
    assert svg.startswith("<?xml") and "<svg" in svg
    metainfo = root / "usr" / "share" / "metainfo" / "br.com.corvane.desktop.metainfo.xml"
    if shutil.which("appstreamcli"):
        check = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo)],
                               capture_output=True, text=True)
        assert check.returncode == 0, check.stdout + check.stderr
    if shutil.which("desktop-file-validate"):
        check = subprocess.run(["desktop-file-validate", str(desktop_file)], capture_output=True, text=True)
        assert check.returncode == 0, check.stdout + check.stderr
    # Everything the launcher and the core library it loads link is the host's GTK/WebKit stack
    # or inside the AppDir.
    core = root / "usr" / "lib" / "libcorvane-desktop-core.so"
    assert core.is_file()
    # The engine's web processes load the program's extension from its folder beside the core.
    web_process = root / "usr" / "lib" / "corvane-web-process" / "libcorvane-web-process.so"
    assert [p.name for p in web_process.parent.iterdir()] == [web_process.name]
    # The core opens this itself when an update first needs it; it travels all the same.
    opened_later = [p for p in (root / "usr" / "lib").iterdir() if p.name.startswith("libsodium.so.")]
    assert len(opened_later) == 1, opened_later
    loaded = {core.resolve(), *(p.resolve() for p in opened_later)}
    for program in (root / "usr" / "bin" / "corvane-desktop", core, web_process, *opened_later):
        ldd = subprocess.run(["ldd", str(program)], capture_output=True, text=True, check=True).stdout
        assert "not found" not in ldd
        loaded |= {Path(line.split("=>")[1].split("(")[0].strip()).resolve()
                   for line in ldd.splitlines() if "=> /" in line}
    bundled = list((root / "usr" / "lib").glob("*.so*"))
    for lib in bundled:
        assert lib.resolve() in loaded, f"{lib.name} is bundled but not used"


def html_page(script):
    from corvane_e2e import html
    return html(script=script)


def test_release_manifest_made_by_the_pipeline(release_pair):
    import base64
    import json
    out = release_pair["outs"]["0.3.2"]
    manifest = json.loads((out / "latest.json").read_text())
    assert manifest["version"] == "0.3.2"
    assert manifest["notes"] == "Versão 0.3.2 de teste"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", manifest["pub_date"])
    name = "Corvane-0.3.2-x86_64.AppImage"
    signature = (out / f"{name}.sig").read_bytes()
    for key in ("linux-x86_64-appimage", "linux-x86_64"):
        entry = manifest["platforms"][key]
        assert entry["url"] == release_pair["base"] + name
        assert base64.b64decode(entry["signature"]) == signature
    check = subprocess.run(["minisign", "-V", "-p", str(release_pair["keys"] / "test.pub"), "-m", str(out / name),
                            "-x", str(out / f"{name}.sig")], capture_output=True, text=True)
    assert check.returncode == 0, check.stderr
    assert "Corvane 0.3.2" in check.stdout  # the trusted comment names the release


@pytest.mark.parametrize("args, message", [
    (["--version", "0.3"], "--version must be a semantic version"),
    (["--version", "v0.3.2"], "--version must be a semantic version"),
    (["--base-url", "http://releases.example/"], "--base-url must be an https address"),
    (["--secret-key", str(REPO / "packaging" / "README.md")], "the secret key must live outside the repository"),
    (["--secret-key", "/nonexistent/key"], "cannot read the secret key"),
])
def test_release_script_refuses_bad_input_before_building(tmp_path, args, message):
    key = tmp_path / "k.key"
    key.write_text("not used")
    base = {"--version": "0.3.2", "--secret-key": str(key), "--base-url": "https://releases.example/",
            "--out": str(tmp_path / "out")}
    base.update(dict(zip(args[::2], args[1::2])))
    argv = [str(REPO / "packaging" / "release")] + [x for kv in base.items() for x in kv]
    result = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    assert result.returncode != 0
    assert message in result.stderr
    assert not (tmp_path / "out").exists()


def test_release_signed_with_the_wrong_key_is_not_published(release_pair, tmp_path):
    """A signature that the compiled-in key would reject never reaches the release folder,
    and what an earlier run put there stays as it was."""
    out = release_pair["outs"]["0.3.2"]
    before = {p.name: p.read_bytes() for p in out.iterdir()}
    other = tmp_path / "other"
    other.mkdir()
    subprocess.run(["minisign", "-G", "-W", "-p", str(other / "o.pub"), "-s", str(other / "o.key")],
                   check=True, capture_output=True)
    result = subprocess.run(
        [str(REPO / "packaging" / "release"), "--version", "0.3.2", "--secret-key", str(other / "o.key"),
         "--public-key", str(release_pair["keys"] / "test.pub"), "--base-url", release_pair["base"],
         "--out", str(out), "--endpoint", release_pair["base"] + "latest.json",
         "--build-dir", str(BUILD_DIR / "e2e-release-build")],
        capture_output=True, text=True, timeout=1200)
    assert result.returncode == 1
    assert "the signature does not verify" in result.stderr
    assert {p.name: p.read_bytes() for p in out.iterdir()} == before


def test_release_made_by_the_pipeline_updates_a_running_appimage(desktop, web, release_pair):
    """0.3.1 runs from a folder of the user's; the release server offers 0.3.2; the update
    downloads, replaces the file in place and the program comes back as 0.3.2."""
    with release_server(release_pair, "0.3.2", Path(desktop.tmp) / "release-tls") as ca_file:
        web.page("/", html_page(INSTALL_PAGE))
        target = install_for_user(desktop, appimage_of(release_pair, "0.3.1"))
        target.chmod(0o750)
        inode_before = target.stat().st_ino
        app = launch_without_fuse(desktop, target, env={"SSL_CERT_FILE": ca_file})
        first = program_pid(app)
        assert web.wait_report(lambda r: "state" in r)["state"]["version"] == "0.3.1"

        web.wait_report(lambda r: r.get("change", {}).get("status") == "downloaded", timeout=90)
        # The restarted program is a new process running 0.3.2 from the same file.
        fresh = web.wait_report(lambda r: r.get("state", {}).get("version") == "0.3.2", timeout=90)
        assert fresh["state"]["status"] == "idle"
        assert not any("installError" in r for r in web.reports), web.reports

        assert target.read_bytes() == appimage_of(release_pair, "0.3.2").read_bytes()
        assert stat.S_IMODE(target.stat().st_mode) == 0o750
        assert target.stat().st_ino != inode_before
        second = wait_until(lambda: next((p for p in programs_of(desktop) if p != first), None), 30)
        assert environ_of(second)["APPIMAGE"] == str(target)
        assert desktop_entry_exec(desktop) == f'Exec="{target}" %u'
