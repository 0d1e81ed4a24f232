#!/usr/bin/python3
"""Soak run: one process of the program through many update runs, sign-in hand-overs, bridge
calls and reloads, with the memory, threads and open files of its process tree before and
after.

Under one Xvfb and one private session bus (with the notification and file-manager
stand-ins) it starts a build of the program whose manifest address is a local HTTPS release
server that always offers a newer release with a small signed package, on a page that runs
what the script asks for, and does, in this order:

  update runs   `window.corvane.updates.check()`, one after the other; each run checks,
                downloads, verifies and stores the package ("downloaded")
  quiet calls   each of the commands that answer nothing (open_external, attention, notify,
                reveal_path), through the page's command channel so every answer is seen
  hand-overs    the program started again with corvane://login?code=N; the running instance
                redeems the code at a local API and loads the signed-in page it names
  reloads       Ctrl+R, the menu's "Recarregar"

The first 100 of each kind (100 quiet calls of each command, 10 reloads) warm the process
up; then the tree is measured, the rest runs, and the tree is measured again. Growth is
counted from that second measurement (goal: at most 2 MiB of RSS and of PSS; threads and
open descriptors equal). Every call must answer and the program must stay up and end with
status 0 when its window is closed.

    bench/soak/run.py [--build-dir build] [--scale 1.0] [--json FILE]

--scale multiplies every count (0.1 for a quick try). Other work on the machine moves the
figures, memory less than times.
"""

import argparse
import importlib.util
import json
import os
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

sys.path.insert(0, str(REPO / "bench"))

from corvane_e2e import Desktop, WebServer, html, procs, wait_until  # noqa: E402
from local_release import LocalRelease  # noqa: E402

# The start-up runner's reader of a process's mappings (its file is named like this one).
_spec = importlib.util.spec_from_file_location("startup_run", REPO / "bench" / "startup" / "run.py")
startup_run = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(startup_run)

QUIET = ("open_external", "attention", "notify", "reveal_path")
COUNTS = {"updates": 1000, "quiet": 10000, "handovers": 1000, "reloads": 200}
WARM = {"updates": 100, "quiet": 100, "handovers": 100, "reloads": 10}
REDEEM = "/api/desktop/redeem"
# The processes of the tree that live as long as the program; the URL handler that
# open_external starts comes and goes.
LASTING = ("corvane-desktop", "WebKitWebProces", "WebKitNetworkP")

# The page asks the server what to do next (a JSON job, or nothing) and reports the outcome.
PAGE = html("<p>soak</p>", """
  const ipc = window.__corvaneIpc;
  const bridge = window.corvane;
  const jobs = {
    async updates(job) {
      let answered = 0, downloaded = 0;
      for (let i = 0; i < job.count; ++i) {
        const r = await bridge.updates.check();
        ++answered;
        if (r.status === 'downloaded') ++downloaded;
      }
      return {answered, downloaded};
    },
    async quiet(job) {
      // A few calls in flight at a time, as a busy page makes them.
      let answered = 0, failed = 0, next = 0;
      const worker = async () => {
        while (next < job.count) {
          const i = next++;
          try {
            const r = await ipc.invoke(job.command, job.args(i));
            if (r === null) ++answered; else ++failed;
          } catch (e) {
            ++failed;
          }
        }
      };
      await Promise.all(Array.from({length: 8}, worker));
      return {answered, failed};
    },
  };
  const args = {
    open_external: i => ({url: 'https://example.invalid/soak/' + i}),
    attention: () => ({}),
    notify: i => ({title: 'Corvane', body: 'soak ' + i}),
    reveal_path: () => ({path: REVEAL}),
  };
  window.addEventListener('load', () => report({event: 'load', href: location.href}));
  const poll = () => fetch('/next').then(r => r.json()).then(async job => {
    if (job && job.kind) {
      if (job.command) job.args = args[job.command];
      const outcome = await jobs[job.kind](job);
      report(Object.assign({event: 'done', id: job.id}, outcome));
    }
  }).catch(() => {}).finally(() => setTimeout(poll, 50));
  poll();
""")


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def measure(app):
    """RSS, PSS, threads and open descriptors of the program's lasting processes."""
    out = {"rss_kib": 0, "pss_kib": 0, "threads": 0, "fds": 0, "processes": {}}
    for pid in app.tree():
        name = procs.command_name(pid) or ""
        if not name.startswith(LASTING):
            continue
        try:
            one = {"rss_kib": status_kib(pid, "VmRSS"), "pss_kib": procs.pss_kib(pid),
                   "threads": status_kib(pid, "Threads"),
                   "fds": len(os.listdir(f"/proc/{pid}/fd"))}
        except OSError:
            continue
        if name.startswith("corvane"):
            one["mappings"] = startup_run.smaps_breakdown(pid, "Rss")
        out["processes"][f"{name}[{pid}]"] = one
        for key in ("rss_kib", "pss_kib", "threads", "fds"):
            out[key] += one[key]
    return out


