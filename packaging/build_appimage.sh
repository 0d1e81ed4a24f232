#!/bin/bash
# Assembles the AppDir around a built corvane-desktop and packs it into a type 2
# AppImage: the runtime, then a SquashFS image of the AppDir, nothing between.
set -euo pipefail

usage() {
  echo "usage: $0 --runtime FILE --binary FILE [--core FILE [--web-process FILE]] [--library FILE]..." >&2
  echo "          --apprun FILE" >&2
  echo "          --desktop FILE --metainfo FILE --icons DIR --app-id ID --appdir DIR --output FILE" >&2
  exit 2
}

runtime= binary= core= web_process= apprun= desktop= metainfo= icons= app_id= appdir= output=
libraries=()
while [ $# -gt 0 ]; do
  case $1 in
    --runtime) runtime=$2 ;;
    --binary) binary=$2 ;;
    --core) core=$2 ;;
    --web-process) web_process=$2 ;;
    --library) libraries+=("$2") ;;
    --apprun) apprun=$2 ;;
    --desktop) desktop=$2 ;;
    --metainfo) metainfo=$2 ;;
    --icons) icons=$2 ;;
    --app-id) app_id=$2 ;;
    --appdir) appdir=$2 ;;
    --output) output=$2 ;;
    *) usage ;;
  esac
  shift 2
done
for v in runtime binary apprun desktop metainfo icons app_id appdir output; do
  [ -n "${!v}" ] || usage
done
# The icons as icons/generate.c draws them: three sizes of PNG and the same drawing as SVG.
icon_files=("$icons/32x32.png" "$icons/128x128.png" "$icons/128x128@2x.png" "$icons/icon.svg")
for f in "$runtime" "$binary" ${core:+"$core"} ${web_process:+"$web_process"} "$apprun" "$desktop" "$metainfo" "${icon_files[@]}"; do
  [ -f "$f" ] || { echo "$0: missing input $f" >&2; exit 1; }
done

rm -rf "$appdir"
hicolor=$appdir/usr/share/icons/hicolor
mkdir -p "$appdir/usr/bin" "$appdir/usr/lib" "$appdir/usr/share/applications" \
  "$appdir/usr/share/metainfo" "$hicolor/32x32/apps" "$hicolor/128x128/apps" \
  "$hicolor/256x256/apps" "$hicolor/scalable/apps"

install -m 0755 "$apprun" "$appdir/AppRun"
install -m 0755 "$binary" "$appdir/usr/bin/corvane-desktop"
strip --strip-unneeded "$appdir/usr/bin/corvane-desktop"
# The launcher loads the program's core library from ../lib when no running instance takes the
# launch; its build-tree run path must not travel into the AppImage.
core_name=
if [ -n "$core" ]; then
  core_name=$(basename "$core")
  install -m 0755 "$core" "$appdir/usr/lib/$core_name"
  strip --strip-unneeded "$appdir/usr/lib/$core_name"
fi
# The engine loads the program's web process extension from a folder of its own beside the core
# (it loads every module of that folder).
if [ -n "$web_process" ]; then
  mkdir -p "$appdir/usr/lib/corvane-web-process"
  install -m 0755 "$web_process" "$appdir/usr/lib/corvane-web-process/$(basename "$web_process")"
  strip --strip-unneeded "$appdir/usr/lib/corvane-web-process/$(basename "$web_process")"
fi
install -m 0644 "$desktop" "$appdir/usr/share/applications/$app_id.desktop"
install -m 0644 "$metainfo" "$appdir/usr/share/metainfo/$app_id.metainfo.xml"
install -m 0644 "$icons/32x32.png" "$hicolor/32x32/apps/$app_id.png"
install -m 0644 "$icons/128x128.png" "$hicolor/128x128/apps/$app_id.png"
install -m 0644 "$icons/128x128@2x.png" "$hicolor/256x256/apps/$app_id.png"
install -m 0644 "$icons/icon.svg" "$hicolor/scalable/apps/$app_id.svg"
# The top level of an AppDir carries the desktop entry and the icon for
# desktop integration tools; .DirIcon is the icon file managers show, the
# largest of the bitmaps.
ln -s "usr/share/applications/$app_id.desktop" "$appdir/$app_id.desktop"
ln -s "usr/share/icons/hicolor/256x256/apps/$app_id.png" "$appdir/$app_id.png"
ln -s "$app_id.png" "$appdir/.DirIcon"

