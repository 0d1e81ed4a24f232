#!/usr/bin/python3
"""What a machine must offer to run the AppImage, measured from the AppDir.

For every ELF file in the AppDir: the newest GLIBC_, GLIBCXX_ and CXXABI_ symbol versions it
needs, and the library files it needs (DT_NEEDED) that the AppDir does not carry where the file's
run path looks. For the program's own files (the launcher, the core library and the web process
extension): the newest GLib, GTK, WebKitGTK and libsoup release whose API they call, from the
version ("Since:") that the libraries' GObject introspection data gives each function, class and
interface.

Every library file taken from the host must be on the list of names that every supported
distribution ships (packaging/host_libraries.txt, or --host-libraries FILE); the exit status is 1
when one is not. With --readme the needs are also checked against the floor that the README
states in its table between the markers "<!-- floor -->" and "<!-- /floor -->" (rows
"| glibc | 2.35 | ..."), and the exit status is 1 when the bundle needs more than that.

    packaging/floor.py --appdir build/packaging/AppDir [--readme README.md] [--gir-dir DIR]
"""

import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# Symbol-version families of the C and C++ runtimes.
RUNTIME_FAMILIES = ("GLIBC", "GLIBCXX", "CXXABI")
# Introspection namespaces by the library release whose version they carry.
API_FAMILIES = {
    "GLib": ("GLib-2.0", "GObject-2.0", "Gio-2.0"),
    "GTK": ("Gtk-3.0", "Gdk-3.0"),
    "WebKitGTK": ("WebKit2-4.1", "WebKit2WebExtension-4.1", "JavaScriptCore-4.1"),
    "libsoup": ("Soup-3.0",),
}
OWN_FILES = ("usr/bin/corvane-desktop", "usr/lib/libcorvane-desktop-core.so",
             "usr/lib/corvane-web-process/libcorvane-web-process.so")
HOST_LIBRARIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_libraries.txt")
GIR_NS = "{http://www.gtk.org/introspection/core/1.0}"
C_NS = "{http://www.gtk.org/introspection/c/1.0}"
GLIB_NS = "{http://www.gtk.org/introspection/glib/1.0}"


def version_key(text):
    return tuple(int(part) for part in re.findall(r"\d+", text))


def elf_files(appdir):
    for folder, _, names in os.walk(appdir):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def needed_versions(path):
    """The symbol versions a file needs from other objects (its version-needs section); a
    weak need is no need, since the loader goes on without it."""
    out = subprocess.run(["readelf", "-V", "-W", path], capture_output=True, text=True,
                         check=True).stdout
    return {name for name, flags in re.findall(r"Name: ([A-Z_]+_[0-9][0-9.]*)\s+Flags: (\S+)", out)
            if "WEAK" not in flags}


def newest(versions, family):
    ours = [v for v in versions if v.startswith(family + "_") and
            re.fullmatch(rf"{family}_[0-9.]+", v)]
    return max(ours, key=version_key) if ours else None


def dynamic_section(path):
    """The library files a file needs and the folders its run path names, in that order."""
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True,
                         check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    run_path = []
    for entry in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library (?:runpath|rpath): \[([^\]]*)\]", out):
        for folder in entry.split(":"):
            folder = folder.replace("${ORIGIN}", "$ORIGIN")
            run_path.append(folder.replace("$ORIGIN", os.path.dirname(path)))
    return needed, run_path


def from_host(appdir):
    """Library file -> the AppDir's files that need it, for every needed file that the needing
    file's run path does not find inside the AppDir."""
    taken = {}
    for path in elf_files(appdir):
        needed, run_path = dynamic_section(path)
        inside = [d for d in run_path if os.path.realpath(d).startswith(os.path.realpath(appdir))]
        for name in needed:
            if not any(os.path.isfile(os.path.join(d, name)) for d in inside):
                taken.setdefault(name, []).append(os.path.relpath(path, appdir))
    return taken


def host_library_list(path):
    """The first word of each line that is neither empty nor a comment."""
    with open(path, encoding="utf-8") as f:
        return {line.split()[0] for line in f if line.strip() and not line.startswith("#")}


def undefined_symbols(path):
    out = subprocess.run(["nm", "-D", "--undefined-only", path], capture_output=True,
                         text=True, check=True).stdout
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}


