"""A launched program: its output, its exit status, its windows and its process tree."""

import os
import signal
import subprocess
import threading
import time

from . import procs, wayland, x11
from .wait import WaitTimeout, wait_until


class App:
    """One process started by `Desktop.launch`. Ended (with its tree) on teardown, and
    killed by a watchdog when it outlives its per-process timeout."""

    def __init__(self, desktop, argv, env, name, timeout):
        self.desktop = desktop
        self.argv = list(argv)
        self.env = dict(env)
        self.name = name
        self.stdout_path = os.path.join(desktop.tmp, f"{name}.stdout")
        self.stderr_path = os.path.join(desktop.tmp, f"{name}.stderr")
        self.timed_out = False
        self.exec_time = time.time()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                self.argv, env=self.env, cwd=env.get("HOME"), stdin=subprocess.DEVNULL,
                stdout=out, stderr=err, start_new_session=True)
        self.pid = self.process.pid
        self._watchdog = threading.Timer(timeout, self._expire)
        self._watchdog.daemon = True
        self._watchdog.start()

    def __repr__(self):
        return f"App({self.name}, pid={self.pid}, returncode={self.process.returncode})"

    def _expire(self):
        if self.process.poll() is None:
            self.timed_out = True
            procs.kill_tree(self.pid)

    # Output and status ----------------------------------------------------------------

    @property
    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @property
    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @property
    def returncode(self):
        return self.process.poll()

    @property
    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=20.0):
        """Wait for the process to end and return its exit status (negative: the signal
        that ended it). Raises WaitTimeout if it is still running at the deadline."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"{self.name} still running after {timeout:g} s") from None
        if self.timed_out:
            raise WaitTimeout(f"{self.name} was killed by its per-process timeout")
        return status

    def wait_output(self, text, stream="stderr", timeout=20.0):
        """Wait until `text` appears on the process's stderr (or stdout) and return it all."""
        read = (lambda: self.stderr) if stream == "stderr" else (lambda: self.stdout)
        return wait_until(lambda: text in read() and read(), timeout,
                          message=lambda: f"{text!r} not on {stream}: {read()[-2000:]!r}")

    # Windows --------------------------------------------------------------------------

    def windows(self):
        """The visible top-level windows that carry this process's pid."""
        if self.desktop.backend == "wayland":
            return wayland.windows(self.desktop, self)
        return [x11.Window(self.desktop.display, wid)
                for wid in x11.search(self.desktop.display, "--onlyvisible", "--pid",
                                      str(self.pid))]

    def window(self, title=None, timeout=30.0):
        """Wait for a visible window of this process (with `title` if given) and return it.

        Fails early, with the program's stderr, when the process ends before showing one.
        """
        def find():
            if self.process.poll() is not None:
                raise _Ended()
            for window in self.windows():
                if title is None or window.title == title:
                    return window
            return None

        try:
            return wait_until(find, timeout, raise_on=(_Ended,), message=lambda: (
                f"no window{' titled ' + repr(title) if title else ''} of {self.name} "
                f"within {timeout:g} s; stderr: {self.stderr[-2000:]!r}"))
        except _Ended:
            raise AssertionError(f"{self.name} exited with {self.process.returncode} before "
                                 f"showing a window; stderr: {self.stderr[-2000:]!r}") from None

    # Process tree ---------------------------------------------------------------------

    def tree(self):
        """Pids of the process and all its descendants (web and network processes too)."""
        return procs.descendants(self.pid)

    def pss_kib(self):
        """Memory of the whole process tree: PSS summed over it, in KiB."""
        return procs.tree_pss_kib(self.pid)

    def uss_kib(self):
        """Memory private to the tree (not shared with any other process), in KiB."""
        return procs.tree_uss_kib(self.pid)

    def cpu_ticks(self):
        return procs.tree_cpu_ticks(self.pid)

    # Ending ---------------------------------------------------------------------------

    def close(self):
        """Close the program's windows as a user would (WM_DELETE_WINDOW to each)."""
        for window in self.windows():
            window.close()

    def terminate(self, timeout=10.0):
        """SIGTERM, then SIGKILL for whatever of the tree is still there at the deadline."""
        # Taken first: once the process is gone its children are no longer below it.
        tree = self.tree()
        if self.process.poll() is None:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        self.kill(tree)

    def kill(self, tree=None):
        tree = sorted(set(tree or []) | set(self.tree()))
        procs.kill_tree(self.pid)
        # Orphans of the tree were re-parented to this (subreaper) process; a pid that is
        # no longer below it may already belong to someone else and is left alone.
        ours = set(procs.descendants(os.getpid(), include_self=False))
        for pid in tree:
            if pid != self.pid and pid in ours:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            pass
        procs.reap([p for p in tree if p != self.pid])
        self._watchdog.cancel()


class _Ended(Exception):
    """The process ended, so the awaited window will never come."""
