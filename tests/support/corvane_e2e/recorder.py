"""Records one invocation as a JSON line: `recorder.py LOG [ARG...]`.

It stands in for the desktop's URL handler (registered as the default application for
web, mail and sign-in links) and for desktop tools on PATH. An optional file LOG.status
holds the exit status to answer with, so a test can make a tool fail.
"""

import json
import os
import sys


def main():
    log = sys.argv[1]
    record = {"argv": sys.argv[2:], "cwd": os.getcwd()}
    line = (json.dumps(record) + "\n").encode("utf-8")
    # One write on an O_APPEND descriptor keeps concurrent invocations from interleaving.
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        os.write(fd, line)
    finally:
        os.close(fd)
    try:
        with open(log + ".status") as f:
            return int(f.read().strip() or 0)
    except FileNotFoundError:
        return 0


if __name__ == "__main__":
    sys.exit(main())