# Shared libraries: the host provides glibc, GTK 3 and WebKitGTK 4.1 with
# everything they load themselves, including the GIO TLS module that WebKit's
# network stack cannot work without; whatever else the program needs travels
# in usr/lib. Sonames in that closure are the host's by definition, so only
# the rest is copied.
libdir=$(pkg-config --variable=libdir webkit2gtk-4.1)
host_roots=("$libdir/libwebkit2gtk-4.1.so.0" "$(pkg-config --variable=libdir gtk+-3.0)/libgtk-3.so.0")
tls_module=$(pkg-config --variable=giomoduledir gio-2.0)/libgiognutls.so
[ -f "$tls_module" ] && host_roots+=("$tls_module")
host_sonames=$(
  {
    for lib in "${host_roots[@]}"; do
      basename "$lib"
      ldd "$lib" | awk '$2 == "=>" { print $1 }'
    done
    printf '%s\n' libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 libresolv.so.2 \
      libutil.so.1 libanl.so.1 libmvec.so.1 ld-linux-x86-64.so.2
  } | sort -u
)
bundled=0
while read -r soname path; do
  if ! grep -qxF "$soname" <<<"$host_sonames"; then
    install -m 0644 "$path" "$appdir/usr/lib/$soname"
    strip --strip-unneeded "$appdir/usr/lib/$soname"
    # Each bundled library finds its bundled neighbours first.
    patchelf --set-rpath '$ORIGIN' "$appdir/usr/lib/$soname"
    bundled=$((bundled + 1))
  fi
done < <({ ldd "$binary"; [ -z "$core" ] || ldd "$core"; [ -z "$web_process" ] || ldd "$web_process"
           # Libraries that the core opens itself when it first needs them, with what they need.
           for lib in ${libraries[@]+"${libraries[@]}"}; do
             echo "$(basename "$lib") => $lib"
             ldd "$lib"
           done; } |
         awk -v core="$core_name" '$2 == "=>" && $3 ~ /^\// && $1 != core { print $1, $3 }' | sort -u)
if [ -n "$core_name" ] || [ "$bundled" -gt 0 ]; then
  patchelf --set-rpath '$ORIGIN/../lib' "$appdir/usr/bin/corvane-desktop"
else
  rmdir "$appdir/usr/lib"
fi
# The core finds bundled libraries beside itself.
if [ -n "$core_name" ] && [ "$bundled" -gt 0 ]; then
  patchelf --set-rpath '$ORIGIN' "$appdir/usr/lib/$core_name"
fi

if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$appdir/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
    { appstreamcli validate --no-net --pedantic --explain "$appdir/usr/share/metainfo/$app_id.metainfo.xml" >&2; exit 1; }
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$appdir/usr/share/applications/$app_id.desktop"
fi

# mksquashfs takes every timestamp from SOURCE_DATE_EPOCH when it is set, so
# that two builds of one commit give the same image.
# 128 KiB blocks: with FUSE each page fault of the program and its libraries
# decompresses a whole block, and bigger blocks made cold mounted starts
# measurably slower (1 MiB: +40 %) for 2 % less size; unpacking is as fast.
image=$(mktemp "${output}.squashfs.XXXXXX")
trap 'rm -f "$image" "$output.partial"' EXIT
mksquashfs "$appdir" "$image" -noappend -all-root -no-xattrs -comp zstd -Xcompression-level 19 \
  -b 128K -quiet -no-progress >/dev/null

cat "$runtime" "$image" >"$output.partial"
chmod 0755 "$output.partial"
offset=$("$output.partial" --appimage-offset)
runtime_size=$(stat -c %s "$runtime")
if [ "$offset" != "$runtime_size" ]; then
  echo "$0: the runtime reports image offset $offset but is $runtime_size bytes long" >&2
  exit 1
fi
mv -f "$output.partial" "$output"
echo "$output: $(stat -c %s "$output") bytes, $bundled bundled libraries"
