#!/usr/bin/python3
"""Navigations soak: what one web process keeps per navigation, in the program and in the floor.

Each program (the program, and the start-up floor: GTK 3 + WebKitGTK 4.1 with the engine's
defaults) shows a page of a local server and goes to the next address (`/nav?i=N`, a new
document and a new history entry each time), N times: with `--driver page` the page navigates
its own window; with `--driver ui` the program loads each address it is handed, as the soak's
sign-in hand-overs do (the program: a second launch with a sign-in link whose code the local
API answers with the address; the floor: an address appended to a file it watches). After the warm-up (the first `--warm` navigations) and at the end,
the page waits while the tree is measured, 10 s after the last navigation so that the engine
can collect garbage. Growth per navigation is counted from the warm-up on. Same navigations,
same engine: what the floor grows by too is the engine's, the rest is the program's.

    bench/soak/navigations.py [--build-dir build] [--driver page|ui] [--count 1000] [--warm 100]
                              [--json FILE]

Run it in a private network namespace (like every benchmark here) so no other program's
servers are in the way.
"""

import argparse
import json
import os
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

from corvane_e2e import Desktop, WebServer, html, procs, wait_until  # noqa: E402

REDEEM = "/api/desktop/redeem"
LASTING = ("corvane-desktop", "startup-floor", "WebKitWebProces", "WebKitNetworkP")

# A page of a few kilobytes with a script and some layout, like a signed-in page of an app.
PAGE = html("<main>" + "".join(f"<section><h2>Item {i}</h2><p>{'text ' * 40}</p></section>"
                               for i in range(40)) + "</main>", """
  const i = Number(new URLSearchParams(location.search).get('i') || 0);
  window.appState = Array.from({length: 2000}, (_, k) => ({k, label: 'row ' + k}));
  const next = () => location.assign('/nav?i=' + (i + 1));
  window.addEventListener('load', () => {
    if (DRIVER === 'ui') { report({event: 'nav', i}); return; }
    if (!STOPS.includes(i)) { setTimeout(next, 0); return; }
    report({event: 'stop', i});
    const poll = () => fetch('/go?i=' + i).then(r => r.json())
      .then(go => go.go ? next() : setTimeout(poll, 100)).catch(() => setTimeout(poll, 100));
    poll();
  });
""")


def measure(app):
    out = {"rss_kib": 0, "pss_kib": 0, "processes": {}}
    for pid in app.tree():
        name = procs.command_name(pid) or ""
        if not name.startswith(LASTING):
            continue
        try:
            with open(f"/proc/{pid}/status") as f:
                rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
            one = {"rss_kib": rss, "pss_kib": procs.pss_kib(pid)}
        except (OSError, StopIteration):
            continue
        out["processes"][name] = one
        out["rss_kib"] += one["rss_kib"]
        out["pss_kib"] += one["pss_kib"]
    return out


def run_one(desktop, label, argv, env, count, warm, settle, driver):
    stops = [warm, count]
    released = set()
    lock = threading.Lock()
    with WebServer(0) as site:
        page = PAGE.replace("STOPS", json.dumps(stops)).replace("DRIVER", json.dumps(driver))
        site.page("/", page)
        site.page("/nav", page)

        def go(request):
            with lock:
                return {"go": int(request.param("i") or -1) in released}
        site.route("/go", go)
        site.route(REDEEM, lambda request: {"url": site.url_for("/nav?i=" + request.param("code"))})
        urls = os.path.join(desktop.tmp, f"{label}-urls.txt")
        open(urls, "w").close()
        # Both start on the page at "/" (the program loads its page target with a slash).
        if label == "floor":
            argv = [argv[0], f"--urls-from={urls}", site.url_for("/")]
        else:
            env = dict(env, CORVANE_URL=site.url, CORVANE_API_URL=site.url)
        app = desktop.launch(*argv[1:], binary=argv[0], url=None, env=env, name=label,
                             timeout=3600)
        results = {}
        started = time.monotonic()
        if driver == "ui":
            site.wait_report({"event": "nav", "i": 0}, timeout=60)
        seen = 0
        for i in range(1, count + 1) if driver == "ui" else ():
            if label == "floor":
                with open(urls, "a") as f:
                    f.write(site.url_for(f"/nav?i={i}") + "\n")
            else:
                second = desktop.launch(f"corvane://login?code={i}", binary=argv[0], env=env,
                                        url=None, name=f"second-{i}")
                if second.wait(30) != 0:
                    raise RuntimeError(f"hand-over {i}: {second.stderr}")
                desktop.apps.remove(second)

            def arrived():
                nonlocal seen
                reports = site.reports
                for r in reports[seen:]:
                    if r.get("event") == "nav" and r.get("i") == i:
                        seen = len(reports)
                        return True
                return False
            wait_until(arrived, 30, message=f"{label}: navigation {i} did not arrive")
            if i in stops:
                time.sleep(settle)
                results[i] = measure(app)
                results[i]["seconds"] = time.monotonic() - started
        for stop in stops if driver == "page" else ():
            site.wait_report({"event": "stop", "i": stop}, timeout=60 + count)
            time.sleep(settle)
            results[stop] = measure(app)
            results[stop]["seconds"] = time.monotonic() - started
            with lock:
                released.add(stop)
        app.close()
        try:
            app.wait(20)
        except Exception:
            app.terminate()
    first, last = results[warm], results[count]
    navigations = count - warm
    return {"after warm-up": first, "end": last,
            "growth per navigation KiB": {
                k: (last[k] - first[k]) / navigations for k in ("rss_kib", "pss_kib")},
            "web process growth per navigation KiB": {
                k: (last["processes"].get("WebKitWebProces", {}).get(k, 0)
                    - first["processes"].get("WebKitWebProces", {}).get(k, 0)) / navigations
                for k in ("rss_kib", "pss_kib")}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.environ.get("CORVANE_BUILD_DIR", REPO / "build"))
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--warm", type=int, default=100)
    parser.add_argument("--settle", type=float, default=10.0)
    parser.add_argument("--only", default="corvane,floor")
    parser.add_argument("--driver", choices=("page", "ui"), default="ui")
    parser.add_argument("--json")
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    programs = {"corvane": ([str(build / "corvane-desktop")], {}),
                "floor": ([str(build / "bench" / "startup-floor")],
                          {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"})}
    results = {}
    with tempfile.TemporaryDirectory(prefix="corvane-navigations-") as work:
        with Desktop(work) as desktop:
            for label in args.only.split(","):
                argv, env = programs[label]
                results[label] = run_one(desktop, label, argv, env, args.count, args.warm,
                                         args.settle, args.driver)
    print(f"{args.count - args.warm} navigations ({args.driver}) after {args.warm} of warm-up, "
          f"measured {args.settle:g} s after the last; load average "
          + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    for label, r in results.items():
        g, w = r["growth per navigation KiB"], r["web process growth per navigation KiB"]
        print(f"  {label:8} tree RSS {r['after warm-up']['rss_kib'] / 1024:7.1f} -> "
              f"{r['end']['rss_kib'] / 1024:7.1f} MiB, PSS {r['after warm-up']['pss_kib'] / 1024:7.1f}"
              f" -> {r['end']['pss_kib'] / 1024:7.1f} MiB; per navigation: tree RSS "
              f"{g['rss_kib']:+.1f} KiB, PSS {g['pss_kib']:+.1f} KiB, web process RSS "
              f"{w['rss_kib']:+.1f} KiB, PSS {w['pss_kib']:+.1f} KiB")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    sys.exit(main())
