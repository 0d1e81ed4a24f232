#!/usr/bin/python3
"""What a machine must offer to run the AppImage, measured from the AppDir.

For every ELF file in the AppDir: the newest GLIBC_, GLIBCXX_ and CXXABI_ symbol versions it
needs. For the program's own files (the launcher and the core library): the newest GLib, GTK
and WebKitGTK release whose API they call, from the version ("Since:") that the libraries'
GObject introspection data gives each function, class and interface.

With --readme the needs are checked against the floor that the README states in its table
between the markers "<!-- floor -->" and "<!-- /floor -->" (rows "| glibc | 2.35 | ..."), and
the exit status is 1 when the bundle needs more than that.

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
    "WebKitGTK": ("WebKit2-4.1", "JavaScriptCore-4.1"),
}
OWN_FILES = ("usr/bin/corvane-desktop", "usr/lib/libcorvane-desktop-core.so")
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

    # The README names the C library and the C++ runtime by their packages.
    names = {"GLIBC": "glibc", "GLIBCXX": "libstdc++ (GLIBCXX)", "CXXABI": "libstdc++ (CXXABI)",
             "GLib": "GLib", "GTK": "GTK", "WebKitGTK": "WebKitGTK"}
    print("Needs:")
    for family, version in needs.items():
        print(f"  {names[family]}: {version.split('_', 1)[1]}")
    if not args.readme:
        return 0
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