def settle(app, seconds=15):
    """Gives the engine a moment to collect garbage and drop caches, and idle blocking-work
    threads (which leave after 10 s without work) time to end, before a measurement."""
    time.sleep(seconds)
    return measure(app)


class Soak:
    def __init__(self, desktop, site, api, program, env, commands):
        self.commands = commands
        self.desktop, self.site, self.api = desktop, site, api
        self.program, self.env = program, env
        self.jobs = []
        self.job_id = 0
        self.loads = 0
        self.handed_over = 0
        site.route("/next", lambda request: self.jobs.pop(0) if self.jobs else {})

    def job(self, kind, count, timeout, **extra):
        self.job_id += 1
        job_id = self.job_id
        self.jobs.append(dict(extra, kind=kind, count=count, id=job_id))
        return self.app_report(lambda r: r.get("event") == "done" and r.get("id") == job_id,
                               timeout)

    def app_report(self, predicate, timeout):
        def found():
            if not self.app.running:
                raise RuntimeError(f"the program ended with {self.app.returncode}: "
                                   f"{self.app.stderr[-3000:]}")
            return next((r for r in self.site.reports if predicate(r)), None)
        return wait_until(found, timeout, raise_on=(RuntimeError,))

    def loaded(self, before, timeout=60):
        """The first page load reported after the first `before` reports."""
        def found():
            if not self.app.running:
                raise RuntimeError(f"the program ended with {self.app.returncode}")
            return next((r for r in self.site.reports[before:] if r.get("event") == "load"), None)
        return wait_until(found, timeout, raise_on=(RuntimeError,))

    def updates(self, count):
        done = self.job("updates", count, 60 + count)
        if (done["answered"], done["downloaded"]) != (count, count):
            raise RuntimeError(f"update runs: {done}")

    def quiet(self, count):
        for command in self.commands:
            done = self.job("quiet", count, 60 + count / 10, command=command)
            if (done["answered"], done["failed"]) != (count, 0):
                raise RuntimeError(f"{command}: {done}")

    def handovers(self, count):
        for _ in range(count):
            self.handed_over += 1
            code = f"soak-{self.handed_over}"
            before = len(self.site.reports)
            second = self.desktop.launch(f"corvane://login?code={code}", binary=self.program,
                                         env=self.env, name=f"second-{self.handed_over}")
            if second.wait(30) != 0:
                raise RuntimeError(f"second launch ended with {second.returncode}: "
                                   f"{second.stderr}")
            self.api.wait_request(lambda r: r.path == REDEEM and r.param("code") == code, 30)
            self.loaded(before)
            self.desktop.apps.remove(second)

    def reloads(self, count):
        window = self.app.window()
        for _ in range(count):
            before = len(self.site.reports)
            window.key("ctrl+r")
            self.loaded(before)

    def kind(self, name, count):
        started = time.monotonic()
        getattr(self, name)(count)
        return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.environ.get("CORVANE_BUILD_DIR", REPO / "build"))
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--json", help="write the measurements to this file")
    parser.add_argument("--commands", default=",".join(QUIET),
                        help="the quiet commands to call (comma-separated; default all four)")
    parser.add_argument("--kinds", default=",".join(COUNTS),
                        help="the kinds of work to run (comma-separated; default all, in order)")
    parser.add_argument("--wrap", default="",
                        help="a command that executes the program (for example 'env MALLOC_ARENA_MAX=1')")
    args = parser.parse_args()
    commands = tuple(args.commands.split(","))
    kinds = tuple(k for k in COUNTS if k in args.kinds.split(","))
    build_dir = Path(args.build_dir).resolve()
    counts = {k: max(1, round(v * args.scale)) for k, v in COUNTS.items()}
    warm = {k: min(counts[k], max(1, round(v * min(1.0, args.scale * 10)))) for k, v in WARM.items()}

    # Always a newer release, so that every run also downloads and verifies its package.
    with tempfile.TemporaryDirectory(prefix="corvane-soak-") as work, \
            LocalRelease(build_dir, work, "9.0.0",
                         lambda path: path.write_bytes(os.urandom(64 * 1024))) as release:
        results = soak(Path(work), str(release.program), release.ca_file, counts, warm, commands,
                       kinds, args.wrap.split())
    report(results, args.json)
    return 0 if results["goal_met"] else 1


