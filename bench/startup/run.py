#!/usr/bin/python3
"""Start-up benchmark: how fast a window shows the app shell page, and how much it costs.

Under one Xvfb and one private session bus it starts, interleaved, each program N times
(default 7) on the same ~20 KB page served from loopback:

  corvane          the program, with CORVANE_URL at the page
  floor            bench/startup/floor.cpp: GTK 3 + WebKitGTK 4.1 with engine defaults
  floor-nodmabuf   the floor with WEBKIT_DISABLE_DMABUF_RENDERER=1
  chromium         Chromium in app mode with a fresh profile (when installed)

For each start it measures exec -> the page's `load` event (the page posts the event's
absolute time; the launcher knows when it called exec), PSS summed over the whole process
tree 3 s after `load`, and the CPU used by the tree during the 10 s after `load`, as a
percentage of one core. It prints the medians and the ratios against the floor and
Chromium. Each start gets a fresh HOME and XDG folders (and a fresh Chromium profile).

Beside the totals it breaks the start up into steps, every one seen from outside the
program: an X client (startup-xwatch) reports when the window is mapped and what colours it
shows, the server when the page request arrives, the page its own navigation and paint
timings; with --trace-runs N, N more starts of each program run under strace, which adds
exec -> main, engine libraries loaded, display connected, and when the web and network
processes are started and reach their main.

Example: bench/startup/run.py --corvane build/corvane-desktop --floor build/bench/startup-floor
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from corvane_e2e import Desktop, WebServer  # noqa: E402
from corvane_e2e import procs  # noqa: E402
from corvane_e2e.wait import WaitTimeout  # noqa: E402


def find_binary(explicit, env_name, candidates):
    if explicit:
        return os.path.abspath(explicit) if explicit != "none" else None
    if os.environ.get(env_name):
        return os.environ[env_name]
    for candidate in candidates:
        path = os.path.join(ROOT, candidate)
        if os.path.exists(path):
            return path
    return None


def environment_words(words):
    """The NAME=VALUE words of a program's options, as environment variables."""
    return dict(w.split("=", 1) for w in words if not w.startswith("-") and "=" in w)


