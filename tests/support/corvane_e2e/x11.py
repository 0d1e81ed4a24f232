"""What the X server shows of a program's window, read with xdotool, xprop and xwininfo."""

import contextlib
import ctypes
import re
import subprocess

from .wait import wait_until

# WM_HINTS flag bits (ICCCM 4.1.2.4) and WM_NORMAL_HINTS bits (4.1.2.3).
_URGENCY_HINT = 1 << 8
_P_MIN_SIZE = 1 << 4
_P_MAX_SIZE = 1 << 5


def _run(display, *argv, check=True):
    result = subprocess.run(list(argv), env={"DISPLAY": display, "PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"},
                            capture_output=True, text=True, timeout=20)
    if check and result.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed ({result.returncode}): {result.stderr.strip()}")
    return result


def _cardinals(display, window, prop, fmt="32i"):
    """The values of a 32-bit property as integers, or None when it is not set."""
    args = ["xprop", "-notype"]
    if window is None:
        args.append("-root")
    else:
        args += ["-id", str(window)]
    args += ["-f", prop, fmt, " = $0+\n", prop]
    out = _run(display, *args, check=False).stdout
    match = re.search(r"= (.*)$", out, re.M)
    if not match or "not found" in out or "no such atom" in out:
        return None
    try:
        return [int(v, 0) for v in match.group(1).split(",")]
    except ValueError:
        return None


def _atoms(display, window, prop):
    args = ["xprop", "-notype"] + (["-root"] if window is None else ["-id", str(window)])
    out = _run(display, *args, prop, check=False).stdout
    match = re.search(r"= (.*)$", out, re.M)
    if not match:
        return []
    return [a.strip() for a in match.group(1).split(",") if a.strip()]


def search(display, *criteria):
    """Window ids that `xdotool search` finds for `criteria` (for example "--pid", "42")."""
    out = _run(display, "xdotool", "search", *criteria, check=False).stdout
    return [int(line) for line in out.split() if line.strip().isdigit()]


def active_window(display):
    """The window the window manager reports as active (needs a window manager)."""
    values = _cardinals(display, None, "_NET_ACTIVE_WINDOW", "32x")
    return values[0] if values and values[0] else None


def focused_window(display):
    """The window that has the X input focus (works without a window manager)."""
    out = _run(display, "xdotool", "getwindowfocus", "-f", check=False).stdout.strip()
    return int(out) if out.isdigit() else None


