"""Prints the accessibility tree of one process as JSON: `atspi_dump.py PID`; or clicks a
button or menu item in one of its windows: `atspi_dump.py PID --click WINDOW ROLE NAME`;
or fills in a text field: `atspi_dump.py PID --fill WINDOW ROLE TEXT`.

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
    if depth == 1:
        # The object path stays with a window for its life: it tells windows apart.
        node["path"] = getattr(accessible, "path", None)
    try:
        extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        node["size"] = [extents.width, extents.height]
    except Exception:  # noqa: BLE001 - not every node is a component
        pass
    out.append(node)
    for index in range(accessible.childCount):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:  # noqa: BLE001
            continue
        _walk(child, depth + 1, out, limit)


def _find(accessible, role, name):
    if accessible is None:
        return None
    try:
        if accessible.getRoleName() == role and accessible.name == name:
            return accessible
        children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
    except Exception:  # noqa: BLE001
        return None
    for child in children:
        found = _find(child, role, name)
        if found is not None:
            return found
    return None


def _click(application, window, role, name):
    """Performs the first action (a button's or menu item's "click") of the first node
    with `role` and `name` in the application's top-level window number `window`."""
    target = _find(application.getChildAtIndex(window), role, name)
    if target is None:
        return {"clicked": False}
    action = target.queryAction()
    return {"clicked": bool(action.nActions) and bool(action.doAction(0))}


def _fill(application, window, role, text):
    """Replace the text of the first editable node with `role` in window number `window`."""
    target = _find_role(application.getChildAtIndex(window), role)
    if target is None:
        return {"filled": False}
    return {"filled": bool(target.queryEditableText().setTextContents(text))}


def _find_role(accessible, role):
    if accessible is None:
        return None
    try:
        if accessible.getRoleName() == role and "editable" in [
                pyatspi.stateToString(s) for s in accessible.getState().getStates()]:
            return accessible
        children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
    except Exception:  # noqa: BLE001
        return None
    for child in children:
        found = _find_role(child, role)
        if found is not None:
            return found
    return None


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
        if len(sys.argv) == 6 and sys.argv[2] == "--fill":
            json.dump(_fill(application, int(sys.argv[3]), sys.argv[4], sys.argv[5]), sys.stdout)
            return
        if len(sys.argv) == 6 and sys.argv[2] == "--click":
            json.dump(_click(application, int(sys.argv[3]), sys.argv[4], sys.argv[5]), sys.stdout)
            return
        _walk(application, 0, out)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
