#!/usr/bin/env python3
"""Draws the program's pictures into a fresh temporary folder and checks them.

    check_pictures.py PICTURE_SOURCE_DIR [PICTURES_RC]

Each listed picture must be a PNG of exactly its listed size (read from the
file's own header), no unlisted picture may appear, every hot state must
differ from its normal state and be lighter, and the frames of an animation
must all differ. With PICTURES_RC, the resource script must name every
picture once, by its own file.
"""

import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def png_size(data):
    """Width and height from a PNG's IHDR chunk, or None when the bytes are
    not a PNG whose first chunk is a well-formed IHDR."""
    if len(data) < 33 or data[:8] != PNG_SIGNATURE:
        return None
    length, kind = struct.unpack(">I4s", data[8:16])
    if kind != b"IHDR" or length != 13:
        return None
    body = data[16:29]
    (crc,) = struct.unpack(">I", data[29:33])
    if zlib.crc32(kind + body) != crc:
        return None
    width, height = struct.unpack(">II", body[:8])
    return width, height


def lightness(image):
    """Mean light of the picture's pixels weighted by their opacity, so a
    brighter or more opaque drawing counts as lighter."""
    rgba = image.convert("RGBA")
    total = 0
    for r, g, b, a in rgba.getdata():
        total += (r * 299 + g * 587 + b * 114) * a
    return total / (rgba.size[0] * rgba.size[1])


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: check_pictures.py PICTURE_SOURCE_DIR [PICTURES_RC]\n")
        return 2
    source = argv[1]
    with open(os.path.join(source, "pictures.json"), encoding="utf-8") as f:
        listed = json.load(f)["pictures"]
    names = [p["name"] for p in listed]
    if len(set(names)) != len(names):
        fail("a picture is listed twice")

    from PIL import Image

    with tempfile.TemporaryDirectory(prefix="d2-pictures-") as out:
        run = subprocess.run([sys.executable, os.path.join(source, "draw_pictures.py"), out])
        if run.returncode != 0:
            fail("draw_pictures.py exited with %d" % run.returncode)
            return 1

        drawn = sorted(f for f in os.listdir(out))
        expected = sorted(n + ".png" for n in names)
        if drawn != expected:
            fail("drawn files differ from the list: extra %s, missing %s"
                 % (sorted(set(drawn) - set(expected)), sorted(set(expected) - set(drawn))))

        pixels = {}
        for p in listed:
            path = os.path.join(out, p["name"] + ".png")
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                size = png_size(f.read())
            if size is None:
                fail("%s is not a PNG" % p["name"])
                continue
            if size != (p["width"], p["height"]):
                fail("%s is %dx%d, listed %dx%d" % (p["name"], size[0], size[1],
                                                     p["width"], p["height"]))
            with Image.open(path) as image:
                image.load()
                pixels[p["name"]] = image.convert("RGBA")

        pairs = [n[:-len("_HOT")] for n in names if n.endswith("_HOT")]
        if not pairs:
            fail("no hot pictures listed")
        for stem in pairs:
            hot, normal = pixels.get(stem + "_HOT"), pixels.get(stem + "_NORMAL")
            if hot is None or normal is None:
                fail("%s_HOT has no drawn normal state" % stem)
                continue
            if hot.tobytes() == normal.tobytes():
                fail("%s: hot and normal states are the same" % stem)
            elif lightness(hot) <= lightness(normal):
                fail("%s: the hot state is not lighter than the normal one" % stem)

        animations = {}
        for n in names:
            m = re.fullmatch(r"(.+)_(\d+)", n)
            if m:
                animations.setdefault(m.group(1), []).append(n)
        for stem, frames in animations.items():
            seen = {pixels[f].tobytes() for f in frames if f in pixels}
            if len(seen) != len(frames):
                fail("%s: %d frames but only %d different pictures" % (stem, len(frames), len(seen)))

    if len(argv) == 3:
        with open(argv[2], encoding="utf-8") as f:
            lines = [line.split() for line in f if line.strip() and not line.startswith("//")]
        rc_names = [parts[0] for parts in lines]
        if sorted(rc_names) != sorted(names):
            fail("Pictures.rc names differ from the list")
        for parts in lines:
            if len(parts) != 3 or parts[1] != "RCDATA" or \
                    not parts[2].strip('"').endswith("/" + parts[0] + ".png"):
                fail("Pictures.rc line is not NAME RCDATA \".../NAME.png\": %s" % " ".join(parts))

    print("%d pictures checked, %d failures" % (len(names), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
