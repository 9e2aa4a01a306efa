#!/usr/bin/env python3
"""Fills a mounted volume (or a folder later copied onto one) with one of the
benchmark data sets. Everything follows from the seed, so two runs make the
same names, sizes and bytes."""
import os
import random
import sys

MIB = 1 << 20


class Source:
    """Cheap reproducible bytes: slices of one seeded 4 MiB block."""

    def __init__(self, rng):
        self.rng = rng
        self.block = rng.randbytes(4 * MIB)

    def write(self, path, size):
        with open(path, "wb") as f:
            left = size
            while left:
                start = self.rng.randrange(0, 2 * MIB)
                n = min(left, 2 * MIB)
                f.write(self.block[start:start + n])
                left -= n


def small_files(root, src, rng, folders, files, lo, hi):
    per = files // folders
    for d in range(folders):
        folder = os.path.join(root, "data", "folder%03d" % d)
        os.makedirs(folder, exist_ok=True)
        for i in range(per):
            src.write(os.path.join(folder, "file%05d.bin" % i), rng.randint(lo, hi))


def deep_files(root, src, rng, folders, files, depth, lo, hi):
    """Files in leaf folders `depth` levels down a tree of four branches."""
    per = files // folders
    for d in range(folders):
        parts = ["level%d_%d" % (k, (d >> (2 * k)) & 3) for k in range(depth)]
        folder = os.path.join(root, "deep", *parts, "leaf%04d" % d)
        os.makedirs(folder, exist_ok=True)
        for i in range(per):
            src.write(os.path.join(folder, "file%05d.bin" % i), rng.randint(lo, hi))


def large_files(root, src, count, size):
    folder = os.path.join(root, "large")
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        src.write(os.path.join(folder, "large%02d.bin" % i), size)


def main():
    root, kind, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    scale = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    rng = random.Random(seed)
    src = Source(rng)
    n = lambda x: max(1, int(x * scale))
    if kind == "mixed":
        small_files(root, src, rng, n(200), n(20000), 1024, 64 * 1024)
        large_files(root, src, n(20), 100 * MIB)
    elif kind == "big":
        large_files(root, src, 3, n(1024) * MIB)
    elif kind == "many":
        small_files(root, src, rng, n(400), n(200000), 0, 4096)
    elif kind == "many-million":
        small_files(root, src, rng, n(2000), n(1000000), 0, 4096)
    elif kind == "deep":
        deep_files(root, src, rng, n(1000), n(100000), 8, 0, 16384)
    else:
        raise SystemExit("unknown data set " + kind)


if __name__ == "__main__":
    main()