class Window:
    """One top-level window of the program under test."""

    def __init__(self, display, wid):
        self.display = display
        self.id = wid

    def __repr__(self):
        return f"Window(0x{self.id:x})"

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return hash(self.id)

    # Properties -----------------------------------------------------------------------

    @property
    def title(self):
        out = _run(self.display, "xprop", "-notype", "-id", str(self.id), "_NET_WM_NAME",
                   check=False).stdout
        match = re.search(r'= "(.*)"$', out, re.M)
        if match:
            return re.sub(r"\\(.)", r"\1", match.group(1))
        return _run(self.display, "xdotool", "getwindowname", str(self.id)).stdout.rstrip("\n")

    @property
    def geometry(self):
        """(x, y, width, height) of the window's client area, x/y relative to the root."""
        out = _run(self.display, "xwininfo", "-id", str(self.id)).stdout
        value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))  # noqa: E731
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"),
                value("Width"), value("Height"))

    @property
    def size(self):
        """(width, height) of the client area, the window's inner size."""
        return self.geometry[2:]

    @property
    def mapped(self):
        out = _run(self.display, "xwininfo", "-id", str(self.id)).stdout
        return "IsViewable" in out

    def _normal_hints(self):
        return _cardinals(self.display, self.id, "WM_NORMAL_HINTS")

    @property
    def min_size(self):
        """The minimum size from WM_NORMAL_HINTS, or None when the program set none."""
        hints = self._normal_hints()
        if not hints or len(hints) < 7 or not hints[0] & _P_MIN_SIZE:
            return None
        return (hints[5], hints[6])

    @property
    def max_size(self):
        hints = self._normal_hints()
        if not hints or len(hints) < 9 or not hints[0] & _P_MAX_SIZE:
            return None
        return (hints[7], hints[8])

    @property
    def urgent(self):
        """Whether the window asks for attention: the ICCCM urgency hint, or the EWMH
        demands-attention state that a window manager may set instead."""
        hints = _cardinals(self.display, self.id, "WM_HINTS")
        if hints and hints[0] & _URGENCY_HINT:
            return True
        return "_NET_WM_STATE_DEMANDS_ATTENTION" in self.state

    @property
    def state(self):
        """The _NET_WM_STATE atoms (names) the window manager set on the window."""
        return set(_atoms(self.display, self.id, "_NET_WM_STATE"))

    @property
    def minimised(self):
        """True when the window is iconic: WM_STATE says so, or the EWMH hidden state."""
        values = _cardinals(self.display, self.id, "WM_STATE")
        if values and values[0] == 3:
            return True
        return "_NET_WM_STATE_HIDDEN" in self.state

    @property
    def wm_class(self):
        """WM_CLASS as (instance, class), or None when it is not set."""
        out = _run(self.display, "xprop", "-notype", "-id", str(self.id), "WM_CLASS",
                   check=False).stdout
        values = re.findall(r'"((?:[^"\\]|\\.)*)"', out)
        return tuple(values) if len(values) == 2 else None

    @property
    def transient_for(self):
        """The window id in WM_TRANSIENT_FOR, or None when the window is no dialog of another."""
        values = _cardinals(self.display, self.id, "WM_TRANSIENT_FOR", "32x")
        return values[0] if values and values[0] else None

    @property
    def pid(self):
        values = _cardinals(self.display, self.id, "_NET_WM_PID", "32c")
        return values[0] if values else None

    @property
    def active(self):
        """Whether this window is the active one (as the window manager says) or, without
        a window manager, holds the input focus."""
        active = active_window(self.display)
        if active is not None:
            return active == self.id
        return focused_window(self.display) == self.id

    # Actions --------------------------------------------------------------------------

    def key(self, *keys):
        """Press keys as a user would, for example key("ctrl+equal").

        The window is focused first and the keys go through XTEST, so they are real
        input rather than synthetic events that toolkits may ignore.
        """
        _run(self.display, "xdotool", "windowfocus", "--sync", str(self.id), check=False)
        _run(self.display, "xdotool", "key", "--clearmodifiers", *keys)

    def type(self, text):
        _run(self.display, "xdotool", "windowfocus", "--sync", str(self.id), check=False)
        _run(self.display, "xdotool", "type", "--delay", "20", text)

    def click(self, x, y, button=1):
        """Click at (x, y) relative to the window's client area."""
        _run(self.display, "xdotool", "mousemove", "--window", str(self.id), str(x), str(y),
             "click", str(button))

    def minimise(self, timeout=10):
        """Iconify the window through the window manager and wait until it is."""
        _run(self.display, "xdotool", "windowminimize", str(self.id))
        wait_until(lambda: self.minimised, timeout, message=f"{self} did not minimise")

    def activate(self):
        _run(self.display, "xdotool", "windowactivate", "--sync", str(self.id), check=False)

    def resize(self, width, height):
        _run(self.display, "xdotool", "windowsize", "--sync", str(self.id), str(width),
             str(height), check=False)

    def close(self):
        """Ask the program to close the window, as the close button of a title bar does
        (a WM_DELETE_WINDOW message), rather than destroying it from outside."""
        send_delete_window(self.display, self.id)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


@contextlib.contextmanager
def _connection(display):
    """libX11 with the prototypes used here, and a connection to `display`."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XGetImage.restype = ctypes.c_void_p
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                               ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XGetPixel.restype = ctypes.c_ulong
    xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        yield xlib, dpy
    finally:
        xlib.XCloseDisplay(dpy)


def send_delete_window(display, wid):
    """Send the ICCCM WM_DELETE_WINDOW client message to `wid`."""
    with _connection(display) as (xlib, dpy):
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = wid
        event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(dpy, wid, 0, 0, ctypes.byref(event))
        xlib.XFlush(dpy)


def pixel(display, wid, x, y):
    """The colour of one pixel of window `wid` as the X server holds it, "#RRGGBB"."""
    with _connection(display) as (xlib, dpy):
        image = xlib.XGetImage(dpy, wid, x, y, 1, 1, 0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            raise RuntimeError(f"cannot read the pixels of window 0x{wid:x}")
        value = xlib.XGetPixel(image, 0, 0) & 0xFFFFFF
        xlib.XDestroyImage(image)
        return f"#{value:06X}"
