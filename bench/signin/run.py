#!/usr/bin/python3
"""Second-launch benchmark: how long a sign-in link takes from the desktop starting the
program a second time to the running instance's redeem request reaching the API server,
against the floor of the same hand-over: a bare `gdbus call` of ExecuteCallback.

Under one Xvfb and one private session bus it starts the program once (the running
instance, with CORVANE_API_URL at a loopback API server), then, interleaved N times
(default 15):

  second-launch   the program started again with corvane://login?code=...: from the
                  launcher's time just before exec to the redeem request's arrival
  gdbus           `gdbus call --session ... ExecuteCallback [PROGRAM, LINK] CWD`: from just
                  before exec to the call's completion (its reply), and, for information,
                  to the redeem request's arrival

It prints every sample, the medians and the ratio second-launch / gdbus (goal: at most 1.5).
Other work on the machine moves the figures: compare within one run only.

Example: bench/signin/run.py --corvane build/corvane-desktop
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from corvane_e2e import Desktop, WebServer, html  # noqa: E402

BUS_NAME = "br.com.corvane.desktop.SingleInstance"
OBJECT_PATH = "/br/com/corvane/desktop/SingleInstance"
REDEEM = "/api/desktop/redeem"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corvane", default=os.environ.get("CORVANE_BINARY",
                                                            os.path.join(ROOT, "build", "corvane-desktop")))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--json", help="write every sample to this file")
    args = parser.parse_args()
    program = os.path.abspath(args.corvane)

    tmp = tempfile.mkdtemp(prefix="corvane-bench-signin-")
    try:
        samples = measure(program, tmp, args.runs)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    report(samples, args.json)


def measure(program, tmp, runs):
    with Desktop(tmp) as desktop, WebServer() as site, WebServer() as api:
        site.page("/", html(title="start"))
        site.page("/signed-in", html(title="signed in"))
        api.route(REDEEM, lambda request: {"url": site.url_for("/signed-in")})
        env = {"CORVANE_API_URL": api.url}
        first = desktop.launch(binary=program, url=site.url, env=env, name="running")
        first.window("Corvane")
        site.wait_request("/")

        def arrival(code):
            return api.wait_request(lambda r: r.path == REDEEM and r.param("code") == code,
                                    timeout=30).time

        def second_launch(code):
            app = desktop.launch(f"corvane://login?code={code}", binary=program, url=site.url,
                                 env=env, name=f"second-{code}")
            seen = arrival(code)
            if app.wait(30) != 0:
                raise RuntimeError(f"second launch ended with {app.returncode}: {app.stderr}")
            return seen - app.exec_time

        def gdbus(code):
            argv = ["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
                    "--method", "org.SingleInstance.DBus.ExecuteCallback",
                    f"['{program}', 'corvane://login?code={code}']", desktop.home]
            environment = desktop.env
            start = time.time()
            done = subprocess.run(argv, env=environment, capture_output=True, text=True, timeout=30)
            end = time.time()
            if done.returncode != 0:
                raise RuntimeError(f"gdbus call failed: {done.stderr}")
            return end - start, arrival(code) - start

        second_launch("warm-launch")
        gdbus("warm-gdbus")
        samples = {"second-launch": [], "gdbus": [], "gdbus-to-request": []}
        for run in range(runs):
            samples["second-launch"].append(second_launch(f"launch-{run}"))
            reply, request = gdbus(f"gdbus-{run}")
            samples["gdbus"].append(reply)
            samples["gdbus-to-request"].append(request)
            time.sleep(0.2)  # let the navigation of each answer settle
    return samples


def report(samples, json_path):
    medians = {name: statistics.median(values) for name, values in samples.items()}
    for name, values in samples.items():
        print(f"{name:18s} " + " ".join(f"{v * 1000:6.1f}" for v in values) + " ms")
    print()
    for name, value in medians.items():
        print(f"median {name:18s} {value * 1000:7.1f} ms")
    ratio = medians["second-launch"] / medians["gdbus"]
    print(f"ratio second-launch / gdbus: {ratio:.2f} (goal <= 1.5)")
    if json_path:
        with open(json_path, "w") as f:
            json.dump({"samples": samples, "medians": medians, "ratio": ratio}, f, indent=2)


if __name__ == "__main__":
    main()