def soak(work, program, ca_file, counts, warm, commands, kinds, wrap):
    desktop = Desktop(str(work / "desktop")).start()
    try:
        notifications = desktop.notifications()
        file_manager = desktop.file_manager()
        with WebServer(5173) as site, WebServer() as api:
            revealed = Path(desktop.home) / "relatorio.pdf"
            revealed.write_bytes(b"%PDF-1.4\n")
            page = PAGE.replace("REVEAL", json.dumps(str(revealed)))
            site.page("/", page)
            site.page("/signed-in", page)
            api.route(REDEEM, lambda request: {
                "url": site.url_for("/signed-in") + "?code=" + (request.param("code") or "")})
            appimage = work / "Corvane.AppImage"
            appimage.write_text("#!/bin/sh\n")
            env = {"CORVANE_API_URL": api.url, "SSL_CERT_FILE": ca_file,
                   "APPIMAGE": str(appimage)}
            soak = Soak(desktop, site, api, program, env, commands)
            if wrap:
                app = desktop.launch(*wrap[1:], program, binary=wrap[0], env=env,
                                     timeout=24 * 3600, name="soak")
            else:
                app = desktop.launch(binary=program, env=env, timeout=24 * 3600, name="soak")
            soak.app = app
            app.window("Corvane")
            site.wait_report({"event": "load"}, timeout=60)
            start = settle(app)
            seconds = {}
            for kind in kinds:
                seconds[kind] = soak.kind(kind, warm[kind])
            warmed = settle(app)
            # Measured after each kind too, to tell which one a growth comes from.
            after = {}
            for kind in kinds:
                seconds[kind] += soak.kind(kind, counts[kind] - warm[kind])
                after[kind] = settle(app)
            end = after[kinds[-1]]
            # Still answering after everything.
            final = soak.job("updates", 1, 60)
            app.close()
            status = app.wait(120)
            delivered = {"open_external": len([u for u in desktop.opener.urls if "/soak/" in u]),
                         "notify": len(notifications.calls("Notify")),
                         "reveal_path": len(file_manager.calls("ShowItems"))}
    finally:
        desktop.close()
    growth = {k: end[k] - warmed[k] for k in ("rss_kib", "pss_kib", "threads", "fds")}
    expected = counts["quiet"]
    goal = (all(n == expected for k, n in delivered.items() if k in commands and "quiet" in kinds)
            and growth["rss_kib"] <= 2048 and growth["pss_kib"] <= 2048 and growth["threads"] <= 0
            and growth["fds"] <= 0 and status == 0 and final["answered"] == 1)
    return {"counts": counts, "commands": commands, "warm-up": warm, "seconds": seconds, "start": start,
            "after warm-up": warmed, "after": after, "end": end, "growth": growth, "exit status": status,
            "delivered": delivered, "goal_met": goal}


def report(results, json_path):
    print("counts: " + ", ".join(f"{k} {v}" for k, v in results["counts"].items())
          + f" (quiet: each of {', '.join(results['commands'])})")
    print("seconds: " + ", ".join(f"{k} {v:.0f}" for k, v in results["seconds"].items()))
    for name in ("start", "after warm-up", "end"):
        m = results[name]
        print(f"{name:14s} RSS {m['rss_kib'] / 1024:7.1f} MiB  PSS {m['pss_kib'] / 1024:7.1f} MiB"
              f"  threads {m['threads']:3d}  fds {m['fds']:3d}")
        for proc, one in m["processes"].items():
            print(f"    {proc:28s} RSS {one['rss_kib'] / 1024:7.1f} MiB  PSS "
                  f"{one['pss_kib'] / 1024:7.1f} MiB  threads {one['threads']:3d}  "
                  f"fds {one['fds']:3d}")
    previous = results["after warm-up"]
    for kind, m in results["after"].items():
        main = lambda r: next(v for k, v in r["processes"].items() if k.startswith("corvane"))
        print(f"after the {kind:10s} tree RSS {(m['rss_kib'] - previous['rss_kib']) / 1024:+6.1f} "
              f"MiB, program RSS {(main(m)['rss_kib'] - main(previous)['rss_kib']) / 1024:+6.1f} MiB"
              f", threads {m['threads'] - previous['threads']:+d}, fds {m['fds'] - previous['fds']:+d}")
        # Where the program's own growth is, by mapping ([heap] is the allocator's main arena;
        # [anonymous] holds its other arenas and the engine's own allocator).
        now, then = main(m).get("mappings", {}), main(previous).get("mappings", {})
        moved = sorted(((now.get(k, 0) - then.get(k, 0), k) for k in set(now) | set(then)),
                       key=lambda d: -abs(d[0]))[:3]
        if moved:
            print("    program RSS by mapping: " + ", ".join(
                f"{k} {d / 1024:+.1f} MiB" for d, k in moved if d))
        previous = m
    g = results["growth"]
    print(f"growth after warm-up: RSS {g['rss_kib'] / 1024:+.1f} MiB, PSS "
          f"{g['pss_kib'] / 1024:+.1f} MiB, threads {g['threads']:+d}, fds {g['fds']:+d}")
    print(f"exit status {results['exit status']}; delivered to the desktop: "
          + ", ".join(f"{k} {v}" for k, v in results["delivered"].items()))
    print("goal (growth <= 2 MiB, threads and fds equal, every call answered, clean exit): "
          + ("met" if results["goal_met"] else "NOT met"))
    if json_path:
        with open(json_path, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    sys.exit(main())
