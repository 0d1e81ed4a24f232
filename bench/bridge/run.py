#!/usr/bin/python3
"""Round trip of a page call: `window.corvane.updates.state()` in the program's window against
the engine's floor, a minimal GTK 3 + WebKitGTK 4.1 program (bench/bridge/floor.cpp) that
answers a bare custom-scheme fetch and a script message with reply (the program's transport).

Each target runs `--count` sequential calls (each awaited before the next) and `--count`
concurrent ones (all started at once), measured with performance.now() in the page, after
1000 unmeasured calls. The engine's clock moves in steps of about 1 ms, coarser than one
sequential call, so the sequential median is taken over groups of ten consecutive calls
(each group's time / 10), the p99 over single calls, and the mean is total time / calls.
Targets run interleaved, in rotating order, `--runs` times under one Xvfb and one private
session bus; the figures are the medians over the runs. The page is served on
http://localhost:5173, the origin the program lets call its commands, so nothing else may
hold that port.

`--before` adds another build of the program (an earlier commit, say) as the target "before",
measured the same way in the same rotation, for before/after figures under the same load.

Example: bench/bridge/run.py --corvane build/corvane-desktop --floor build/bench/bridge-floor
"""

import argparse
import json
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from corvane_e2e import Desktop, WebServer  # noqa: E402


def percentile(values, p):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(p / 100 * len(ordered) + 0.5) - 1))
    return ordered[index]


KEYS = ("mean_ms", "median_ms", "p99_ms", "calls_per_s")


def summarise(report):
    out = {}
    for mode in ("sequential", "concurrent"):
        samples = report[mode]
        total_ms = report[mode + "Total"]
        out[mode] = {
            "mean_ms": total_ms / len(samples),
            "median_ms": statistics.median(report["groups"] if mode == "sequential" else samples),
            "p99_ms": percentile(samples, 99),
            "calls_per_s": len(samples) / (total_ms / 1000.0),
        }
    out["clock_step_ms"] = report["clockStep"]
    return out


def measure(desktop, web, args, target):
    address = f"http://localhost:5173/bench/{target}/{args.count}"
    web.reports.clear()
    if target in ("corvane", "before"):
        binary = args.corvane if target == "corvane" else args.before
        app = desktop.launch(url=address, binary=binary, timeout=args.timeout)
    else:
        app = desktop.launch(address + "/", binary=args.floor, url=None, timeout=args.timeout)
    try:
        report = web.wait_report({"event": "bench", "target": target}, timeout=args.timeout)
    finally:
        app.terminate(timeout=5)
    if "error" in report:
        raise RuntimeError(f"{target}: {report['error']}")
    return summarise(report)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corvane", default=os.environ.get("CORVANE_BINARY",
                                                            os.path.join(ROOT, "build", "corvane-desktop")))
    parser.add_argument("--floor", default=os.path.join(ROOT, "build", "bench", "bridge-floor"))
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--before", help="another build of the program to measure alongside")
    parser.add_argument("--json", help="write every figure to this file")
    args = parser.parse_args()

    with open(os.path.join(HERE, "page.html"), encoding="utf-8") as f:
        page = f.read()
    targets = ["corvane", "scheme", "message"] + (["before"] if args.before else [])
    results = {t: [] for t in targets}
    with tempfile.TemporaryDirectory() as tmp, Desktop(tmp) as desktop, WebServer(5173) as web:
        for target in targets:
            for path in (f"/bench/{target}/{args.count}", f"/bench/{target}/{args.count}/"):
                web.page(path, page)
        for run in range(args.runs):
            # Each run starts with another target, so none always comes first.
            for target in targets[run % len(targets):] + targets[:run % len(targets)]:
                figures = measure(desktop, web, args, target)
                results[target].append(figures)
                seq, con = figures["sequential"], figures["concurrent"]
                print(f"run {run + 1} {target:8} sequential mean {seq['mean_ms']:.3f} ms "
                      f"median {seq['median_ms']:.3f} ms "
                      f"p99 {seq['p99_ms']:.3f} ms {seq['calls_per_s']:8.0f}/s | concurrent "
                      f"median {con['median_ms']:.1f} ms p99 {con['p99_ms']:.1f} ms "
                      f"{con['calls_per_s']:8.0f}/s | clock step {figures['clock_step_ms']:.3f} ms",
                      flush=True)

    medians = {}
    for target, runs in results.items():
        medians[target] = {mode: {key: statistics.median(r[mode][key] for r in runs)
                                  for key in KEYS}
                           for mode in ("sequential", "concurrent")}
    print("\nmedians over the runs")
    for target, m in medians.items():
        seq, con = m["sequential"], m["concurrent"]
        print(f"  {target:8} sequential mean {seq['mean_ms']:.3f} ms, median {seq['median_ms']:.3f} ms, "
              f"p99 {seq['p99_ms']:.3f} ms, "
              f"{seq['calls_per_s']:.0f} calls/s; concurrent median {con['median_ms']:.1f} ms, "
              f"p99 {con['p99_ms']:.1f} ms, {con['calls_per_s']:.0f} calls/s")
    pairs = [(ours, floor) for ours in ("corvane", "before") if ours in medians
             for floor in ("scheme", "message")]
    if "before" in medians:
        pairs.append(("corvane", "before"))
    for ours, theirs in pairs:
        a, b = medians[ours], medians[theirs]
        ratios = [f"{mode} {key} x{a[mode][key] / b[mode][key]:.2f}"
                  for mode in ("sequential", "concurrent") for key in ("median_ms", "calls_per_s")
                  if b[mode][key]]
        print(f"  {ours}/{theirs}: " + ", ".join(ratios))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": results, "medians": medians}, f, indent=2)


if __name__ == "__main__":
    main()
