#!/usr/bin/env python3
"""Container variants for the tests, and what a reader must find in them.

split PACKED OUT: writes OUT/moved-J.exe for J = 0..7, the packed installer
with J bytes between the image and the archive, so that signing pads each to
a different count of slack bytes before the certificate table.

without INSTALLER NAME OUT: writes the installer without that member.

replace INSTALLER NAME FILE OUT: writes the installer with that member's
bytes taken from FILE (a configuration the packer would refuse).

member INSTALLER NAME OUT: writes one member of the installer's archive to OUT.

expect OUT NAME...: prints "name zip_start trailer cert_offset slack" for each
file, cert_offset "-" for none, read independently of the stub's own code."""
import io
import struct
import sys
import zipfile


def trailer_of(data):
    return struct.unpack("<Q", data[-16:-8])[0], data[-8:]


def cert_table(data):
    e = struct.unpack("<I", data[60:64])[0]
    magic = struct.unpack("<H", data[e + 24:e + 26])[0]
    dirs = e + (120 if magic == 0x10B else 136)
    offset, size = struct.unpack("<II", data[dirs + 32:dirs + 40])
    return offset if size and offset + size == len(data) else None


def split(packed, out):
    data = open(packed, "rb").read()
    zip_start, magic = trailer_of(data)
    assert magic == b"VELNPAK1"
    image, archive = data[:zip_start], data[zip_start:-16]
    for j in range(8):
        moved = image + b"\0" * j + archive + struct.pack("<Q", zip_start + j) + b"VELNPAK1"
        open(f"{out}/moved-{j}.exe", "wb").write(moved)


def expect(out, names):
    slacks = set()
    for name in names:
        data = open(f"{out}/{name}", "rb").read()
        cert = cert_table(data)
        limit = cert if cert is not None else len(data)
        end = data[:limit]
        for k in range(8):
            tail = end[: len(end) - k]
            if tail[-8:] == b"VELNPAK1":
                zip_start = struct.unpack("<Q", tail[-16:-8])[0]
                break
        else:
            if name.startswith("appended"):
                print(name, "-", "-", "-", "-")
                continue
            raise SystemExit(f"{name}: no trailer")
        if cert is not None:
            slacks.add(k)
        print(name, zip_start, len(tail) - 16, "-" if cert is None else cert, k)
    # Signing must have produced every slack count the reader has to handle.
    assert slacks == set(range(8)), slacks


def member(installer, name, out):
    data = open(installer, "rb").read()
    zip_start, _ = trailer_of(data)
    with zipfile.ZipFile(io.BytesIO(data[zip_start:-16])) as archive:
        open(out, "wb").write(archive.read(name))


def rewrite(installer, name, out, replacement=None):
    """The installer without the member, or with its bytes from `replacement`."""
    data = open(installer, "rb").read()
    zip_start, _ = trailer_of(data)
    packed = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data[zip_start:-16])) as old, zipfile.ZipFile(packed, "w") as new:
        for info in old.infolist():
            if info.filename != name:
                new.writestr(info, old.read(info))
            elif replacement is not None:
                new.writestr(info, open(replacement, "rb").read())
    open(out, "wb").write(data[:zip_start] + packed.getvalue() + struct.pack("<Q", zip_start) + b"VELNPAK1")


if __name__ == "__main__":
    if sys.argv[1] == "split":
        split(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "without":
        rewrite(*sys.argv[2:5])
    elif sys.argv[1] == "replace":
        rewrite(sys.argv[2], sys.argv[3], sys.argv[5], sys.argv[4])
    elif sys.argv[1] == "member":
        member(*sys.argv[2:5])
    else:
        expect(sys.argv[2], sys.argv[3:])
