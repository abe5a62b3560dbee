"""Writes the ZIP reader's test archives into the folder given as the only
argument: archives from Python's zipfile and Info-ZIP's zip (independent
writers), a few written byte by byte where no writer produces the layout, and
the source files their members must match."""

import copy
import os
import random
import struct
import subprocess
import sys
import warnings
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
# zip adds to an archive that exists; a second run starts clean.
for old in os.listdir(out):
    if old.endswith(".zip") or old == "done":
        os.remove(os.path.join(out, old))
src = os.path.join(out, "src")
os.makedirs(os.path.join(src, "sub"), exist_ok=True)

# big.bin's compressed data spans several 8 KiB buffers.
files = {
    "hello.txt": b"hello, world\n",
    "empty.txt": b"",
    "big.bin": random.Random(7).randbytes(100000) + b"abc" * 70000,
    "sub/deep.txt": b"deep\n" * 1000,
}
names = list(files)
for name, data in files.items():
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)


def path(name):
    return os.path.join(out, name)


def write_members(zf, compression, force_zip64=False):
    for name in names:
        info = zipfile.ZipInfo(name)
        info.compress_type = compression
        with zf.open(info, "w", force_zip64=force_zip64) as f:
            f.write(files[name])


class Unseekable:
    """A stream without seek or tell, so zipfile writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


with zipfile.ZipFile(path("py_stored.zip"), "w") as zf:
    write_members(zf, zipfile.ZIP_STORED)
with zipfile.ZipFile(path("py_deflated.zip"), "w") as zf:
    write_members(zf, zipfile.ZIP_DEFLATED)
with zipfile.ZipFile(path("py_zip64.zip"), "w") as zf:
    write_members(zf, zipfile.ZIP_DEFLATED, force_zip64=True)
with open(path("py_stream.zip"), "wb") as f, zipfile.ZipFile(Unseekable(f), "w") as zf:
    write_members(zf, zipfile.ZIP_DEFLATED)
with zipfile.ZipFile(path("py_comment.zip"), "w") as zf:
    write_members(zf, zipfile.ZIP_DEFLATED)
    # The longest comment, holding an end record signature that must be passed over.
    zf.comment = b"PK\x05\x06" + b"x" * 65531

env = dict(os.environ, LC_ALL="C")


def info_zip(name, *args):
    if name.endswith("_stream.zip"):
        # Written to a pipe, which zip cannot seek back in.
        data = subprocess.run(["zip", "-q", "-X", *args, "-", *names], cwd=src, env=env, check=True,
                              stdout=subprocess.PIPE).stdout
        with open(path(name), "wb") as f:
            f.write(data)
    else:
        subprocess.run(["zip", "-q", "-X", *args, path(name), *names], cwd=src, env=env, check=True)


info_zip("iz_deflated.zip")
info_zip("iz_stored.zip", "-0")
info_zip("iz_descriptors.zip", "-fd")
info_zip("iz_zip64.zip", "-fz")
info_zip("iz_stream.zip")
subprocess.run(["zip", "-q", "-X", "-P", "pass", path("encrypted.zip"), "hello.txt", "big.bin"], cwd=src, env=env,
               check=True)

# More members than the classic end record can count. They share one local
# header, which keeps the archive small and quick to write.
with zipfile.ZipFile(path("many.zip"), "w") as zf:
    zf.writestr("0", b"shared")
    first = zf.filelist[0]
    for i in range(1, 65536):
        info = copy.copy(first)
        info.filename = info.orig_filename = str(i)
        zf.filelist.append(info)

# Many small members, each with its own local header.
with zipfile.ZipFile(path("small_members.zip"), "w") as zf:
    for i in range(3000):
        zf.writestr(f"m/{i}.txt", b"small member %d\n" % i)

# A name of code page 437 without flag bit 11, from zip.
cp = os.fsencode(path("cp"))
os.makedirs(cp, exist_ok=True)
with open(os.path.join(cp, b"\x81x.txt"), "wb") as f:
    f.write(b"cp")
subprocess.run(["zip", "-q", "-X", os.fsencode(path("cp437_zip.zip")), b"\x81x.txt"], cwd=cp, env=env, check=True)

# Every byte above 0x7F in one name, and the name as Python's codec decodes it.
with zipfile.ZipFile(path("cp437_all.zip"), "w") as zf:
    zf.writestr("N" * 128, b"x")
with open(path("cp437_all.zip"), "rb") as f:
    data = f.read().replace(b"N" * 128, bytes(range(0x80, 0x100)))
with open(path("cp437_all.zip"), "wb") as f:
    f.write(data)
with open(path("cp437_all.txt"), "wb") as f:
    f.write(bytes(range(0x80, 0x100)).decode("cp437").encode("utf-8"))

with zipfile.ZipFile(path("utf8.zip"), "w") as zf:
    zf.writestr("naïve/日本.txt", b"utf8")

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    with zipfile.ZipFile(path("dupes.zip"), "w") as zf:
        zf.writestr("same.txt", b"first")
        zf.writestr("other.txt", b"other")
        zf.writestr("same.txt", b"second")

with zipfile.ZipFile(path("bzip2.zip"), "w", zipfile.ZIP_BZIP2) as zf:
    zf.writestr("hello.txt", files["hello.txt"])
with zipfile.ZipFile(path("lzma.zip"), "w", zipfile.ZIP_LZMA) as zf:
    zf.writestr("hello.txt", files["hello.txt"])

# The small archive the damage cases patch: one stored and one deflated member.
with zipfile.ZipFile(path("base.zip"), "w") as zf:
    zf.writestr("a.txt", b"stored data\n" * 10, zipfile.ZIP_STORED)
    zf.writestr("b.txt", b"deflate me " * 500, zipfile.ZIP_DEFLATED)


def crafted_zip64():
    """The second member keeps its uncompressed size, compressed size and local
    header offset only in a ZIP64 extra field (three different values, so the
    order matters), and only the ZIP64 end record counts the members."""
    members = [("first.txt", b"first\n", 0), ("second.txt", b"second " * 300, 8)]
    body = b""
    central = b""
    for name, data, method in members:
        packed = data if method == 0 else zlib.compress(data)[2:-4]
        crc = zlib.crc32(data)
        offset = len(body)
        raw = name.encode()
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0, 0x21, crc, len(packed), len(data),
                            len(raw), 0) + raw + packed
        if method == 8:
            extra = struct.pack("<HHQQQ", 1, 24, len(data), len(packed), offset)
            fields = (0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
        else:
            extra = b""
            fields = (len(packed), len(data), offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, method, 0, 0x21, crc, fields[0],
                               fields[1], len(raw), len(extra), 0, 0, 0, 0, fields[2]) + raw + extra
    cd_offset = len(body)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(central), cd_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, cd_offset + len(central), 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return body + central + record + locator + end


with open(path("crafted_zip64.zip"), "wb") as f:
    f.write(crafted_zip64())

# Overlapping members, the standard shape of a ZIP bomb: entries sharing one
# local header, a member whose data runs into the next one's header, and one
# whose data runs into the central directory.
with zipfile.ZipFile(path("shared_header.zip"), "w") as zf:
    zf.writestr("payload/a", b"shared" * 100)
    for i in range(100):
        info = copy.copy(zf.filelist[0])
        info.filename = info.orig_filename = f"payload/copy{i}"
        zf.filelist.append(info)
with zipfile.ZipFile(path("overlap_next.zip"), "w") as zf:
    zf.writestr("payload/a", b"first" * 100, zipfile.ZIP_STORED)
    zf.writestr("payload/b", b"second" * 100, zipfile.ZIP_STORED)
    zf.filelist[0].compress_size = zf.filelist[0].file_size = 540
with zipfile.ZipFile(path("overlap_directory.zip"), "w") as zf:
    zf.writestr("payload/a", b"only" * 100, zipfile.ZIP_STORED)
    zf.filelist[0].compress_size = zf.filelist[0].file_size = 410
# Sound members that the directory lists in another order than their data.
with zipfile.ZipFile(path("out_of_order.zip"), "w") as zf:
    for name in ("payload/a", "payload/b", "payload/c"):
        zf.writestr(name, name.encode() * 50)
    zf.filelist[:] = [zf.filelist[2], zf.filelist[0], zf.filelist[1]]

# Sizes that sum past 2^64, in ZIP64 extra fields of the central directory.
with zipfile.ZipFile(path("huge_sizes.zip"), "w") as zf:
    for name in ("payload/small", "payload/huge", "payload/huge2", "uninstaller.exe"):
        zf.writestr(name, b"x" * 10)
    for info in zf.filelist[1:]:
        info.file_size = 2**64 - 1

# Written last: its presence says the folder is complete.
with open(path("done"), "w") as f:
    f.write("ok\n")