def gir_versions(gir_dir, namespace):
    """C symbol -> the release that introduced it, for one introspection namespace. A
    member without its own version inherits the version of the type it belongs to."""
    path = os.path.join(gir_dir, f"{namespace}.gir")
    if not os.path.exists(path):
        raise SystemExit(f"floor: {path} is missing (its -dev package ships it)")
    versions = {}

    def visit(element, inherited):
        own = element.get("version") or inherited
        identifier = element.get(f"{C_NS}identifier")
        if identifier and own:
            versions[identifier] = own
        get_type = element.get(f"{GLIB_NS}get-type")
        if get_type and own:
            versions[get_type] = own
        for child in element:
            visit(child, own)

    root = ET.parse(path).getroot()
    for top in root.iter(f"{GIR_NS}namespace"):
        for element in top:
            visit(element, None)
    return versions


def api_levels(appdir, gir_dir):
    used = set()
    for name in OWN_FILES:
        path = os.path.join(appdir, name)
        if os.path.exists(path):
            used |= undefined_symbols(path)
    levels = {}
    for family, namespaces in API_FAMILIES.items():
        versions = {}
        for namespace in namespaces:
            versions.update(gir_versions(gir_dir, namespace))
        calls = {s: versions[s] for s in used if s in versions}
        if not calls:
            levels[family] = (None, [])
            continue
        top = max(calls.values(), key=version_key)
        levels[family] = (top, sorted(s for s, v in calls.items() if v == top))
    return levels


def readme_floor(readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"<!-- floor -->(.*?)<!-- /floor -->", text, re.S)
    if not match:
        raise SystemExit(f"floor: {readme} has no <!-- floor --> table")
    floor = {}
    for line in match.group(1).splitlines():
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        if len(cells) >= 2 and re.fullmatch(r"[0-9.]+", cells[1]):
            floor[cells[0]] = cells[1]
    return floor


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--appdir", required=True)
    parser.add_argument("--readme")
    parser.add_argument("--gir-dir", default="/usr/share/gir-1.0")
    parser.add_argument("--host-libraries", default=HOST_LIBRARIES)
    args = parser.parse_args()

    needs = {}
    print("ELF files and the newest runtime symbol versions they need:")
    for path in elf_files(args.appdir):
        versions = needed_versions(path)
        row = {family: newest(versions, family) for family in RUNTIME_FAMILIES}
        print(f"  {os.path.relpath(path, args.appdir)}: " +
              ", ".join(v for v in row.values() if v) or "nothing versioned")
        for family, version in row.items():
            if version and (family not in needs or
                            version_key(version) > version_key(needs[family])):
                needs[family] = version
    print("API level of the program's own calls:")
    for family, (version, symbols) in api_levels(args.appdir, args.gir_dir).items():
        print(f"  {family}: {version or 'nothing versioned'}"
              + (f" ({', '.join(symbols[:4])}{', ...' if len(symbols) > 4 else ''})"
                 if symbols else ""))
        if version:
            needs[family] = f"{family}_{version}"

    stable = host_library_list(args.host_libraries)
    shown = args.host_libraries
    if os.path.abspath(shown) == HOST_LIBRARIES:
        shown = os.path.relpath(HOST_LIBRARIES, os.path.dirname(os.path.dirname(HOST_LIBRARIES)))
    unlisted = []
    print("Library files taken from the host, and the files that need them:")
    for name, needers in sorted(from_host(args.appdir).items()):
        mark = ""
        if name not in stable:
            mark = "  <- not on the list of names every distribution ships"
            unlisted.append(name)
        print(f"  {name}: {', '.join(needers)}{mark}")

    # The README names the C library and the C++ runtime by their packages.
    names = {"GLIBC": "glibc", "GLIBCXX": "libstdc++ (GLIBCXX)", "CXXABI": "libstdc++ (CXXABI)",
             "GLib": "GLib", "GTK": "GTK", "WebKitGTK": "WebKitGTK", "libsoup": "libsoup"}
    print("Needs:")
    for family, version in needs.items():
        print(f"  {names[family]}: {version.split('_', 1)[1]}")
    status = 0
    if unlisted:
        print(f"The bundle takes from the host library files that not every supported distribution "
              f"ships under that name: {', '.join(unlisted)} (carry them, or add a name to "
              f"{shown} once every distribution there is checked)",
              file=sys.stderr)
        status = 1
    else:
        print(f"Every library file taken from the host is on {shown}.")
    if not args.readme:
        return status
    floor = readme_floor(args.readme)
    above = []
    for family, version in needs.items():
        stated = floor.get(names[family])
        if stated is None:
            above.append(f"{names[family]} {version.split('_', 1)[1]} (the README states none)")
        elif version_key(version) > version_key(stated):
            above.append(f"{names[family]} {version.split('_', 1)[1]} > {stated}")
    if above:
        print("The bundle needs more than the README's floor: " + "; ".join(above),
              file=sys.stderr)
        return 1
    print("Within the README's floor.")
    return status


if __name__ == "__main__":
    sys.exit(main())