def programs(args):
    corvane = find_binary(args.corvane, "CORVANE_BINARY",
                          ["build/corvane-desktop", "build/src/app/corvane-desktop"])
    floor = find_binary(args.floor, "CORVANE_FLOOR_BINARY",
                        ["build/bench/startup-floor", "build-e2e/bench/startup-floor"])
    chromium = args.chromium if args.chromium else shutil.which("chromium")
    if chromium == "none":
        chromium = None
    found = []
    if corvane:
        found.append(("corvane", lambda url, run: ([corvane], {"CORVANE_URL": url.rstrip("/")})))
    if floor:
        found.append(("floor", lambda url, run: ([floor, url], {})))
        found.append(("floor-nodmabuf",
                      lambda url, run: ([floor, url], {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"})))
    if chromium:
        def chromium_argv(url, run):
            argv = [chromium, f"--app={url}", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", f"--user-data-dir={os.path.join(run, 'chromium-profile')}"]
            # Chromium refuses to run as root with its sandbox; users never need this.
            if os.geteuid() == 0:
                argv.append("--no-sandbox")
            return argv, {}
        found.append(("chromium", chromium_argv))
    # The floor with one or more of its levers (floor.cpp), without the DMA-BUF renderer as the
    # program runs here; NAME=VALUE words among the options set environment variables.
    for entry in args.floor_variant or []:
        label, _, options = entry.partition("=")
        words = options.split()
        env = environment_words(words)
        flags = [w for w in words if w.startswith("-")]
        if floor:
            found.append((label, lambda url, run, o=flags, e=env: (
                [floor, *o, url], {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", **e})))
    # NAME=PATH, then optionally NAME=VALUE words for the program's environment.
    for entry in args.program or []:
        label, _, rest = entry.partition("=")
        path, *words = rest.split()
        path = os.path.abspath(path)
        env = environment_words(words)
        found.append((label, lambda url, run, path=path, env=env: (
            [path], {"CORVANE_URL": url.rstrip("/"), **env})))
    if args.only:
        wanted = set(args.only.split(","))
        found = [p for p in found if p[0] in wanted]
    return found


class XWatch:
    """The X watcher's reports: window maps and the colours each window shows."""

    def __init__(self, desktop, binary):
        self.events = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen([binary], env=desktop.env, stdout=subprocess.PIPE,
                                        text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("startup-xwatch did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            parts = line.split()
            with self.lock:
                if parts[0] == "map":
                    self.events.append(("map", parts[1], float(parts[2]),
                                        int(parts[3]), int(parts[4])))
                elif parts[0] == "paint":
                    self.events.append(("paint", parts[1], float(parts[2]), parts[3:]))

    def window(self, since, until):
        """The first big window mapped in [since, until]: (map time, [(time, colours)])."""
        with self.lock:
            events = list(self.events)
        maps = [e for e in events if e[0] == "map" and since <= e[2] <= until
                and e[3] >= 400 and e[4] >= 300]
        if not maps:
            return None, []
        window = maps[0][1]
        paints = [(e[2], e[3]) for e in events
                  if e[0] == "paint" and e[1] == window and maps[0][2] <= e[2] <= until]
        return maps[0][2], paints

    def close(self):
        self.process.kill()
        self.process.wait()


TRACE = ["strace", "-f", "-ttt", "-qq", "--seccomp-bpf",
         "-e", "trace=execve,connect,prlimit64"]
LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")


def parse_trace(path):
    """Times of the start-up steps in an strace log of a whole process tree."""
    procs = {}
    order = []
    with open(path, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            pid, t, call = int(m.group(1)), float(m.group(2)), m.group(3)
            if call.startswith("execve("):
                if call.endswith("= -1 ENOENT (No such file or directory)"):
                    continue
                if pid not in procs:
                    order.append(pid)
                procs[pid] = {"exec": procs.get(pid, {}).get("exec", t), "call": call,
                              "main": None, "display": None}
                continue
            p = procs.get(pid)
            if p is None:
                continue
            if call.startswith("prlimit64(0, RLIMIT_STACK") and p["main"] is None:
                p["main"] = t
            elif call.startswith("openat(") and p["display"] is None and re.search(
                    r'"[^"]*\.so(\.[0-9.]+)?"', call):
                p["libs"] = t
            elif call.startswith("connect(") and ".X11-unix" in call and p["display"] is None:
                p["display"] = t
    if not order:
        return {}
    main = procs[order[0]]
    steps = {"exec": main["exec"], "main": main["main"], "display connected": main["display"]}
    for pid in order[1:]:
        call = procs[pid]["call"]
        if "WebKitWebProcess" in call or "--type=zygote" in call:
            steps.setdefault("web process exec", procs[pid]["exec"])
            steps.setdefault("web process main", procs[pid]["main"])
        elif "WebKitNetworkProcess" in call or "--utility-sub-type=network" in call:
            steps.setdefault("network process exec", procs[pid]["exec"])
    return steps


STEPS = ["main", "handed over", "engine loaded", "display connected", "web view created",
         "load started", "facilities ready", "setup", "network process exec", "web process exec",
         "web process main", "window shown", "setup done", "main loop idle", "window mapped",
         "window painted",
         "page request", "response", "first paint", "load"]
MARK = re.compile(r"^corvane-mark (\S+) (\d+\.\d+)$", re.M)


def marks(stderr):
    """The steps that the program (a start-up marks build) or the floor wrote itself."""
    return {m.group(1).replace("-", " "): float(m.group(2)) for m in MARK.finditer(stderr)}


def fresh_home(desktop, run_dir):
    home = os.path.join(run_dir, "home")
    env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
           "XDG_CONFIG_HOME": os.path.join(home, ".config"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"),
           "XDG_STATE_HOME": os.path.join(home, ".local", "state")}
    for key, path in env.items():
        os.makedirs(path, exist_ok=True)
    # The URL handler stand-in keeps any link the page might open inside this desktop.
    shutil.copy(os.path.join(desktop.config_home, "mimeapps.list"), env["XDG_CONFIG_HOME"])
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    shutil.copytree(os.path.join(desktop.data_home, "applications"), apps, dirs_exist_ok=True)
    return env


def busy_cores(interval=0.25):
    """How many cores the whole machine kept busy over `interval` seconds."""
    def sample():
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
        idle = fields[3] + fields[4]  # idle and iowait
        return sum(fields[:8]) - idle
    before = sample()
    time.sleep(interval)
    return (sample() - before) / os.sysconf("SC_CLK_TCK") / interval


def wait_for_quiet(limit=0.3, timeout=10.0):
    """Waits until what the previous start left behind (processes ending, files being written)
    has died down, so that no program starts on a machine that another one still keeps busy."""
    deadline = time.monotonic() + timeout
    while busy_cores() > limit and time.monotonic() < deadline:
        pass


def begin_run(desktop, server, build, run_name, path):
    """Once the machine is quiet: the start's own folder, its command line at `path` and its
    environment (a fresh home with the program's own variables)."""
    wait_for_quiet()
    run_dir = os.path.join(desktop.tmp, "runs", run_name)
    os.makedirs(run_dir)
    argv, extra = build(server.url_for(path), run_dir)
    env = fresh_home(desktop, run_dir)
    env.update(extra)
    return run_dir, argv, env


def measure_once(desktop, server, name, build, index, args, xwatch=None, trace=False):
    run_dir, argv, env = begin_run(desktop, server, build, f"{name}-{index}", "/")
    trace_log = os.path.join(desktop.tmp, f"{name}-{index}.strace")
    if trace:
        argv = [shutil.which("strace"), *TRACE[1:], "-o", trace_log, *argv]
    server.clear()
    app = desktop.launch(*argv[1:], binary=argv[0], url=None, env=env,
                         name=f"{name}-{index}", timeout=args.timeout)
    exec_time = app.exec_time
    try:
        report = server.wait_report({"event": "load"}, timeout=60)
    except WaitTimeout:
        app.terminate()
        raise RuntimeError(f"{name} run {index}: no load event; stderr: {app.stderr[-1500:]}")
    arrival = report["_received"]
    load_time = (report["timeOrigin"] + report["now"]) / 1000.0
    # The page clock and the launcher clock are the same wall clock; a load time after
    # the report's arrival would mean the page clock lies, so fall back to the arrival.
    if not exec_time < load_time <= arrival + 0.005:
        load_time = arrival
    steps = {}
    if trace:
        # Wait for the log of the steps before load to be complete enough to read.
        time.sleep(0.3)
        steps = parse_trace(trace_log)
        exec_time = steps.pop("exec", exec_time)
    else:
        steps = marks(app.stderr)
    requests = server.requests_to("/")
    if requests:
        steps["page request"] = requests[0].time
    origin = report["timeOrigin"] / 1000.0
    nav = report.get("navigation") or {}
    if nav.get("responseEnd"):
        steps["response"] = origin + nav["responseEnd"] / 1000.0
    paints = report.get("paints") or {}
    if "first-contentful-paint" in paints:
        steps["first paint"] = origin + paints["first-contentful-paint"] / 1000.0
    steps["load"] = load_time
    first_colour = white = None
    if xwatch:
        mapped, shown = xwatch.window(exec_time, arrival + 0.5)
        if mapped:
            steps["window mapped"] = mapped
            # What the window shows at its corners before the page paints: the first colours
            # after the map, and whether white came up in between (a blank page flash).
            before = [c[2] for t, c in shown if t < steps.get("first paint", load_time)]
            sequence = [c for i, c in enumerate(before) if i == 0 or before[i - 1] != c]
            if sequence:
                first_colour = ">".join(sequence)
                white = "#ffffff" in sequence
            # The first time the window shows a colour at all three points: at the map it
            # may still be black, when the X server has no background for it.
            painted = [t for t, c in shown if "#000000" not in c and "-" not in c]
            if painted:
                steps["window painted"] = painted[0]
    steps = {k: (v - exec_time) * 1000.0 for k, v in steps.items() if v is not None}
    # CPU spent until load is steadier than wall time on a busy machine.
    start_ticks = app.cpu_ticks()
    start = time.monotonic()
    time.sleep(max(0.0, args.pss_delay - (time.monotonic() - start)))
    pss = app.pss_kib()
    uss = app.uss_kib()
    breakdown = memory_breakdown(app) if args.memory else None
    processes = len(app.tree())
    time.sleep(max(0.0, args.idle - (time.monotonic() - start)))
    ticks = app.cpu_ticks() - start_ticks
    elapsed = time.monotonic() - start
    cpu = 100.0 * ticks / os.sysconf("SC_CLK_TCK") / elapsed
    # Right after load the engine still paints and compiles for some seconds; a second
    # window shows what the program costs once the page has really settled.
    settled = None
    if args.settled > 0:
        settled_ticks = app.cpu_ticks()
        settled_start = time.monotonic()
        time.sleep(args.settled)
        settled = (100.0 * (app.cpu_ticks() - settled_ticks) / os.sysconf("SC_CLK_TCK")
                   / (time.monotonic() - settled_start))
    end_run(app, run_dir)
    return {"steps": steps, "first_colour": first_colour, "white_flash": white,
            "load_ms": (load_time - exec_time) * 1000.0,
            "load_cpu_ms": 1000.0 * start_ticks / os.sysconf("SC_CLK_TCK"),
            "pss_mib": pss / 1024.0, "uss_mib": uss / 1024.0,
            "cpu_pct": cpu, "settled_cpu_pct": settled, "processes": processes,
            "memory": breakdown}


def end_run(app, run_dir):
    """Closes the program as a person would, ends what is left of it, and removes its folder."""
    app.close()
    try:
        app.wait(15)
    except WaitTimeout:
        pass
    app.terminate(timeout=5)
    shutil.rmtree(run_dir, ignore_errors=True)


def print_memory(samples, largest_count):
    """PSS by process kind and, for each, its largest mappings (medians over the samples)."""
    kinds = {}
    for sample in samples:
        for kind, maps in sample["memory"].items():
            kinds.setdefault(kind, []).append(maps)
    for kind, runs in sorted(kinds.items(), key=lambda k: -statistics.median(
            sum(m.values()) for m in k[1])):
        total = statistics.median(sum(m.values()) for m in runs)
        print(f"    {kind:24} {total / 1024:7.1f}")
        mappings = {key for m in runs for key in m}
        largest = sorted(((statistics.median(m.get(key, 0) for m in runs), key)
                          for key in mappings), reverse=True)[:largest_count]
        for kib, key in largest:
            print(f"      {key[:40]:40} {kib / 1024:7.1f}")


def thread_times(app):
    """CPU time in ns of every thread of the tree so far, by (pid, tid): (process, thread, ns).
    The scheduler's own count, finer than the clock ticks of stat."""
    out = {}
    for pid in app.tree():
        kind = procs.command_name(pid) or "?"
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    comm = f.read().strip()
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    ns = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            out[(pid, int(tid))] = (kind, comm, ns)
    return out


def thread_cpu(before, after, seconds):
    """Per cent of one core that each process kind and each of its thread names took between
    two `thread_times`, threads of one name summed (the renderer's pool, say)."""
    by_thread = {}
    for key, (kind, comm, ns) in after.items():
        spent = ns - (before[key][2] if key in before else 0)
        # Numbered pools (worker-3, llvmpipe-12) are one line.
        name = re.sub(r"[-:]?\d+$", "", comm) or comm
        label = f"{kind}: {name}"
        by_thread[label] = by_thread.get(label, 0.0) + 100.0 * spent / 1e9 / seconds
    return by_thread


def print_threads(samples, count):
    """The threads that took the most CPU over the idle window (medians over the samples)."""
    labels = {label for s in samples for label in s["threads"]}
    medians = sorted(((statistics.median(s["threads"].get(label, 0.0) for s in samples), label)
                      for label in labels), reverse=True)
    for kind in sorted({label.split(":")[0] for label in labels}):
        total = statistics.median(sum(p for label, p in s["threads"].items()
                                      if label.split(":")[0] == kind) for s in samples)
        print(f"    {kind:40} {total:6.2f} %")
    for pct, label in medians[:count]:
        print(f"      {label[:44]:44} {pct:6.2f} %")


def measure_heavy(desktop, server, name, build, index, args, path="/heavy/"):
    """One start on the heavy app: its journey, then PSS and the idle CPU of the tree."""
    run_dir, argv, env = begin_run(desktop, server, build, f"{name}-heavy-{index}", path)
    server.clear()
    app = desktop.launch(*argv[1:], binary=argv[0], url=None, env=env,
                         name=f"{name}-heavy-{index}", timeout=args.timeout + args.heavy)
    try:
        load = server.wait_report({"event": "load"}, timeout=60)
        done = server.wait_report({"event": "journey-done"}, timeout=60 + 2 * args.heavy)
    except WaitTimeout:
        app.terminate()
        raise RuntimeError(f"{name} heavy run {index}: no journey; stderr: {app.stderr[-1500:]}")
    load_ms = ((load["timeOrigin"] + load["now"]) / 1000.0 - app.exec_time) * 1000.0
    time.sleep(args.pss_delay)
    pss, uss = app.pss_kib(), app.uss_kib()
    breakdown = memory_breakdown(app) if args.memory else None
    ticks = app.cpu_ticks()
    threads = thread_times(app)
    start = time.monotonic()
    time.sleep(args.idle)
    elapsed = time.monotonic() - start
    cpu = 100.0 * (app.cpu_ticks() - ticks) / os.sysconf("SC_CLK_TCK") / elapsed
    threads = thread_cpu(threads, thread_times(app), elapsed)
    # Again after the idle window: what a long session keeps once the app rests.
    pss_idle = app.pss_kib()
    end_run(app, run_dir)
    return {"threads": threads, "thread_cpu_pct": sum(threads.values()),
            "pss_idle_mib": pss_idle / 1024.0, "loadavg": os.getloadavg()[0], "load_ms": load_ms, "steps": done.get("steps"), "step_ms": done.get("step_ms", 0),
            "step_p95_ms": done.get("step_p95_ms", 0), "pss_mib": pss / 1024.0,
            "uss_mib": uss / 1024.0, "cpu_pct": cpu, "memory": breakdown}


def heavy(args, chosen):
    """The heavy case: every program through the same journey on the heavy app."""
    import tempfile
    import heavy_app
    tmp = tempfile.mkdtemp(prefix="corvane-heavy-")
    # Each program once for each way of resting (`name:caret` keeps only the caret blinking).
    rests = args.heavy_rest.split(",")
    chosen = [(name if rest == "both" else f"{name}:{rest}", build,
               "/heavy/" if rest == "both" else f"/heavy/?rest={rest}")
              for name, build in chosen for rest in rests]
    results = {name: [] for name, _, _ in chosen}
    with Desktop(tmp) as desktop, WebServer(0) as server:
        server.page("/heavy/", heavy_app.page(args.heavy))
        server.page("/heavy/app.js", heavy_app.bundle(), "text/javascript")
        server.page("/heavy/app.css", heavy_app.stylesheet(), "text/css")
        for index in range(1, args.runs + 1):
            for name, build, path in chosen:
                sample = measure_heavy(desktop, server, name, build, index, args, path)
                results[name].append(sample)
                print(f"  {name:15} heavy run {index}: load {sample['load_ms']:7.1f} ms, "
                      f"{sample['steps']} steps of {sample['step_ms']:.1f} ms (95 % "
                      f"{sample['step_p95_ms']:.1f}), PSS {sample['pss_mib']:7.1f} MiB (private "
                      f"{sample['uss_mib']:6.1f}; {sample['pss_idle_mib']:.1f} after the idle "
                      f"window), idle CPU {sample['cpu_pct']:5.2f} % (threads "
                      f"{sample['thread_cpu_pct']:5.2f} %)", flush=True)
    if not args.keep:
        shutil.rmtree(tmp, ignore_errors=True)
    print()
    print("load average (1 min) at the starts: " + " ".join(
        f"{name} {min(s['loadavg'] for s in r):.1f}–{max(s['loadavg'] for s in r):.1f}"
        for name, r in results.items()))
    print("load average at the end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    print(f"heavy app, {args.heavy:g} s journey, medians of {args.runs} interleaved runs "
          f"(PSS {args.pss_delay:g} s after the journey, CPU of one core over the {args.idle:g} s "
          "after that):")
    medians = {}
    for name, samples in results.items():
        medians[name] = {k: statistics.median(s[k] for s in samples)
                         for k in ("load_ms", "steps", "step_ms", "step_p95_ms", "pss_mib",
                                   "uss_mib", "pss_idle_mib", "cpu_pct", "thread_cpu_pct")}
        m = medians[name]
        print(f"  {name:15} load {m['load_ms']:7.1f} ms  steps {m['steps']:5.0f} of "
              f"{m['step_ms']:5.1f} ms (95 % {m['step_p95_ms']:5.1f})  PSS {m['pss_mib']:7.1f} MiB  private "
              f"{m['uss_mib']:7.1f} MiB  after idle {m['pss_idle_mib']:7.1f} MiB  idle CPU {m['cpu_pct']:5.2f} % "
              f"(threads {m['thread_cpu_pct']:5.2f} %)")
        if args.memory:
            print_memory(samples, args.memory)
        if args.threads:
            print_threads(samples, args.threads)
    pairs = [("corvane", "floor-nodmabuf"), ("corvane", "chromium"), ("floor-nodmabuf", "chromium")]
    # Every other program (a build trying a lever, say) against the program and the floor.
    pairs += [(name, base) for name in medians if name not in ("corvane", "floor-nodmabuf",
                                                                 "chromium") and ":" not in name
              for base in ("corvane", "floor-nodmabuf")]
    # A way of resting against the same program resting with both.
    pairs += [(name, name.partition(":")[0]) for name in medians if ":" in name]
    for a, b in pairs:
        if a in medians and b in medians:
            ma, mb = medians[a], medians[b]
            print(f"  {a}/{b}: idle CPU {ma['thread_cpu_pct'] / max(mb['thread_cpu_pct'], 0.01):.2f}×, "
                  f"PSS {ma['pss_mib'] / mb['pss_mib']:.2f}× "
                  f"({ma['pss_mib'] - mb['pss_mib']:+.1f} MiB; after idle "
                  f"{ma['pss_idle_mib'] - mb['pss_idle_mib']:+.1f} MiB), load {ma['load_ms'] / mb['load_ms']:.2f}×, "
                  f"step {ma['step_ms'] / max(mb['step_ms'], 0.01):.2f}× (95 % "
                  f"{ma['step_p95_ms'] / max(mb['step_p95_ms'], 0.01):.2f}×)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"heavy": results, "medians": medians, "load": os.getloadavg()}, f, indent=2)


def smaps_breakdown(pid, field="Pss"):
    """PSS (or another field of smaps, such as Rss) of one process in KiB by what is mapped:
    each file by its name, anonymous memory, the heap, stacks and shared memory."""
    out = {}
    current = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                parts = line.split()
                if parts and re.match(r"^[0-9a-f]+-[0-9a-f]+$", parts[0]):
                    path = " ".join(parts[5:]) if len(parts) > 5 else "[anonymous]"
                    if path.startswith("/memfd:"):
                        path = "[memfd " + path[7:].split(" ")[0] + "]"
                    elif path.startswith("/dev/shm/") or path.startswith("/SYSV"):
                        path = "[shared memory]"
                    elif path.startswith("[stack"):
                        path = "[stack]"
                    current = os.path.basename(path) if path.startswith("/") else path
                elif parts and parts[0] == field + ":" and current is not None:
                    out[current] = out.get(current, 0) + int(parts[1])
    except OSError:
        pass
    return out


def memory_breakdown(app):
    """PSS of the tree by process kind, and for each kind its largest mappings (KiB)."""
    kinds = {}
    for pid in app.tree():
        name = procs.command_name(pid) or "?"
        kind = kinds.setdefault(name, {})
        for mapping, kib in smaps_breakdown(pid).items():
            kind[mapping] = kind.get(mapping, 0) + kib
    return kinds


def versions():
    out = {"machine": platform.machine(), "kernel": platform.release(),
           "cpus": os.cpu_count(), "render_nodes": sorted(
               n for n in os.listdir("/dev/dri") if n.startswith("renderD"))
           if os.path.isdir("/dev/dri") else []}
    try:
        out["webkitgtk"] = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                                          capture_output=True, text=True).stdout.strip()
    except OSError:
        pass
    try:
        with open("/proc/cpuinfo") as f:
            out["cpu"] = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--corvane", help="the program (default $CORVANE_BINARY or build/); "
                                          "'none' to leave it out")
    parser.add_argument("--floor", help="the floor program (default $CORVANE_FLOOR_BINARY or "
                                        "build/bench/startup-floor); 'none' to leave it out")
    parser.add_argument("--chromium", help="Chromium (default: chromium on PATH); 'none'")
    parser.add_argument("--program", action="append", metavar="NAME=PATH [VAR=VALUE ...]",
                        help="another program started like the program (CORVANE_URL at the "
                             "page), for example a build that tries a lever, with environment variables "
                             "after the path; repeatable")
    parser.add_argument("--floor-variant", action="append", metavar="NAME=OPTIONS",
                        help="the floor with some of its lever options (see floor.cpp), "
                             "for example floor-bg=--background=#f6f7f9; repeatable")
    parser.add_argument("--trace-runs", type=int, default=0,
                        help="after the measured runs, this many interleaved starts of each "
                             "program under strace for the steps before the window maps")
    parser.add_argument("--xwatch", help="the X watcher (default build/bench/startup-xwatch)")
    parser.add_argument("--only", help="comma-separated subset of the programs")
    parser.add_argument("--idle", type=float, default=10.0,
                        help="seconds after load over which CPU is measured")
    parser.add_argument("--settled", type=float, default=10.0,
                        help="length of a second CPU window right after the first one "
                             "(0 leaves it out)")
    parser.add_argument("--pss-delay", type=float, default=3.0,
                        help="seconds after load at which PSS is read")
    parser.add_argument("--memory", type=int, nargs="?", const=8, default=0, metavar="N",
                        help="also break PSS down by process and, for each process, its N "
                             "largest mappings (medians over the runs)")
    parser.add_argument("--timeout", type=float, default=120.0, help="per-process timeout")
    parser.add_argument("--json", help="also write every measurement to this file")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--heavy", type=float, default=0, metavar="SECONDS",
                        help="instead of the start-up runs, the heavy app (heavy_app.py): each "
                             "program walks its journey for this long, then PSS and idle CPU")
    parser.add_argument("--heavy-rest", default="both", metavar="WAYS",
                        help="with --heavy: what keeps repainting once the journey is done, "
                             "comma-separated among both, caret, clock, none; each program is "
                             "measured once for each (NAME:caret, ...)")
    parser.add_argument("--threads", type=int, nargs="?", const=8, default=0, metavar="N",
                        help="with --heavy: also break the idle CPU down by process and its N "
                             "busiest threads (medians over the runs)")
    args = parser.parse_args()

    chosen = programs(args)
    if not chosen:
        sys.exit("nothing to measure: give --corvane and/or --floor")
    if args.heavy:
        heavy(args, chosen)
        return
    with open(os.path.join(HERE, "page.html"), "rb") as f:
        page = f.read()

    import tempfile
    tmp = tempfile.mkdtemp(prefix="corvane-startup-")
    results = {name: [] for name, _ in chosen}
    width = max(15, *(len(name) for name, _ in chosen))
    traced = {name: [] for name, _ in chosen}
    xwatch_binary = find_binary(args.xwatch, "CORVANE_XWATCH_BINARY",
                                ["build/bench/startup-xwatch", "build-e2e/bench/startup-xwatch"])
    quick = argparse.Namespace(**dict(vars(args), idle=0.5, pss_delay=0.2, settled=0))
    with Desktop(tmp) as desktop, WebServer(0) as server:
        server.page("/", page)
        xwatch = XWatch(desktop, xwatch_binary) if xwatch_binary else None
        # One start of each first, unmeasured, so the first measured one does not pay
        # for cold files on disk that later ones find cached.
        for name, build in chosen:
            measure_once(desktop, server, name, build, 0, quick)
        for index in range(1, args.runs + 1):
            for name, build in chosen:
                sample = measure_once(desktop, server, name, build, index, args, xwatch)
                results[name].append(sample)
                print(f"  {name:{width}} run {index}: {sample['load_ms']:7.1f} ms "
                      f"(CPU {sample['load_cpu_ms']:6.0f} ms)  "
                      f"{sample['pss_mib']:7.1f} MiB (private {sample['uss_mib']:6.1f})  "
                      f"{sample['cpu_pct']:6.2f} % CPU"
                      + (f", then {sample['settled_cpu_pct']:5.2f} %"
                         if sample["settled_cpu_pct"] is not None else "")
                      + f"  ({sample['processes']} processes)"
                      + (f"  mapped {sample['steps']['window mapped']:.0f} ms, first "
                         f"{sample['first_colour']}{', white flash' if sample['white_flash'] else ''}"
                         if "window mapped" in sample["steps"] else ""), flush=True)
        for index in range(1, args.trace_runs + 1):
            for name, build in chosen:
                sample = measure_once(desktop, server, name, build, 100 + index, quick,
                                      xwatch, trace=True)
                traced[name].append(sample)
                print(f"  {name:{width}} traced run {index}: {sample['load_ms']:7.1f} ms",
                      flush=True)
        if xwatch:
            xwatch.close()
    if not args.keep:
        shutil.rmtree(tmp, ignore_errors=True)

    keys = ("load_ms", "load_cpu_ms", "pss_mib", "uss_mib", "cpu_pct")
    if args.settled > 0:
        keys += ("settled_cpu_pct",)
    medians = {name: {key: statistics.median(s[key] for s in samples) for key in keys}
               for name, samples in results.items()}
    info = versions()
    print()
    print("load average at the end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    print(f"machine: {info.get('cpu', '?')}, {info['cpus']} CPUs, render nodes: "
          f"{', '.join(info['render_nodes']) or 'none'}; WebKitGTK {info.get('webkitgtk', '?')}")
    settled_label = (f", then over the next {args.settled:g} s" if args.settled > 0 else "")
    print(f"medians of {args.runs} interleaved runs (PSS {args.pss_delay:g} s after load; "
          f"CPU of one core over {args.idle:g} s from load{settled_label}):")
    print(f"  {'program':{width}} {'exec→load':>10} {'CPU→load':>10} {'PSS':>10} {'private':>10}"
          f" {'CPU':>9}"
          + (f" {'settled CPU':>12}" if args.settled > 0 else ""))
    for name, m in medians.items():
        print(f"  {name:{width}} {m['load_ms']:7.1f} ms {m['load_cpu_ms']:7.0f} ms"
              f" {m['pss_mib']:6.1f} MiB {m['uss_mib']:6.1f} MiB"
              f" {m['cpu_pct']:7.2f} %"
              + (f" {m['settled_cpu_pct']:10.2f} %" if args.settled > 0 else ""))

    def step_medians(samples):
        return {step: statistics.median(s["steps"][step] for s in samples)
                for step in STEPS if samples and all(step in s["steps"] for s in samples)}

    print()
    print("steps, ms after exec (medians; main .. web process main from the traced runs, "
          "the rest from the measured ones):")
    names = list(results)
    print(f"  {'step':22}" + "".join(f" {n:>{max(10, len(n))}}" for n in names))
    # Steps that the program marks itself come from unperturbed runs and win over the traced.
    steps = {n: dict(step_medians(traced[n]), **step_medians(results[n])) for n in names}
    for step in STEPS:
        if not any(step in steps[n] for n in names):
            continue
        print(f"  {step:22}" + "".join(
            f" {steps[n][step]:{max(10, len(n))}.0f}" if step in steps[n]
            else f" {'—':>{max(10, len(n))}}" for n in names))
    if args.trace_runs:
        print(f"  {'(traced exec→load)':22}" + "".join(
            f" {statistics.median(s['load_ms'] for s in traced[n]):{max(10, len(n))}.0f}"
            for n in names))
    print(f"  {'first colour, flash':22}" + "".join(
        f" {str(results[n][0]['first_colour']) + ('!' if any(s['white_flash'] for s in results[n]) else ''):>{max(10, len(n))}}"
        for n in names))

    if args.memory:
        print()
        print("PSS by process and mapping, MiB (medians):")
        for n in names:
            print(f"  {n}:")
            print_memory(results[n], args.memory)

    def ratio(a, b):
        if a in medians and b in medians:
            x, y = medians[a], medians[b]
            print(f"  {a}/{b}: time {x['load_ms'] / y['load_ms']:.2f}×, "
                  f"CPU to load {x['load_cpu_ms'] / y['load_cpu_ms']:.2f}×, "
                  f"PSS {x['pss_mib'] / y['pss_mib']:.2f}× ({x['pss_mib'] - y['pss_mib']:+.1f} MiB), "
                  f"private {x['uss_mib'] / y['uss_mib']:.2f}×")

    print("ratios:")
    ratio("corvane", "floor")
    ratio("corvane", "floor-nodmabuf")
    ratio("corvane", "chromium")
    ratio("floor-nodmabuf", "floor")
    ratio("floor-nodmabuf", "chromium")
    for label in (entry.partition("=")[0] for entry in args.program or []):
        ratio(label, "chromium")
        ratio("corvane", label)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": info, "runs": results, "traced": traced, "medians": medians,
                       "steps": steps, "load": os.getloadavg()}, f, indent=2)


if __name__ == "__main__":
    main()
