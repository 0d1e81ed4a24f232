#!/usr/bin/env python3
"""Main-loop responsiveness and throughput of the update download.

A build of the program whose manifest address is a local HTTPS release server downloads a
large signed package (256 MiB by default) while its page measures:

- the round trip of the page command `update_state`, every 20 ms: the command is answered on
  the program's main thread, so its latency is the main loop's latency as the page feels it;
- the lateness of a 10 ms page timer (the web process's own loop, for comparison);
- the download's duration, from the first `update_state` answer that says "downloading" to
  the first that says "downloaded" (signature verification included).

It runs once with a page that listens to every update notification (and moves a progress
bar) and once with a page that does not, and compares the throughput with the updater's own,
measured by `updates-download-bench` without any notification.

    bench/updates/run.py [--build-dir build] [--size-mib 256]
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

sys.path.insert(0, str(REPO / "bench"))

from corvane_e2e import Desktop, WebServer, html, wait_until  # noqa: E402
from local_release import LocalRelease, run  # noqa: E402

PAGE = html("<progress id=bar max=100 value=0></progress>", """
  const LISTEN = new URLSearchParams(location.search).has('listen');
  const bridge = window.corvane;
  const probes = [];   // [sent at, round trip ms, status]
  const ticks = [];    // page timer lateness in ms
  let finished = false;
  if (LISTEN) bridge.updates.onChange(s => {
    document.getElementById('bar').value = s.progress || 0;
  });
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    if (!finished) ticks.push(now - last - 10);
    last = now;
  }, 10);
  function probe() {
    const sent = performance.now();
    bridge.updates.state().then(s => {
      const back = performance.now();
      if (!finished) probes.push([sent, back - sent, s.status]);
      if (s.status === 'downloaded' || s.status === 'error') {
        if (!finished) report({event: 'done', probes, ticks, status: s.status, error: s.error});
        finished = true;
      }
      setTimeout(probe, 20);
    });
  }
  // Started by the page rather than waiting for the update task's first run 10 s after start.
  let heard = null;
  bridge.updates.onChange(s => { if (s.status === 'downloaded' && heard === null) heard = performance.now(); });
  window.addEventListener('load', () => {
    probe();
    bridge.updates.check().then(() => {
      const until = () => heard === null ? setTimeout(until, 5) : report({event: 'heard', at: heard, answered: performance.now()});
      until();
    });
  });
""")


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    index = min(len(values) - 1, max(0, round(p / 100 * (len(values) - 1))))
    return values[index]


def measure(build, release_env, listen):
    with tempfile.TemporaryDirectory(prefix="corvane-bench-") as tmp:
        desktop = Desktop(tmp).start()
        try:
            with WebServer(5173) as web:
                web.page("/", PAGE)
                program = Path(tmp) / "Corvane.AppImage"
                program.write_text("#!/bin/sh\n")
                env = dict(release_env, APPIMAGE=str(program))
                url = "http://localhost:5173/?listen" if listen else "http://localhost:5173/?quiet"
                app = desktop.launch(binary=str(build), env=env, url=url, timeout=300)
                app.window()
                done = web.wait_report({"event": "done"}, timeout=240)
                heard = web.wait_report({"event": "heard"}, timeout=240)
                app.terminate()
        finally:
            desktop.close()
    if done["status"] != "downloaded":
        sys.exit(f"the download failed: {done['error']}")
    probes = done["probes"]
    start = next(p for p in probes if p[2] == "downloading")
    end = next(p for p in probes if p[2] == "downloaded")
    during = [p[1] for p in probes if start[0] <= p[0] <= end[0]]
    seconds = (end[0] + end[1] - start[0]) / 1000
    return {
        "seconds": seconds,
        "probes": len(during),
        "p50_ms": percentile(during, 50),
        "p99_ms": percentile(during, 99),
        "max_ms": max(during),
        "timer_p99_ms": percentile(done["ticks"], 99),
        # How long after the record said "downloaded" the page's listener heard of it: the
        # time the page needs to work through the notes of every piece.
        "lag_ms": heard["at"] - (end[0] + end[1]),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.environ.get("CORVANE_BUILD_DIR", REPO / "build"))
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    build_dir = Path(args.build_dir).resolve()
    baseline = build_dir / "bench" / "updates-download-bench"
    if not baseline.exists():
        sys.exit(f"missing {baseline}: build the targets release-server and updates-download-bench")

    def write_package(path):
        with open(path, "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(1 << 20))

    with tempfile.TemporaryDirectory(prefix="corvane-bench-release-") as work, \
            LocalRelease(build_dir, work, "0.4.0", write_package) as release:
        endpoint, pubkey = release.endpoint, release.pubkey
        program_build = release.program.parent
        release_env = {"SSL_CERT_FILE": release.ca_file}
        samples = {"updater": [], "not listening": [], "listening": []}
        for _ in range(args.repeat):
            own = json.loads(run([str(baseline), endpoint, pubkey],
                                 env=dict(os.environ, **release_env)).stdout)
            own["mib_s"] = own["bytes"] / (1 << 20) / own["seconds"]
            samples["updater"].append(own)
            for listen in (False, True):
                m = measure(program_build / "corvane-desktop", release_env, listen)
                m["mib_s"] = args.size_mib / m["seconds"]
                samples["listening" if listen else "not listening"].append(m)
        results = {name: {key: statistics.median(s[key] for s in runs)
                          for key in runs[0]} for name, runs in samples.items()}
        own = results["updater"]
        print(f"updater alone: {own['mib_s']:.0f} MiB/s median of {args.repeat} "
              f"({own['pieces']:.0f} pieces of {own['bytes'] / own['pieces']:.0f} bytes)")
        for name in ("not listening", "listening"):
            m = results[name]
            m["ratio"] = m["mib_s"] / own["mib_s"]
            print(f"page {name}: {m['mib_s']:.0f} MiB/s ({m['ratio']:.2f} x the updater), "
                  f"update_state round trip p50 {m['p50_ms']:.1f} ms, p99 {m['p99_ms']:.1f} ms, "
                  f"max {m['max_ms']:.1f} ms over {m['probes']:.0f} probes; page timer "
                  f"lateness p99 {m['timer_p99_ms']:.1f} ms; listener heard \"downloaded\" "
                  f"{m['lag_ms']:.0f} ms after the record said so (medians of {args.repeat})")
    print(json.dumps(results))
    ok = all(results[n]["p99_ms"] <= 50 and results[n]["ratio"] >= 0.8
             for n in ("listening", "not listening"))
    print("goal (p99 <= 50 ms, throughput >= 0.8 x): " + ("met" if ok else "NOT met"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
