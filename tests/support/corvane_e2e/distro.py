"""Clean Debian systems to run the AppImage on, as a user of that release would.

`prepare_roots` makes a minimal root of each release with debootstrap, with only what a
desktop user has (GTK 3, WebKitGTK 4.1, D-Bus, fonts, the CA store, FUSE) plus the Python
GObject bindings that the notification stand-in needs, and a user of its own. Roots are kept
in a cache folder (the build folder) and made again only when their recipe changes.

`System` starts one of them for a test: a copy-on-write view of the cached root (overlayfs),
with /proc, /dev, /sys and a fresh /tmp, in which commands run as the root's user (`chroot`,
then `setpriv`). Folders of the test are shared into it at the same path, so that paths mean
the same inside and out. Everything needs root and a private mount namespace, such as
`unshare --mount` gives.
"""

import fcntl
import json
import os
import shutil
import subprocess
from dataclasses import dataclass

MIRROR = os.environ.get("CORVANE_DEBIAN_MIRROR", "http://deb.debian.org/debian")
USER = "ana"
# Absolute, since the session's PATH (which runs these commands) leaves out sbin.
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"
UID = 1000

# What a desktop user has, by release: the engine's and the toolkit's runtime libraries
# (their dependencies come along), a session bus (dbus-x11 provides the session bus that
# the settings service depends on, which debootstrap cannot choose by itself), a font, the
# CA store and FUSE. passwd makes the user; python3-gi runs the notification stand-in.
_DESKTOP = ["libwebkit2gtk-4.1-0", "dbus", "dbus-x11", "fonts-dejavu-core", "ca-certificates",
            "fuse3", "passwd", "python3-gi"]


@dataclass(frozen=True)
class Release:
    suite: str
    name: str
    packages: tuple


RELEASES = {
    "bookworm": Release("bookworm", "Debian 12", ("libgtk-3-0", *_DESKTOP)),
    "trixie": Release("trixie", "Debian 13", ("libgtk-3-0t64", *_DESKTOP)),
}


def _recipe(release):
    return json.dumps({"suite": release.suite, "mirror": MIRROR, "packages": release.packages,
                       "user": [USER, UID], "variant": "minbase"}, sort_keys=True)


def _stamp(root):
    return os.path.join(root, ".corvane-root")


def _cached(root, release):
    try:
        with open(_stamp(root), encoding="utf-8") as f:
            return f.read() == _recipe(release)
    except OSError:
        return False


def _finish(partial, release):
    """The parts of the root that debootstrap leaves to the installer."""
    with open(os.path.join(partial, "etc", "hosts"), "w", encoding="utf-8") as f:
        f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
    subprocess.run(["chroot", partial, "useradd", "--create-home", "--uid", str(UID),
                    "--user-group", "--shell", "/bin/bash", "--comment", "Ana Souza", USER],
                   check=True, capture_output=True)
    for folder in ("var/cache/apt/archives", "var/lib/apt/lists"):
        path = os.path.join(partial, folder)
        for entry in os.listdir(path):
            if entry.endswith((".deb", "_Packages", "_Release", "_InRelease")):
                os.remove(os.path.join(path, entry))
    with open(_stamp(partial), "w", encoding="utf-8") as f:
        f.write(_recipe(release))


def _package_cache():
    """The machine's own package cache, where it can be used: a root made again (a fresh
    build folder, a changed recipe) then downloads only what is new, and debootstrap checks
    each cached package against the release's index before using it."""
    cache = "/var/cache/apt/archives"
    return [f"--cache-dir={cache}"] if os.access(cache, os.W_OK) else []


