#!/usr/bin/env python3
"""Writes the setup icon: a 32x32 32-bit icon of a box with a down arrow."""
import struct
import sys

SIZE = 32


def pixel(x, y):
    # y counts from the bottom row, as in a bitmap.
    top = SIZE - 1 - y
    if 4 <= x <= 27 and 14 <= top <= 27:  # the box
        edge = x in (4, 27) or top in (14, 27)
        return (0x30, 0x50, 0x90, 0xFF) if edge else (0x60, 0x90, 0xE0, 0xFF)
    if 13 <= x <= 18 and 2 <= top <= 10:  # the arrow's shaft
        return (0x20, 0xA0, 0x40, 0xFF)
    if 8 <= top <= 13 and abs(x - 15.5) <= 13 - top + 0.5:  # its head
        return (0x20, 0xA0, 0x40, 0xFF)
    return (0, 0, 0, 0)


def main(out):
    rows = b"".join(bytes(pixel(x, y)) for y in range(SIZE) for x in range(SIZE))
    mask = b"\0" * (SIZE * SIZE // 8)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(rows) + len(mask), 0, 0, 0, 0)
    image = header + rows + mask
    icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 22)
    with open(out, "wb") as f:
        f.write(icon + image)


if __name__ == "__main__":
    main(sys.argv[1])
