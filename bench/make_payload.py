#!/usr/bin/env python3
"""Writes a product folder for the benchmarks: make_payload.py OUT KIND
KIND "mixed": about 200 MB, many small files and a few large ones.
KIND "many": 50,000 tiny files."""
import os
import random
import sys

out, kind = sys.argv[1], sys.argv[2]
rng = random.Random(20759)


def write(rel, data):
    path = os.path.join(out, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def text_like(size):
    # Compressible, like program files and data: words from a small vocabulary.
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(500)]
    chunk = b" ".join(rng.choice(words) for _ in range(20000))
    return (chunk * (size // len(chunk) + 1))[:size]


if kind == "mixed":
    for i in range(4000):  # about 80 MB of small files
        write(f"lib/{i % 40:02d}/file{i:05d}.dat", text_like(rng.randint(1000, 40000)))
    for i in range(4):  # 120 MB in large files, half of it incompressible
        data = rng.randbytes(15_000_000) + text_like(15_000_000)
        write(f"big/blob{i}.bin", data)
else:
    for i in range(50000):
        write(f"d{i % 100:02d}/f{i:05d}.txt", b"x" * (i % 50))
