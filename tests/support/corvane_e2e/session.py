"""A private desktop for one test: X server, session bus, home and XDG folders, and
stand-ins for the desktop's services, URL handler and tools."""

import json
import os
import re
import shutil
import signal
import subprocess

from . import procs
from .app import App
from .services import ServiceRecorder
from .wait import wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
# Deliberately not inherited from the caller: a developer's own DISPLAY, bus or XDG
# folders must never leak into a test. Only these pass through, for sanitizer builds.
PASS_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH",
                "G_DEBUG", "G_MESSAGES_DEBUG", "WEBKIT_DEBUG")
URL_SCHEMES = ("http", "https", "mailto", "corvane")
TOOLS = ("update-desktop-database", "xdg-mime", "gtk-update-icon-cache")
_DEFAULT = object()

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir={runtime}</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <!-- The limits of the distribution's session bus (Debian's session.conf), so the program
       meets here what it meets on a desktop; the daemon's own defaults are far lower. -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Recorder:
    """Invocations of a stand-in program (the URL handler, a desktop tool)."""

    def __init__(self, name, log_path):
        self.name = name
        self.log_path = log_path

    def calls(self):
        """Each invocation's arguments, as a list of lists, in order of arrival."""
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return [json.loads(line)["argv"] for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_call(self, predicate=None, timeout=20.0):
        """Wait for an invocation whose argument list satisfies `predicate` and return it."""
        return wait_until(
            lambda: next((c for c in self.calls() if predicate is None or predicate(c)), None),
            timeout, message=lambda: f"{self.name} not called as expected within "
                                     f"{timeout:g} s; calls: {self.calls()!r}")

    def fail_with(self, status):
        """Make later invocations exit with `status` (0 restores success)."""
        with open(self.log_path + ".status", "w") as f:
            f.write(str(status))


class UrlOpener(Recorder):
    """The desktop's default handler for web, mail and sign-in links, as GIO finds it."""

    @property
    def urls(self):
        return [argv[0] for argv in self.calls() if argv]

    def wait_url(self, url=None, timeout=20.0):
        """Wait until `url` (any URL when None; a callable is a predicate) was opened."""
        if callable(url):
            match = url
        else:
            match = lambda u: url is None or u == url  # noqa: E731
        return self.wait_call(lambda argv: bool(argv) and match(argv[0]), timeout)[0]


class WaylandProtocol:
    """The compositor's record of protocol messages, one line each, as weston writes them:
    `client 0x... rq xdg_toplevel@18.set_app_id("...")`."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        with open(self.path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def requests(self, interface_and_request):
        """(object, arguments text) of each request such as "xdg_toplevel.set_app_id"."""
        interface, request = interface_and_request.split(".")
        pattern = re.compile(rf" rq ({re.escape(interface)}@\d+)\.{re.escape(request)}\((.*)\)$")
        return [m.groups() for m in map(pattern.search, self.lines()) if m]


class Desktop:
    """Xvfb, a private session bus and a fresh home, started by `start()` and torn down
    by `close()`. Programs started with `launch` see only this desktop.

    With a `system` (a `distro.System`), the session is that system's user's: the bus,
    the stand-ins and the programs run in it as that user, with this desktop's folders
    shared into it at the same paths; the display stays this machine's."""

    def __init__(self, tmp, screen="1920x1080x24", backend=None, system=None):
        self.tmp = str(tmp)
        self.system = system
        self.screen = screen
        # "x11" (Xvfb) or "wayland" (weston's headless compositor); CORVANE_E2E_BACKEND
        # picks it for a whole run.
        self.backend = backend or os.environ.get("CORVANE_E2E_BACKEND", "x11")
        self.wayland_display = None
        self.home = os.path.join(self.tmp, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.config_home = os.path.join(self.home, ".config")
        self.cache_home = os.path.join(self.home, ".cache")
        self.state_home = os.path.join(self.home, ".local", "state")
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        self.bin_dir = os.path.join(self.tmp, "bin")
        self.logs = os.path.join(self.tmp, "logs")
        self.display = None
        self.bus_address = None
        self.apps = []
        self._daemons = []  # (name, Popen), ended in reverse order
        self._services = {}
        self._accessibility = False
        self._settings_env = {}
        self._window_manager = None
        self.opener = UrlOpener("URL handler", os.path.join(self.logs, "opened-urls.log"))
        self.tools = {name: Recorder(name, os.path.join(self.logs, f"{name}.log"))
                      for name in TOOLS}

    # Set-up ---------------------------------------------------------------------------

    def start(self):
        procs.become_subreaper()
        for path in (self.data_home, self.config_home, self.cache_home, self.state_home,
                     self.bin_dir, self.logs, os.path.join(self.data_home, "applications")):
            os.makedirs(path, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self._install_url_opener()
        self._install_tools()
        if self.system:
            if self.backend == "wayland":
                import pytest
                pytest.skip("another system's session runs on this machine's X server only")
            self.system.share(self.tmp)
            self.system.share(os.path.dirname(HERE), read_only=True)
            self.system.own(self.tmp)
        if self.backend == "wayland":
            self._start_weston()
            # Windows are observed through the accessibility tree there.
            self._accessibility = True
        else:
            self._start_x()
        self._start_bus()
        return self

    def _command(self, argv):
        """How the session's own programs are started: in its system, as its user."""
        return self.system.command(argv) if self.system else list(argv)

    def hand_over(self, *paths):
        """Give what the test made for the session's user (files in its home) to that
        user; on this machine's own session the test's user is the session's."""
        if self.system:
            self.system.own(*paths)

    def _spawn(self, name, argv, inside=True, **kwargs):
        log = open(os.path.join(self.logs, f"{name}.log"), "ab")
        if inside:
            argv = self._command(argv)
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stderr=log,
                                   start_new_session=True, **kwargs)
        log.close()
        self._daemons.append((name, process))
        return process

    def _start_x(self):
        # On a machine loaded with many tests at once, the keymap compiler that Xvfb runs at
        # start now and then fails ("XKB: Failed to compile keymap"); a second start succeeds.
        for attempt in range(3):
            read_fd, write_fd = os.pipe()
            process = self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                           self.screen, "-nolisten", "tcp", "-noreset"],
                                  inside=False, pass_fds=(write_fd,), stdout=subprocess.DEVNULL)
            os.close(write_fd)
            # Xvfb writes the display number once it accepts connections.
            with os.fdopen(read_fd) as reader:
                number = reader.readline().strip()
            if number.isdigit():
                self.display = f":{number}"
                return
            process.kill()
            process.wait()
            self._daemons.remove(("xvfb", process))
        raise RuntimeError(f"Xvfb did not start: {self._log('xvfb')}")

    def _start_weston(self):
        """weston's headless compositor with software rendering, on a socket in the
        session's runtime folder. It has no input devices: tests act through the
        accessibility tree instead of keys and clicks."""
        if not shutil.which("weston"):
            import pytest
            pytest.skip("weston is not installed (apt-get install -y weston)")
        width, height = self.screen.split("x")[:2]
        socket_name = "wayland-e2e"
        self._spawn("weston", ["weston", "--backend=headless-backend.so", "--use-pixman",
                               f"--socket={socket_name}", f"--width={width}",
                               f"--height={height}", "--idle-time=0", "--debug"],
                    stdout=subprocess.DEVNULL, env=self._base_env())
        socket_path = os.path.join(self.runtime_dir, socket_name)
        wait_until(lambda: os.path.exists(socket_path), 30,
                   message=lambda: f"weston did not start: {self._log('weston')}")
        self.wayland_display = socket_name

    def watch_wayland_protocol(self):
        """Under Wayland: start recording every protocol request and event that clients
        exchange with the compositor from now on (weston's debug stream) and return a
        WaylandProtocol whose `lines()` reads the record."""
        path = os.path.join(self.logs, f"wayland-protocol-{len(self._daemons)}.log")
        open(path, "w").close()
        self._spawn("weston-debug", ["weston-debug", "-o", path, "proto"],
                    stdout=subprocess.DEVNULL, env=self._base_env())
        return WaylandProtocol(path)

    def _start_bus(self):
        config = os.path.join(self.tmp, "session-bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG.format(runtime=self.runtime_dir))
        # The bus starts activatable services (the accessibility bus) with its own
        # environment, so it gets the session's.
        env = self._base_env()
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        process = self._spawn("dbus", ["dbus-daemon", "--nofork", f"--config-file={config}",
                                       "--print-address=1"], stdout=subprocess.PIPE, env=env)
        address = process.stdout.readline().decode().strip()
        process.stdout.close()
        if not address:
            raise RuntimeError(f"dbus-daemon did not start: {self._log('dbus')}")
        self.bus_address = address

    def _install_url_opener(self):
        desktop_file = os.path.join(self.data_home, "applications", "e2e-url-recorder.desktop")
        mime_types = ";".join(f"x-scheme-handler/{s}" for s in URL_SCHEMES) + ";"
        with open(desktop_file, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=URL recorder\nNoDisplay=true\n"
                    f"Exec={PYTHON} {HERE}/recorder.py {self.opener.log_path} %u\n"
                    f"MimeType={mime_types}\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in URL_SCHEMES:
                f.write(f"x-scheme-handler/{scheme}=e2e-url-recorder.desktop\n")

    def _install_tools(self):
        for name, recorder in self.tools.items():
            path = os.path.join(self.bin_dir, name)
            with open(path, "w") as f:
                f.write(f"#!/bin/sh\nexec {PYTHON} {HERE}/recorder.py "
                        f"'{recorder.log_path}' \"$@\"\n")
            os.chmod(path, 0o755)

    # Environment and programs ---------------------------------------------------------

    def _base_env(self):
        env = {key: os.environ[key] for key in PASS_THROUGH if key in os.environ}
        user = self.system.user if self.system else None
        env.update({
            "HOME": self.home,
            "USER": user or os.environ.get("USER", "root"),
            "LOGNAME": user or os.environ.get("LOGNAME", os.environ.get("USER", "root")),
            "PATH": f"{self.bin_dir}:/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "DISPLAY": self.display or "",
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_STATE_HOME": self.state_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "XDG_SESSION_TYPE": "x11",
            "GDK_BACKEND": "x11",
        })
        if self.backend == "wayland":
            del env["DISPLAY"]
            env.update({"XDG_SESSION_TYPE": "wayland", "GDK_BACKEND": "wayland",
                        "WAYLAND_DISPLAY": self.wayland_display or ""})
        env.update(self._settings_env)
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if not self._accessibility:
            # Without a reader of the accessibility tree there is no need to start its
            # bus in every program; enable_accessibility() turns this off.
            env["NO_AT_BRIDGE"] = "1"
        return env

    @property
    def env(self):
        """The environment of a user session on this desktop (a fresh copy)."""
        return self._base_env()

    def launch(self, *args, env=None, binary=None, url=_DEFAULT, timeout=120.0, name=None):
        """Start the program as a user of this desktop would and return its App.

        `binary` defaults to $CORVANE_BINARY (the test is skipped when it is unset);
        `url` (CORVANE_URL) defaults to the test server on http://localhost:5173, None
        leaves it unset; `env` adds or overrides variables (a value of None removes one).
        The process is killed after `timeout` seconds if still running.
        """
        if binary is None:
            binary = os.environ.get("CORVANE_BINARY")
            if not binary:
                import pytest
                pytest.skip("CORVANE_BINARY is not set")
        if os.sep in binary:
            binary = os.path.abspath(binary)  # the program starts in HOME, not here
        environment = self._base_env()
        if url is _DEFAULT:
            url = "http://localhost:5173"
        if url is not None:
            environment["CORVANE_URL"] = url
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value
        name = name or f"{os.path.basename(binary)}-{len(self.apps) + 1}"
        app = App(self, self._command([binary, *args]), environment, name, timeout)
        self.apps.append(app)
        return app

    def run(self, argv, timeout=30.0, env=None, **kwargs):
        """Run a helper command on this desktop and wait for it (subprocess.run)."""
        environment = self._base_env()
        environment.update(env or {})
        return subprocess.run(self._command(argv), env=environment, timeout=timeout,
                              capture_output=True, text=True, **kwargs)

    # Optional desktop parts -----------------------------------------------------------

    def notifications(self):
        """The notification server stand-in (org.freedesktop.Notifications)."""
        return self._service("notifications")

    def file_manager(self):
        """The file manager stand-in (org.freedesktop.FileManager1)."""
        return self._service("file-manager")

    def codec_installer(self):
        """The desktop's package installer stand-in (org.freedesktop.PackageKit, its session
        interface org.freedesktop.PackageKit.Modify)."""
        return self._service("codec-installer")

    def dock(self):
        """A dock that reads launcher entries: owns com.canonical.Unity and records every
        com.canonical.Unity.LauncherEntry signal (`calls("Update")`, with `path`)."""
        return self._service("dock")

    def _service(self, name):
        if name in self._services:
            return self._services[name]
        log = os.path.join(self.logs, f"{name}-calls.jsonl")
        process = self._spawn(name, [PYTHON, "-m", "corvane_e2e.services", name, log],
                              stdout=subprocess.PIPE,
                              env=dict(self._base_env(), PYTHONPATH=os.path.dirname(HERE)))
        line = process.stdout.readline().decode().strip()
        process.stdout.close()
        if line != "ready":
            raise RuntimeError(f"stand-in {name} did not start: {self._log(name)}")
        self._services[name] = ServiceRecorder(name, log, process)
        return self._services[name]

    def window_manager(self):
        """Start a small window manager (openbox), needed for minimising, activation and
        the _NET_WM_STATE / _NET_ACTIVE_WINDOW properties. Returns when it manages.
        Under Wayland the compositor manages windows itself, and this does nothing."""
        if self.backend == "wayland":
            return None
        if self._window_manager is None:
            if not shutil.which("openbox"):
                import pytest
                pytest.skip("openbox is not installed (apt-get install -y openbox)")
            self._window_manager = self._spawn(
                "openbox", ["openbox", "--sm-disable"], inside=False, stdout=subprocess.DEVNULL,
                env=self._base_env())
            from .x11 import _cardinals
            wait_until(lambda: _cardinals(self.display, None, "_NET_SUPPORTING_WM_CHECK",
                                          "32x"), 15,
                       message=lambda: f"openbox did not start: {self._log('openbox')}")
        return self._window_manager

    def set_proxy(self, host, port, ignore_hosts=()):
        """Set a manual HTTP and HTTPS proxy in this desktop's settings only (GNOME's
        org.gnome.system.proxy, in a private keyfile settings backend): programs launched
        from now on see it as a GNOME session's proxy, and no proxy variable is set."""
        folder = os.path.join(self.config_home, "glib-2.0", "settings")
        os.makedirs(folder, exist_ok=True)
        hosts = ", ".join(f"'{h}'" for h in ignore_hosts)
        with open(os.path.join(folder, "keyfile"), "w") as f:
            f.write(f"[system/proxy]\nmode='manual'\nignore-hosts=[{hosts}]\n\n"
                    f"[system/proxy/http]\nhost='{host}'\nport={port}\n\n"
                    f"[system/proxy/https]\nhost='{host}'\nport={port}\n")
        self._settings_env = {"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"}

    def _accessible_action(self, app, action, window, role, value, timeout):
        result = self.run([PYTHON, "-m", "corvane_e2e.atspi_dump", str(app.pid), f"--{action}",
                           str(window), role, value], timeout=timeout + 10,
                          env={"PYTHONPATH": os.path.dirname(HERE), "NO_AT_BRIDGE": "1"})
        if result.returncode != 0:
            raise RuntimeError(f"AT-SPI {action} failed: {result.stderr.strip()}")
        return json.loads(result.stdout or "{}")

    def click_accessible(self, app, window, role, name, timeout=10.0):
        """Click the node `role`/`name` (a button, a menu item) in `app`'s top-level window
        number `window` through its accessibility action, as assistive technology does.
        Needs enable_accessibility(). Returns whether the click was done."""
        return self._accessible_action(app, "click", window, role, name, timeout).get(
            "clicked", False)

    def fill_accessible(self, app, window, role, text, timeout=10.0):
        """Replace the text of the first editable `role` node (a "text" entry) in `app`'s
        top-level window number `window`, as assistive technology does."""
        return self._accessible_action(app, "fill", window, role, text, timeout).get(
            "filled", False)

    def enable_accessibility(self):
        """Let programs launched from now on publish their accessibility tree, so that
        `texts(app)` can read what their windows and dialogs show."""
        self._accessibility = True

    def accessible_tree(self, app, timeout=10.0):
        """The accessibility tree of `app` as a list of nodes (dicts with "role", "name",
        "text", "depth"), read by a separate AT-SPI client on this desktop."""
        result = self.run([PYTHON, "-m", "corvane_e2e.atspi_dump", str(app.pid)],
                          timeout=timeout + 10,
                          env={"PYTHONPATH": os.path.dirname(HERE), "NO_AT_BRIDGE": "1"})
        if result.returncode != 0:
            raise RuntimeError(f"AT-SPI read failed: {result.stderr.strip()}")
        return json.loads(result.stdout)

    def texts(self, app):
        """Every name and text shown in `app`'s windows and dialogs, in tree order."""
        out = []
        for node in self.accessible_tree(app):
            for key in ("name", "text"):
                if node.get(key) and node[key] not in out:
                    out.append(node[key])
        return out

    def wait_text(self, app, predicate, timeout=20.0):
        """Wait until one of `app`'s shown texts satisfies `predicate` (a callable, or a
        substring) and return that text."""
        match = predicate if callable(predicate) else (lambda t: predicate in t)
        return wait_until(lambda: next((t for t in self.texts(app) if match(t)), None),
                          timeout, interval=0.3,
                          message=lambda: f"no matching text in {app.name} within "
                                          f"{timeout:g} s")

    def screenshot(self, name="screen"):
        """Save the whole screen as <tmp>/<name>.png and return the path (X11 only)."""
        path = os.path.join(self.tmp, f"{name}.png")
        if self.display is None:
            return None
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       capture_output=True, timeout=30)
        return path

    # Teardown -------------------------------------------------------------------------

    def _log(self, name):
        try:
            with open(os.path.join(self.logs, f"{name}.log"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def close(self):
        for app in self.apps:
            app.terminate(timeout=5)
        for name, process in reversed(self._daemons):
            tree = procs.descendants(process.pid)
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    pass
            procs.kill_tree(process.pid)
            ours = set(procs.descendants(os.getpid(), include_self=False))
            for pid in tree[1:]:
                if pid in ours:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                pass
            procs.reap(tree[1:])
        # Helpers that detached from the bus (the accessibility bus launcher) were
        # re-parented to this process; end those too.
        stray = [p for p in procs.descendants(os.getpid(), include_self=False)
                 if self._belongs_here(p)]
        for pid in stray:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        procs.reap(stray)
        self._daemons.clear()

    def _belongs_here(self, pid):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read()
        except OSError:
            return False
        return f"XDG_RUNTIME_DIR={self.runtime_dir}".encode() in environ.split(b"\0")

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