def prepare_roots(cache, suites, log=print):
    """The root folder of each release in `suites`, made in `cache` when missing or made
    from another recipe. Missing ones are made at the same time, since downloading takes
    most of the time. Raises RuntimeError with debootstrap's last words when one fails."""
    os.makedirs(cache, exist_ok=True)
    locks, roots, building = [], {}, {}
    try:
        for suite in suites:
            release = RELEASES[suite]
            lock = open(os.path.join(cache, f"{suite}.lock"), "w")
            locks.append(lock)
            # Another test run may be making the same root.
            fcntl.flock(lock, fcntl.LOCK_EX)
            roots[suite] = os.path.join(cache, suite)
            if _cached(roots[suite], release):
                continue
            partial = roots[suite] + ".partial"
            shutil.rmtree(partial, ignore_errors=True)
            log_path = roots[suite] + ".log"
            log(f"making a {release.name} ({suite}) root with debootstrap in {roots[suite]}")
            with open(log_path, "wb") as out:
                building[suite] = (partial, log_path, subprocess.Popen(
                    ["debootstrap", "--variant=minbase", *_package_cache(),
                     "--include=" + ",".join(release.packages), suite, partial, MIRROR],
                    stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
        for suite, (partial, log_path, process) in building.items():
            if process.wait() != 0:
                with open(log_path, encoding="utf-8", errors="replace") as f:
                    tail = f.read()[-3000:]
                raise RuntimeError(f"debootstrap {suite} failed (log: {log_path}):\n{tail}")
            _finish(partial, RELEASES[suite])
            shutil.rmtree(roots[suite], ignore_errors=True)
            os.rename(partial, roots[suite])
        return roots
    finally:
        for process in (p for _, _, p in building.values()):
            if process.poll() is None:
                process.kill()
                process.wait()
        for lock in locks:
            lock.close()


def in_private_mount_namespace():
    """Whether this process has a mount namespace of its own, apart from its parent's (that
    of the shell or of CTest that started it), so that its mounts end with it."""
    try:
        return os.stat("/proc/self/ns/mnt").st_ino != os.stat(f"/proc/{os.getppid()}/ns/mnt").st_ino
    except OSError:
        return False


def _mount(*args):
    subprocess.run(["mount", *args], check=True, capture_output=True)


class System:
    """A started root: a copy-on-write view of a cached one for a single test."""

    def __init__(self, cached_root, work, fuse=True):
        self.cached_root = cached_root
        self.work = str(work)
        self.path = os.path.join(self.work, "root")
        self.user, self.uid, self.gid = USER, UID, UID
        self.home = f"/home/{USER}"
        upper, scratch = os.path.join(self.work, "upper"), os.path.join(self.work, "scratch")
        for folder in (self.path, upper, scratch):
            os.makedirs(folder, exist_ok=True)
        try:
            _mount("-t", "overlay", "overlay", "-o",
                   f"lowerdir={cached_root},upperdir={upper},workdir={scratch}", self.path)
            _mount("-t", "proc", "proc", self.inside("/proc"))
            _mount("--rbind", "/dev", self.inside("/dev"))
            _mount("--rbind", "/sys", self.inside("/sys"))
            _mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", self.inside("/tmp"))
            if not fuse:
                # A machine without FUSE, as containers are: the device cannot be opened.
                _mount("--bind", "/dev/null", self.inside("/dev/fuse"))
        except BaseException:
            self.close()
            raise

    def inside(self, path):
        """The host's path of `path` in this system."""
        return os.path.join(self.path, path.lstrip("/"))

    def share(self, path, read_only=False):
        """Make the host's folder `path` appear at the same path in this system."""
        path = os.path.abspath(path)
        target = self.inside(path)
        os.makedirs(target, exist_ok=True)
        _mount("--bind", path, target)
        if read_only:
            _mount("-o", "remount,bind,ro", target)

    def own(self, *paths):
        """Give files and folders (and all that is in them) to the system's user."""
        for path in paths:
            os.chown(path, self.uid, self.gid)
            for folder, dirs, files in os.walk(path):
                for name in dirs + files:
                    os.chown(os.path.join(folder, name), self.uid, self.gid, follow_symlinks=False)

    def command(self, argv):
        """`argv` as the user runs it in this system, in the folder named by HOME (the
        environment passes through unchanged)."""
        return [CHROOT, self.path, "setpriv", f"--reuid={self.uid}", f"--regid={self.gid}",
                "--init-groups", "--", "/bin/sh", "-c", 'cd "${HOME:-/}" 2>/dev/null; exec "$@"',
                "sh", *argv]

    def run_as_root(self, argv):
        return subprocess.run(["chroot", self.path, *argv], check=True, capture_output=True,
                              text=True)

    def packages(self, *patterns):
        """"name version" of the installed packages that match `patterns`."""
        # Patterns that match no package only make dpkg-query's status non-zero.
        listed = subprocess.run(["chroot", self.path, "dpkg-query", "-W", "-f",
                                 "${db:Status-Abbrev} ${Package} ${Version}\\n", *patterns],
                                capture_output=True, text=True).stdout
        return ", ".join(" ".join(line.split()[1:]) for line in listed.splitlines()
                         if line.startswith("ii"))

    def trust(self, ca_file, layout="debian"):
        """Add a certificate authority to the system's trust store the way an administrator
        of a Debian system does (update-ca-certificates builds the bundle). With layout
        "fedora" the store is then laid out as on Fedora and its relatives instead: one bundle
        in /etc/pki/tls/certs/ca-bundle.crt and nothing in /etc/ssl/certs."""
        shutil.copyfile(ca_file, self.inside("/usr/local/share/ca-certificates/corvane-e2e.crt"))
        self.run_as_root(["update-ca-certificates"])
        if layout == "fedora":
            bundle = self.inside("/etc/pki/tls/certs/ca-bundle.crt")
            os.makedirs(os.path.dirname(bundle))
            shutil.copyfile(self.inside("/etc/ssl/certs/ca-certificates.crt"), bundle)
            shutil.rmtree(self.inside("/etc/ssl/certs"))

    def library(self, pid, name):
        """The file of the library `name` (a file name prefix) that process `pid` mapped,
        as a path in this system, or None."""
        with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as f:
            for line in f:
                path = line.rstrip("\n").split(None, 5)[-1]
                if os.path.basename(path).startswith(name) and path.startswith(self.path + "/"):
                    return path[len(self.path):]
        return None

    def _mounts_below(self):
        with open("/proc/self/mounts", encoding="utf-8") as f:
            points = [line.split()[1].encode().decode("unicode_escape") for line in f]
        return [p for p in points if p == self.path or p.startswith(self.path + "/")]

    def close(self):
        subprocess.run(["umount", "--recursive", self.path], capture_output=True)
        if self._mounts_below():
            subprocess.run(["umount", "--recursive", "--lazy", self.path], capture_output=True)
        # Never delete through a mount that is still there: /dev and the shared folders
        # are the host's own.
        if not self._mounts_below():
            shutil.rmtree(self.work, ignore_errors=True)


def os_release(root):
    """PRETTY_NAME of a root folder's /etc/os-release."""
    with open(os.path.join(root, "etc", "os-release"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("PRETTY_NAME="):
                return line.split("=", 1)[1].strip().strip('"')
    return "?"


if __name__ == "__main__":
    # python3 -m corvane_e2e.distro CACHE: make the roots that are missing, before the tests
    # run where the mirror cannot be reached.
    import sys

    for suite, root in prepare_roots(sys.argv[1], list(RELEASES)).items():
        print(f"{RELEASES[suite].name} ({suite}): {root}")
