#!/usr/bin/python3
"""Marks one needed symbol version of an ELF file weak: `weaken_version.py FILE VERSION`.

The dynamic loader refuses a library whose needed versions the system lacks, unless the need
is weak. The AppImage build uses it, after dropping the version from the one symbol that
needed it, so that a library built on a newer glibc still loads where that version is missing
and the program provides the symbol itself (see build_appimage.sh).
"""

import struct
import sys

SHT_GNU_VERNEED = 0x6FFFFFFE
VER_FLG_WEAK = 0x2


def main():
    path, wanted = sys.argv[1], sys.argv[2].encode()
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
            sys.exit(f"{path}: not a 64-bit little-endian ELF file")
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
        sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize)
                    for i in range(shnum)]
        changed = 0
        for _, kind, _, _, offset, _, link, _, _, _ in sections:
            if kind != SHT_GNU_VERNEED:
                continue
            strtab = sections[link][4]
            need = offset
            while True:
                _, count, _, aux, following = struct.unpack_from("<HHIII", data, need)
                entry = need + aux
                for _ in range(count):
                    _, flags, _, name, step = struct.unpack_from("<IHHII", data, entry)
                    end = data.index(b"\0", strtab + name)
                    if bytes(data[strtab + name:end]) == wanted:
                        struct.pack_into("<H", data, entry + 4, flags | VER_FLG_WEAK)
                        changed += 1
                    if not step:
                        break
                    entry += step
                if not following:
                    break
                need += following
        if not changed:
            sys.exit(f"{path}: needs no version {wanted.decode()}")
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    main()
