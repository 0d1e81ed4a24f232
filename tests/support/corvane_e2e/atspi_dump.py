"""Prints the accessibility tree of one process as JSON: `atspi_dump.py PID`.

It runs as its own process because the AT-SPI client library binds itself to the first
session bus it meets; a fresh process per read keeps every test on its own desktop.
"""

import json
import sys

import pyatspi


def _text(accessible):
    try:
        text = accessible.queryText()
    except NotImplementedError:
        return None
    try:
        return text.getText(0, text.characterCount) or None
    except Exception:  # noqa: BLE001 - a widget that vanished mid-read has no text
        return None


def _walk(accessible, depth, out, limit=4000):
    if accessible is None or len(out) >= limit:
        return
    try:
        node = {"role": accessible.getRoleName(), "name": accessible.name or None,
                "text": _text(accessible), "depth": depth,
                "states": sorted(pyatspi.stateToString(s)
                                 for s in accessible.getState().getStates())}
    except Exception:  # noqa: BLE001
        return
    out.append(node)
    for index in range(accessible.childCount):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:  # noqa: BLE001
            continue
        _walk(child, depth + 1, out, limit)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        try:
            if application is None or application.get_process_id() != pid:
                continue
        except Exception:  # noqa: BLE001
            continue
        _walk(application, 0, out)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
