#!/usr/bin/env python3
"""Hostile updates of a packed installer, written by Python's zipfile (a writer
independent of the packer): hostile_installers.py V1 OUT.

V1 is a packed installer of version 1.0.0. Each OUT/hostile-CASE.exe carries
the same image, uninstaller and files as version 2.0.0, plus one hostile
member or a hostile config.toml. OUT/hostile-cases.txt lists the cases."""
import copy
import struct
import sys
import zipfile
import io

v1, out = sys.argv[1], sys.argv[2]
data = open(v1, "rb").read()
zip_start = struct.unpack("<Q", data[-16:-8])[0]
image = data[:zip_start]
with zipfile.ZipFile(io.BytesIO(data[zip_start:-16])) as old:
    members = [(info, old.read(info)) for info in old.infolist()]
config = next(d for i, d in members if i.filename == "config.toml").decode()
config = config.replace('version = "1.0.0"', 'version = "2.0.0"')

# A member name zipfile cannot write (it cuts names at a NUL), patched in after.
NUL_STAND_IN, NUL_NAME = b"payload/nul@byte", b"payload/nul\x00byte"


def write(case, extra=(), config_text=config, patch=None, config_chunks=None):
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as zf:
        for info, content in members:
            if info.filename == "config.toml" and config_chunks:
                with zf.open(info, "w") as member:
                    for chunk in config_chunks():
                        member.write(chunk)
                continue
            if info.filename == "config.toml":
                content = config_text.encode()
            zf.writestr(info, content)
        for name, content in extra:
            zf.writestr(name, content)
        if patch:
            patch(zf)
    archive = packed.getvalue().replace(NUL_STAND_IN, NUL_NAME)
    with open(f"{out}/hostile-{case}.exe", "wb") as f:
        f.write(image + archive + struct.pack("<Q", zip_start) + b"VELNPAK1")
    cases.append(case)


def huge(zf):
    # The central directory claims 2^64 - 1 bytes, in its ZIP64 extra field.
    zf.filelist[-1].file_size = 2**64 - 1


def overlapping(zf):
    # A hundred more entries for the same local header.
    shared = zf.filelist[-1]
    for i in range(100):
        entry = copy.copy(shared)
        entry.filename = entry.orig_filename = f"payload/copy{i}.bin"
        zf.filelist.append(entry)


def config_of_size(size):
    """The configuration, then comment lines to exactly `size` bytes, in pieces."""
    def chunks():
        yield config.encode()
        line = b"# " + b"c" * 60 + b"\n"
        piece = line * 16384
        left = size - len(config.encode())
        while left > 0:
            yield piece[:left]
            left -= min(left, len(piece))
    return chunks


def understated(zf):
    # The directory states a small config.toml; its deflate data holds far more.
    next(i for i in zf.filelist if i.filename == "config.toml").file_size = 4000


cases = []
names = {
    "nul": "payload/NUL",
    "nul-txt": "payload/nul.txt",
    "com1": "payload/COM1",
    "aux-sub": "payload/sub/AUX.dat",
    "con-blank": "payload/Con .txt",
    "lpt-superscript": "payload/LPT\u00b9.log",
    "conin": "payload/CONIN$",
    "conout-txt": "payload/Conout$.txt",
    "stream": "payload/app.exe:evil",
    "data-stream": "payload/readme.txt::$DATA",
    "dot-folder": "payload/dir./x.txt",
    "blank-end": "payload/x.txt ",
    "nul-byte": NUL_STAND_IN.decode(),
    "deep": "payload/" + "b/" * 16000 + "f",
}
for case, name in names.items():
    write(case, [(name, b"hostile\r\n")])
write("huge", [("payload/huge.bin", b"x" * 1000)], patch=huge)
write("overlap", [("payload/shared.bin", b"s" * 1000)], patch=overlapping)


def with_product(product_line, extra=""):
    lines = [line for line in config.splitlines() if not line.startswith("product =")]
    return product_line + "\n" + "\n".join(lines) + "\n" + extra


write("product-nul", config_text=with_product('product = "Hostile\\u0000Tail"'))
write("product-dotdot", config_text=with_product('product = ".."'))
write("product-dot", config_text=with_product('product = "."'))
write("product-conin", config_text=with_product('product = "conin$"'))
# A 512 KiB product, placed 50,000 times into the install folder (the text stays below config.toml's 1 MiB).
write("expand-product", config_text=with_product(
    'product = "' + "P" * (1 << 19) + '"\ntarget = "{localappdata}\\\\Programs\\\\' + "{product}" * 50000 + '"'))
# A valid configuration followed by 256 MiB of comment lines, deflated to well under 1 MiB: refused by its
# stated size; and the same stating 4000 bytes, refused once its data runs past them.
write("config-huge", config_chunks=config_of_size(256 << 20))
write("config-understated", config_chunks=config_of_size(256 << 20), patch=understated)
write("expand-hook", config_text=config + '\n[[run]]\nprogram = "cmd.exe"\nargs = ["' + "{target}" * 100000 +
      '"]\nat = "after-install"\n')

with open(f"{out}/hostile-cases.txt", "w") as f:
    f.write("\n".join(cases) + "\n")
