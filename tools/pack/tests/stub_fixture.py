#!/usr/bin/env python3
"""Writes a small 64-bit image that the packer takes for the setup stub: one
resource section whose version strings name Veln Setup. Nothing runs it.
stub_fixture.py OUT"""
import sys

image = bytearray(1024)


def put(at, value, size):
    image[at:at + size] = value.to_bytes(size, "little")


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


image[0:2] = b"MZ"
put(60, 64, 4)
image[64:68] = b"PE\0\0"
put(68, 0x8664, 2)
put(70, 1, 2)  # one section
put(84, 240, 2)  # PE32+ optional header with 16 directories
put(88, 0x20B, 2)
put(88 + 108, 16, 4)
put(88 + 112 + 16, 0x1000, 4)  # the resource directory
put(88 + 112 + 20, 512, 4)
section = 88 + 240
image[section:section + 5] = b".rsrc"
for at, value in ((8, 512), (12, 0x1000), (16, 512), (20, 512)):
    put(section + at, value, 4)
strings = utf16z("ProductName") + b"\0\0" + utf16z("Veln Setup")
image[552:552 + len(strings)] = strings
with open(sys.argv[1], "wb") as f:
    f.write(image)
