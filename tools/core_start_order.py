#!/usr/bin/python3
"""Writes src/app/core_start.order: the core's functions that a start runs.

The core's link places these functions first in its code, side by side, so that the program's
process maps only their pages of it (the kernel maps the neighbouring pages of a file around each
one touched, so functions spread over the whole library kept all of it resident). The list is
taken the way the start-up benchmark starts the program: its page served locally, a fresh home,
up to 3 s after the page's `load`, under callgrind, which records every instruction run.

    /usr/bin/python3 tools/core_start_order.py build/corvane-desktop

A list that no longer matches the code only costs memory: a function missing from it is placed
among the others, a name that no longer exists matches nothing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "bench", "startup"))

from corvane_e2e import Desktop, WebServer  # noqa: E402
import run as startup  # noqa: E402

CORE = "libcorvane-desktop-core.so"
HEADER = """\
# The core's functions that a start runs, placed first in its code (src/app/executable.cmake).
# Written by tools/core_start_order.py; run it again when the start changes much.
"""


def core_range(pid):
    """Where the core is mapped in process `pid`: its first and last address."""
    ranges = []
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and fields[5].endswith("/" + CORE):
                ranges.append([int(x, 16) for x in fields[0].split("-")])
    if not ranges:
        raise RuntimeError("the core is not mapped")
    return min(r[0] for r in ranges), max(r[1] for r in ranges)


def run_addresses(profile, core_path, mapped):
    """The addresses of the instructions that ran in the core, as in its file, from callgrind's
    output (written with --dump-instr=yes --dump-line=no: each cost line starts with an address,
    given in full, relative to the one before (+N, -N) or the same (*)). Code outside the
    sections that valgrind reads symbols from (the start's own section among them) comes under
    an unknown object, by its address in the process: `mapped` is where the core was."""
    names, current, position, found = {}, None, 0, set()
    for line in open(profile, errors="replace"):
        m = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if m:
            if m.group(3):
                names[m.group(2)] = m.group(3)
            if m.group(1) == "ob":
                current = names[m.group(2)]
            continue
        first = line.split(" ", 1)[0]
        if first.startswith("0x"):
            position = int(first, 16)
        elif first[:1] in "+-" and first[1:].isdigit():
            position += int(first)
        elif first != "*":
            continue
        if current and os.path.realpath(current) == core_path:
            found.add(position)
        elif current == "???" and mapped[0] <= position < mapped[1]:
            found.add(position - mapped[0])
    return found


def functions(core_path):
    """The core's functions as (start, end, [names]), the names of aliases together."""
    out = subprocess.run(["nm", "--defined-only", "-S", core_path], capture_output=True,
                         text=True, check=True).stdout
    by_start = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            start, size = int(fields[0], 16), int(fields[1], 16)
            entry = by_start.setdefault(start, [start + size, []])
            entry[0] = max(entry[0], start + size)
            entry[1].append(fields[3])
    return sorted((start, end, names) for start, (end, names) in by_start.items())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", help="the launcher, with the core beside it")
    parser.add_argument("--output", default=os.path.join(ROOT, "src", "app", "core_start.order"))
    parser.add_argument("--after-load", type=float, default=3.0,
                        help="seconds after the page's load until the program is closed")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    core_path = os.path.realpath(os.path.join(os.path.dirname(program), CORE))
    with open(os.path.join(ROOT, "bench", "startup", "page.html"), "rb") as f:
        page = f.read()
    tmp = tempfile.mkdtemp(prefix="corvane-order-")
    profile = os.path.join(tmp, "callgrind.out")
    try:
        with Desktop(tmp) as desktop, WebServer(0) as server:
            server.page("/", page)
            run_dir = os.path.join(tmp, "run")
            os.makedirs(run_dir)
            env = startup.fresh_home(desktop, run_dir)
            env["CORVANE_URL"] = server.url_for("/").rstrip("/")
            app = desktop.launch("--tool=callgrind", "--dump-instr=yes", "--dump-line=no",
                                 "--trace-children=no", f"--callgrind-out-file={profile}",
                                 program, binary=shutil.which("valgrind"), url=None, env=env,
                                 name="order", timeout=300)
            server.wait_report({"event": "load"}, timeout=120)
            time.sleep(args.after_load)
            mapped = core_range(app.pid)
            app.close()
            app.wait(60)
        ran = sorted(run_addresses(profile, core_path, mapped))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    # Local functions of different sources may share a name: the link script's pattern for that
    # name places all of them, so each name is written once.
    chosen, i = {}, 0
    for start, end, names in functions(core_path):
        while i < len(ran) and ran[i] < start:
            i += 1
        if i < len(ran) and ran[i] < end:
            chosen.update(dict.fromkeys(sorted(names)))
    with open(args.output, "w") as f:
        f.write(HEADER + "".join(name + "\n" for name in chosen))
    print(f"{len(chosen)} functions ({len(ran)} instructions) written to {args.output}")


if __name__ == "__main__":
    main()
