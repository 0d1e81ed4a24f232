"""What a Wayland compositor lets a test see of a program's windows. Wayland gives clients no
view of other clients' windows, so the harness reads them from the program's accessibility
tree: the top-level nodes are its windows, their names the titles, their content the inner
size, and the buttons of the client-side title bar close them as a user would."""

# Roles of the accessibility tree's top-level nodes that are windows.
WINDOW_ROLES = ("frame", "dialog", "alert", "file chooser")


def _skip(reason):
    # Imported here: the desktop's stand-ins load this package on systems without pytest.
    import pytest
    pytest.skip(reason)


def _subtrees(nodes):
    """Split a dumped tree into (index, top-level node, its descendants) per window."""
    out = []
    index = -1
    for node in nodes:
        if node["depth"] == 1:
            index += 1
            out.append([index, node, []])
        elif node["depth"] > 1 and out:
            out[-1][2].append(node)
    return out


def windows(desktop, app):
    try:
        nodes = desktop.accessible_tree(app)
    except RuntimeError:
        return []
    return [Window(desktop, app, index, node, below)
            for index, node, below in _subtrees(nodes)
            if node["role"] in WINDOW_ROLES and "visible" in node.get("states", [])]


class Window:
    """One top-level window of the program, as its accessibility tree shows it."""

    def __init__(self, desktop, app, index, node, below):
        self.desktop = desktop
        self.app = app
        self.index = index
        self.id = node.get("path") or index
        self.role = node["role"]
        self.title = node["name"] or ""
        self._node = node
        self._below = below

    def __repr__(self):
        return f"WaylandWindow({self.index}, {self.role}, {self.title!r})"

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return hash(self.id)

    @property
    def size(self):
        """The inner size: the window's content below the client-side title bar."""
        content = next((n for n in self._below if n["depth"] == 2 and n["role"] != "panel"
                        and "size" in n), None)
        return tuple(content["size"]) if content else None

    @property
    def mapped(self):
        return "showing" in self._node.get("states", [])

    @property
    def active(self):
        return "active" in self._node.get("states", [])

    @property
    def pid(self):
        return self.app.pid

    def press(self, role, name):
        """Press the button or menu item `name` in this window through its accessible
        action (no input device needed)."""
        return self.desktop.click_accessible(self.app, self.index, role, name)

    def fill(self, text, role="text"):
        """Replace the text of the window's first editable text field."""
        return self.desktop.fill_accessible(self.app, self.index, role, text)

    def close(self):
        """The title bar's close button, as a user would press it."""
        if not self.press("push button", "Close"):
            _skip(f"{self.role} windows have no close button to press under Wayland")

    def __getattr__(self, name):
        # Input, window-manager state and X11 properties have no Wayland counterpart that
        # a test client can reach.
        if name in ("key", "type", "click", "minimise", "activate", "resize", "min_size", "max_size",
                    "urgent", "state", "minimised", "geometry", "wm_class", "transient_for"):
            _skip(f"Window.{name} is not observable under Wayland")
        raise AttributeError(name)
