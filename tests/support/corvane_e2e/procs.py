"""Process trees: finding descendants, summing their memory, ending them."""

import ctypes
import os
import signal
import time

_PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Make orphaned descendants (daemons that double-fork) re-parent to this process.

    Without it a helper that detaches from its parent escapes every tree walk and
    outlives the test; with it, it stays a descendant that teardown can find and end.
    """
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def _parent_map():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        # The command name may hold spaces and parentheses; the fields after it do not.
        rest = stat[stat.rfind(")") + 2:].split()
        if len(rest) > 1:
            parents[int(entry)] = int(rest[1])
    return parents


def descendants(pid, include_self=True):
    """Return the pids of `pid` and every process below it, parents before children."""
    parents = _parent_map()
    children = {}
    for child, parent in parents.items():
        children.setdefault(parent, []).append(child)
    order = [pid] if include_self and pid in parents else []
    queue = [pid]
    while queue:
        for child in sorted(children.get(queue.pop(0), [])):
            order.append(child)
            queue.append(child)
    return order


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def pss_kib(pid):
    """Proportional set size of one process in KiB, or 0 when it is gone or unreadable."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def uss_kib(pid):
    """Memory private to one process (Private_Clean + Private_Dirty) in KiB.

    Unlike PSS it does not shrink when other processes on the machine map the same
    libraries, so it is the steadier figure on a shared machine.
    """
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
    except (OSError, ValueError):
        pass
    return total


def tree_uss_kib(pid):
    return sum(uss_kib(p) for p in descendants(pid))


def tree_pss_kib(pid):
    """PSS summed over `pid` and all its descendants, in KiB."""
    return sum(pss_kib(p) for p in descendants(pid))


def cpu_ticks(pid):
    """User plus system CPU time of one process in clock ticks (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode("utf-8", "replace")
    except OSError:
        return 0
    rest = stat[stat.rfind(")") + 2:].split()
    # Fields 14 and 15 of stat (utime, stime) are 11 and 12 after the command name.
    return int(rest[11]) + int(rest[12])


def tree_cpu_ticks(pid):
    return sum(cpu_ticks(p) for p in descendants(pid))


def kill_tree(pid, sig=signal.SIGKILL):
    """Send `sig` to `pid` and everything below it, children first so none re-spawns."""
    for p in reversed(descendants(pid)):
        try:
            os.kill(p, sig)
        except (ProcessLookupError, PermissionError):
            pass


def reap(pids, timeout=5.0):
    """Wait (up to `timeout`) for the given re-parented orphans to end and collect their
    exit statuses, so they leave no zombies and are really gone when this returns.

    Only the given pids are waited for: a blanket waitpid(-1) would steal the statuses
    that subprocess.Popen objects still have to read.
    """
    pending = set(pids)
    deadline = time.monotonic() + timeout
    while pending:
        for pid in list(pending):
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                done = pid  # not ours to reap; its own parent collects it
            if done:
                pending.discard(pid)
        if not pending or time.monotonic() >= deadline:
            return
        time.sleep(0.01)
