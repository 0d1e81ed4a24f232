#!/usr/bin/python3
"""AppImage benchmark: its size, and how much later its page loads than the bare program's.

Builds the `appimage` target of the build folder, unpacks it once, and under one Xvfb and
one private session bus starts, interleaved, N times each (default 7):

  bare       the program binary of the unpacked AppDir, started directly (same binary and
             bundled libraries as inside the AppImage, so only the runtime differs)
  extract    the AppImage with APPIMAGE_EXTRACT_AND_RUN=1: unpack to a private folder, run
  mounted    the AppImage mounted through FUSE (only where FUSE mounts work)

For each start it measures exec -> the page's `load` event (the page posts the event's
absolute time; the launcher knows when it called exec). Each start has a fresh HOME.
It prints the sizes, the medians and the ratios against `bare`.

Example: bench/appimage/run.py --build-dir build --runs 7
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from corvane_e2e import Desktop, WebServer  # noqa: E402
from corvane_e2e.wait import WaitTimeout, wait_until  # noqa: E402

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><h1>Corvane</h1><script>
window.addEventListener('load', function () {
  fetch('/__report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, keepalive: true,
    body: JSON.stringify({event: 'load', timeOrigin: performance.timeOrigin, now: performance.now()})});
});
</script></body></html>"""

GOAL_SIZE = 5 * 1024 * 1024
GOAL_RATIO = 1.2


def build_appimage(build_dir):
    result = subprocess.run(["cmake", "--build", build_dir, "--target", "appimage"],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"building the AppImage failed:\n{result.stdout[-3000:]}{result.stderr[-3000:]}")
    made = sorted((os.path.join(build_dir, n) for n in os.listdir(build_dir)
                   if n.startswith("Corvane-") and n.endswith("-x86_64.AppImage")), key=os.path.getmtime)
    if not made:
        sys.exit("the appimage target made no AppImage")
    return made[-1]


def fuse_mounts_work(appimage, tmp):
    """Mounts the AppImage once and reports whether that worked."""
    proc = subprocess.Popen([appimage, "--appimage-mount"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline().strip()
    ok = bool(line) and os.path.exists(os.path.join(line, "AppRun"))
    proc.send_signal(signal.SIGTERM)
    proc.wait(20)
    return ok


def fresh_env(desktop, run_dir):
    home = os.path.join(run_dir, "home")
    env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
           "XDG_CONFIG_HOME": os.path.join(home, ".config"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"),
           "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
           "TMPDIR": os.path.join(run_dir, "tmp")}
    for path in env.values():
        os.makedirs(path, exist_ok=True)
    shutil.copy(os.path.join(desktop.config_home, "mimeapps.list"), env["XDG_CONFIG_HOME"])
    shutil.copytree(os.path.join(desktop.data_home, "applications"),
                    os.path.join(env["XDG_DATA_HOME"], "applications"), dirs_exist_ok=True)
    return env


def measure_once(desktop, server, name, argv, extra, index):
    run_dir = os.path.join(desktop.tmp, "runs", f"{name}-{index}")
    os.makedirs(run_dir)
    env = fresh_env(desktop, run_dir)
    env.update(extra)
    server.clear()
    app = desktop.launch(*argv[1:], binary=argv[0], url=server.url_for("/").rstrip("/"), env=env,
                         name=f"{name}-{index}", timeout=120)
    try:
        report = server.wait_report({"event": "load"}, timeout=60)
    except WaitTimeout:
        app.terminate()
        raise RuntimeError(f"{name} run {index}: no load event; stderr: {app.stderr[-1500:]}")
    load_time = (report["timeOrigin"] + report["now"]) / 1000.0
    if not app.exec_time < load_time <= report["_received"] + 0.005:
        load_time = report["_received"]
    # SIGTERM reaches the program through the runtime, which then cleans up.
    app.terminate(timeout=20)
    leftovers = [n for n in os.listdir(env["TMPDIR"]) if n.startswith(".corvane-appimage-")]
    if leftovers:
        raise RuntimeError(f"{name} run {index} left {leftovers} behind")
    shutil.rmtree(run_dir, ignore_errors=True)
    return (load_time - app.exec_time) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--appimage", help="an AppImage to measure instead of building one")
    args = parser.parse_args()

    appimage = os.path.abspath(args.appimage or build_appimage(args.build_dir))
    runtime = os.path.join(args.build_dir, "packaging", "runtime-x86_64")
    tmp = tempfile.mkdtemp(prefix="corvane-appimage-bench-")
    try:
        subprocess.run([appimage, "--appimage-extract"], cwd=tmp, check=True)
        appdir = os.path.join(tmp, "squashfs-root")
        size = os.path.getsize(appimage)
        offset = int(subprocess.run([appimage, "--appimage-offset"], capture_output=True, text=True,
                                    check=True).stdout)
        unpacked = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(appdir)
                       for f in files if not os.path.islink(os.path.join(d, f)))
        print(f"AppImage {os.path.basename(appimage)}: {size} bytes ({size / 1048576:.2f} MiB; "
              f"goal <= {GOAL_SIZE / 1048576:.0f} MiB: {'met' if size <= GOAL_SIZE else 'MISSED'})")
        print(f"  runtime {offset} bytes, SquashFS image {size - offset} bytes, "
              f"AppDir unpacked {unpacked / 1048576:.1f} MiB"
              + (f"" if os.path.getsize(runtime) == offset or not os.path.exists(runtime) else
                 " (runtime of the build folder differs)"), flush=True)

        variants = [("bare", [os.path.join(appdir, "usr", "bin", "corvane-desktop")], {}),
                    ("extract", [appimage], {"APPIMAGE_EXTRACT_AND_RUN": "1"})]
        if fuse_mounts_work(appimage, tmp):
            variants.append(("mounted", [appimage], {"APPIMAGE_EXTRACT_AND_RUN": None}))
        else:
            print("  FUSE mounts do not work here: the mounted variant is left out")

        results = {name: [] for name, _, _ in variants}
        with Desktop(os.path.join(tmp, "desktop")) as desktop, WebServer(0) as server:
            server.page("/", PAGE)
            for name, argv, extra in variants:  # unmeasured: warms the file cache
                measure_once(desktop, server, name, argv, extra, 0)
            for index in range(1, args.runs + 1):
                for name, argv, extra in variants:
                    ms = measure_once(desktop, server, name, argv, extra, index)
                    results[name].append(ms)
                    print(f"  {name:8} run {index}: {ms:7.1f} ms", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    medians = {name: statistics.median(values) for name, values in results.items()}
    print(f"\nmedians of {args.runs} interleaved runs, exec -> load:")
    for name, value in medians.items():
        ratio = value / medians["bare"]
        verdict = "" if name == "bare" else \
            f"  {ratio:.2f}× bare (goal <= {GOAL_RATIO}×: {'met' if ratio <= GOAL_RATIO else 'MISSED'})"
        print(f"  {name:8} {value:7.1f} ms{verdict}")


if __name__ == "__main__":
    main()
