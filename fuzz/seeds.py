#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets into SEEDS/<target>/: small
installers (an image, a ZIP archive from Python's zipfile, the trailer) with
payload members of every kind the extraction tells apart, and the same
archives bare for the ZIP reader."""
import io
import os
import struct
import sys
import zipfile

seeds = sys.argv[1]
image = b"MZ" + b"S" * 510
config = b'product = "Seed"\nversion = "1.0"\nmain_exe = "app.exe"\n'

archives = {
    "plain": [("config.toml", config), ("payload/app.exe", b"app" * 100), ("payload/sub/deep/b.txt", b"b\n"),
              ("payload/sub/", b""), ("uninstaller.exe", b"MZ")],
    "dots": [("payload/a/../b.txt", b"b"), ("payload/./c.txt", b"c"), ("payload/../x", b"x")],
    "devices": [("payload/ok.txt", b"ok"), ("payload/nul.txt", b"n"), ("payload/sub/COM1", b"c")],
    "streams": [("payload/app.exe:evil", b"e"), ("payload/dir./x", b"x"), ("payload/x ", b"x")],
    "long": [("payload/" + "d/" * 200 + "f", b"f"), ("payload/" + "n" * 300, b"n")],
}

for name, members in archives.items():
    for compression in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        packed = io.BytesIO()
        with zipfile.ZipFile(packed, "w", compression) as zf:
            for member, data in members:
                zf.writestr(member, data)
        archive = packed.getvalue()
        installer = image + archive + struct.pack("<Q", len(image)) + b"VELNPAK1"
        for target, content in (("extract_fuzz", installer), ("payload_fuzz", installer), ("zip_fuzz", archive)):
            os.makedirs(os.path.join(seeds, target), exist_ok=True)
            with open(os.path.join(seeds, target, f"{name}-{compression}"), "wb") as f:
                f.write(content)

os.makedirs(os.path.join(seeds, "config_fuzz"), exist_ok=True)
with open(os.path.join(seeds, "config_fuzz", "plain"), "wb") as f:
    f.write(config + b'target = "{localappdata}\\\\Programs\\\\{product}"\n\n[[run]]\nprogram = "{target}\\\\x.exe"\n'
            b'at = "after-install"\n')
