#!/usr/bin/env python3
"""Draws the desktop program's pictures (PNG) from code.

    draw_pictures.py OUTPUT_FOLDER

Every picture listed in pictures.json (next to this script) is drawn at its
listed size into OUTPUT_FOLDER as NAME.png. The look is one set: one palette,
one corner radius, one outline width, dark surfaces with lighter hot states.
Shapes are drawn at four times the size and scaled down, which gives smooth
edges without an anti-aliasing drawing library.
"""

import json
import math
import os
import sys

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    sys.stderr.write("draw_pictures.py: Python Imaging Library missing (Debian package python3-pil)\n")
    sys.exit(2)

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

SCALE = 4
RADIUS = 6          # corner radius of every rounded shape, in pixels
OUTLINE = 2         # outline width of every outlined shape, in pixels

# Palette. The grey and the green are the colours the windows already use for
# their labels, frames and hot captions, so pictures and text stay in one key.
CLEAR = (0, 0, 0, 0)
BACK = (14, 16, 19)
BACK_BAND = (24, 27, 32)
SURFACE = (36, 41, 48, 255)
SURFACE_HOT = (56, 63, 74, 255)
SURFACE_DEEP = (26, 30, 35, 255)
EDGE = (78, 86, 97, 255)
EDGE_HOT = (140, 198, 63, 255)
MUTED = (141, 141, 141, 255)
LIGHT = (236, 239, 242, 255)
ACCENT = (140, 198, 63, 255)
BLUE = (0, 121, 216, 255)
RED = (224, 72, 77, 255)
AMBER = (242, 178, 51, 255)
INK = (34, 34, 34, 255)
PALE = (191, 191, 191, 255)
GRIP = (128, 128, 128, 255)


def with_alpha(colour, alpha):
    return colour[:3] + (int(alpha),)


class Canvas:
    """A picture being drawn at SCALE times its size; coordinates are given in
    final pixels (floats allowed) and scaled here."""

    def __init__(self, width, height, fill=CLEAR):
        self.width, self.height = width, height
        self.image = Image.new("RGBA", (width * SCALE, height * SCALE), fill)
        self.draw = ImageDraw.Draw(self.image)

    @staticmethod
    def s(v):
        return v * SCALE

    def box(self, x0, y0, x1, y1):
        return [self.s(x0), self.s(y0), self.s(x1) - 1, self.s(y1) - 1]

    def rounded(self, x0, y0, x1, y1, fill=None, outline=None, radius=RADIUS, width=OUTLINE):
        radius = min(radius, (x1 - x0) / 2, (y1 - y0) / 2)
        self.draw.rounded_rectangle(self.box(x0, y0, x1, y1), radius=round(self.s(radius)), fill=fill,
                                    outline=outline, width=round(self.s(width)) if outline else 0)

    def disc(self, cx, cy, r, fill=None, outline=None, width=OUTLINE):
        self.draw.ellipse(self.box(cx - r, cy - r, cx + r, cy + r), fill=fill, outline=outline,
                          width=round(self.s(width)) if outline else 0)

    def stroke(self, points, colour, width=OUTLINE):
        # Round caps and joins, so strokes end like the rounded shapes.
        pts = [(self.s(x), self.s(y)) for x, y in points]
        self.draw.line(pts, fill=colour, width=round(self.s(width)), joint="curve")
        for x, y in points:
            self.disc(x, y, width / 2, fill=colour)

    def polygon(self, points, fill):
        self.draw.polygon([(self.s(x), self.s(y)) for x, y in points], fill=fill)

    def arc(self, cx, cy, r, start, end, colour, width=OUTLINE):
        self.draw.arc(self.box(cx - r, cy - r, cx + r, cy + r), start, end, fill=colour,
                      width=round(self.s(width)))

    def text(self, x, y, words, size, colour):
        font = ImageFont.truetype(FONT_BOLD, int(size * SCALE))
        self.draw.text((self.s(x), self.s(y)), words, font=font, fill=colour)

    def result(self):
        return self.image.resize((self.width, self.height), Image.LANCZOS)


def font_fit(words, height, max_width):
    """The largest bold font size (in final pixels) whose cap height fills
    `height` and whose width stays within `max_width`."""
    size = height * 1.4
    while size > 4:
        font = ImageFont.truetype(FONT_BOLD, int(size * SCALE))
        left, top, right, bottom = font.getbbox(words)
        if (right - left) / SCALE <= max_width and (bottom - top) / SCALE <= height:
            return size, left / SCALE, top / SCALE, (right - left) / SCALE, (bottom - top) / SCALE
        size -= 0.5
    raise ValueError("no font size fits " + words)


# --- marks and glyphs ------------------------------------------------------

def product_mark(c, x, y, size):
    """Two disks, the copy in front of the source, joined by an arrow."""
    unit = size / 16
    c.rounded(x, y, x + size * 0.62, y + size * 0.78, fill=SURFACE_HOT, outline=MUTED,
              width=max(1, unit))
    c.rounded(x + size * 0.38, y + size * 0.22, x + size, y + size, fill=SURFACE, outline=ACCENT,
              width=max(1, unit))
    cx, cy = x + size * 0.69, y + size * 0.61
    c.disc(cx, cy, size * 0.13, fill=ACCENT)


def check_glyph(c, cx, cy, r, colour, width):
    c.stroke([(cx - r * 0.45, cy + r * 0.02), (cx - r * 0.12, cy + r * 0.35),
              (cx + r * 0.48, cy - r * 0.32)], colour, width)


def cross_glyph(c, cx, cy, r, colour, width):
    d = r * 0.36
    c.stroke([(cx - d, cy - d), (cx + d, cy + d)], colour, width)
    c.stroke([(cx + d, cy - d), (cx - d, cy + d)], colour, width)


def exclamation_glyph(c, cx, cy, r, colour, width):
    c.stroke([(cx, cy - r * 0.42), (cx, cy + r * 0.14)], colour, width)
    c.disc(cx, cy + r * 0.42, width * 0.62, fill=colour)


def question_glyph(c, cx, cy, r, colour, width):
    hr = r * 0.24
    hy = cy - r * 0.2
    c.arc(cx, hy, hr, 190, 405, colour, width)
    end = math.radians(45)
    ex, ey = cx + hr * math.cos(end), hy + hr * math.sin(end)
    c.stroke([(ex, ey), (cx, cy + r * 0.1), (cx, cy + r * 0.16)], colour, width)
    c.disc(cx, cy + r * 0.44, width * 0.62, fill=colour)


def info_glyph(c, cx, cy, r, colour, width):
    c.disc(cx, cy - r * 0.4, width * 0.62, fill=colour)
    c.stroke([(cx, cy - r * 0.1), (cx, cy + r * 0.45)], colour, width)


def triangle(c, size, fill):
    """A warning triangle with rounded corners filling a size x size square."""
    m = size * 0.06
    top = (size / 2, m + size * 0.02)
    left, right = (m, size - m * 1.6), (size - m, size - m * 1.6)
    c.polygon([top, left, right], fill)
    # Rounded corners: trace the edges again with a round-capped stroke.
    c.stroke([top, left, right, top], fill, width=size * 0.1)
    return size / 2, size * 0.62


# --- the pictures ----------------------------------------------------------

def draw_background(w, h):
    image = Image.new("RGBA", (w, h), BACK + (255,))
    d = ImageDraw.Draw(image)
    for y in range(h):
        if y < 90:
            t = y / 90
            colour = tuple(int(BACK_BAND[i] * (1 - t) + BACK[i] * t) for i in range(3))
        elif y >= 489:
            t = (y - 489) / (h - 489)
            colour = tuple(int(BACK[i] * (1 - t) + BACK_BAND[i] * t) for i in range(3))
        else:
            # A faint lift in the middle of the body, behind the disk tiles.
            t = 1 - abs((y - 290) / 200)
            colour = tuple(int(BACK[i] + 6 * max(0.0, t)) for i in range(3))
        d.line([(0, y), (w - 1, y)], fill=colour + (255,))
    return image


def draw_rule(w, h):
    """A rule that fades out at both ends; the middle line carries it."""
    image = Image.new("RGBA", (w, h), CLEAR)
    horizontal = w >= h
    length, thick = (w, h) if horizontal else (h, w)
    fade = max(1, length // 6)
    for i in range(length):
        along = min(1.0, i / fade, (length - 1 - i) / fade)
        for j in range(thick):
            core = 1.0 if j == thick // 2 else 0.35
            colour = with_alpha(EDGE, 255 * along * core)
            image.putpixel((i, j) if horizontal else (j, i), colour)
    return image


def draw_banner(w, h):
    c = Canvas(w, h)
    mark = h - 16
    product_mark(c, 4, 8, mark)
    left = 4 + mark + 14
    size, bx, by, bw, bh = font_fit("Duplikator2", h * 0.5, w - left - 4)
    x = left - bx
    y = (h - bh) / 2 - by
    c.text(x, y, "Duplikator", size, LIGHT)
    font = ImageFont.truetype(FONT_BOLD, int(size * SCALE))
    c.text(x + font.getlength("Duplikator") / SCALE, y, "2", size, ACCENT)
    return c.result()


def draw_title(w, h):
    c = Canvas(w, h)
    product_mark(c, 1, 1, h - 2)
    left = h + 5
    size, bx, by, bw, bh = font_fit("Duplikator2", h * 0.62, w - left - 1)
    c.text(left - bx, (h - bh) / 2 - by, "Duplikator2", size, LIGHT)
    return c.result()


def draw_vendor_logo(w, h):
    c = Canvas(w, h)
    # A hexagon emblem followed by three bars of falling length.
    cx, cy, r = h / 2, h / 2, h / 2 - 1
    hexagon = [(cx + r * math.cos(math.radians(60 * k + 30)),
                cy + r * math.sin(math.radians(60 * k + 30))) for k in range(6)]
    c.polygon(hexagon, MUTED)
    c.disc(cx, cy, r * 0.42, fill=BACK + (255,))
    c.disc(cx, cy, r * 0.2, fill=ACCENT)
    for k, length in enumerate((0.95, 0.7, 0.45)):
        y = 5 + k * 6
        x0 = h + 8
        c.rounded(x0, y, x0 + (w - x0 - 2) * length, y + 3, fill=MUTED if k else ACCENT)
    return c.result()


def draw_gear(w, h, colour):
    c = Canvas(w, h)
    cx, cy = w / 2, h / 2
    outer, inner = w / 2 - 0.5, w / 2 - 2.6
    for k in range(8):
        a = math.radians(45 * k)
        half = math.radians(12)
        tooth = [(cx + inner * math.cos(a - half * 1.6), cy + inner * math.sin(a - half * 1.6)),
                 (cx + outer * math.cos(a - half), cy + outer * math.sin(a - half)),
                 (cx + outer * math.cos(a + half), cy + outer * math.sin(a + half)),
                 (cx + inner * math.cos(a + half * 1.6), cy + inner * math.sin(a + half * 1.6))]
        c.polygon(tooth, colour)
    c.disc(cx, cy, inner, fill=colour)
    c.disc(cx, cy, 2.0, fill=CLEAR)
    return c.result()


def draw_exit(w, h, colour):
    c = Canvas(w, h)
    d = w / 2 - 3
    c.stroke([(w / 2 - d, h / 2 - d), (w / 2 + d, h / 2 + d)], colour)
    c.stroke([(w / 2 + d, h / 2 - d), (w / 2 - d, h / 2 + d)], colour)
    return c.result()


def draw_spinner(w, h, frame, frames):
    c = Canvas(w, h)
    cx, cy = w / 2, h / 2
    for k in range(frames):
        behind = (frame - k) % frames       # 0 = the lit dash, then its trail
        if behind == 0:
            colour = LIGHT
        elif behind < 5:
            colour = with_alpha(LIGHT, 200 - behind * 35)
        else:
            colour = with_alpha(MUTED, 70)
        a = math.radians(-90 + k * 360 / frames)
        r0, r1 = w * 0.26, w * 0.42
        c.stroke([(cx + r0 * math.cos(a), cy + r0 * math.sin(a)),
                  (cx + r1 * math.cos(a), cy + r1 * math.sin(a))], colour, width=OUTLINE * 2)
    return c.result()


def disk_body(c, w, h):
    x0, y0, x1, y1 = 14, 14, w - 14, h - 14
    c.rounded(x0, y0, x1, y1, fill=SURFACE, outline=EDGE)
    for sx, sy in ((x0 + 9, y0 + 9), (x1 - 9, y0 + 9), (x0 + 9, y1 - 9), (x1 - 9, y1 - 9)):
        c.disc(sx, sy, 3, fill=SURFACE_DEEP, outline=EDGE, width=1)
    return x0, y0, x1, y1


def draw_hdd(w, h):
    c = Canvas(w, h)
    x0, y0, x1, y1 = disk_body(c, w, h)
    cx, cy, r = w / 2, y0 + 66, 50
    c.disc(cx, cy, r, fill=SURFACE_DEEP, outline=EDGE)
    for ring in (38, 26):
        c.disc(cx, cy, ring, outline=with_alpha(EDGE, 110), width=1)
    c.disc(cx, cy, 11, fill=SURFACE_HOT, outline=MUTED)
    c.disc(cx, cy, 3, fill=MUTED)
    # The arm swings from its pivot at the lower right onto the platter.
    px, py = x1 - 20, y1 - 34
    hx, hy = cx + 14, cy + 22
    c.stroke([(px, py), (hx, hy)], MUTED, width=OUTLINE * 2)
    c.disc(px, py, 8, fill=SURFACE_HOT, outline=MUTED)
    c.disc(hx, hy, 3, fill=LIGHT)
    c.rounded(x0 + 18, y1 - 22, x0 + 58, y1 - 16, fill=ACCENT)
    return c.result()


def draw_ssd(w, h):
    c = Canvas(w, h)
    x0, y0, x1, y1 = disk_body(c, w, h)
    bx0, by0, bx1, by1 = x0 + 18, y0 + 22, x1 - 18, y1 - 34
    c.rounded(bx0, by0, bx1, by1, fill=SURFACE_DEEP, outline=EDGE)
    cw, ch = (bx1 - bx0 - 30) / 2, 30
    for row in range(2):
        for col in range(2):
            cx0 = bx0 + 10 + col * (cw + 10)
            cy0 = by0 + 12 + row * (ch + 10)
            c.rounded(cx0, cy0, cx0 + cw, cy0 + ch, fill=SURFACE_HOT, outline=MUTED, width=1)
    # The controller, square and lit.
    qx, qy = (bx0 + bx1) / 2, by1 - 26
    c.rounded(qx - 14, qy - 14, qx + 14, qy + 14, fill=SURFACE_HOT, outline=ACCENT)
    c.disc(qx, qy, 3, fill=ACCENT)
    for k in range(9):
        px = x0 + 24 + k * 10
        c.rounded(px, y1 - 24, px + 6, y1 - 14, fill=MUTED, radius=1)
    return c.result()


def draw_nodisk(w, h):
    c = Canvas(w, h)
    x0, y0, x1, y1 = 14, 14, w - 14, h - 14
    colour = with_alpha(MUTED, 150)
    # Dashed outline: the straight edges dashed, the corners drawn whole.
    r, dash, gap = RADIUS, 9, 7
    for (ax, ay, bx, by) in ((x0 + r, y0, x1 - r, y0), (x0 + r, y1, x1 - r, y1),
                             (x0, y0 + r, x0, y1 - r), (x1, y0 + r, x1, y1 - r)):
        length = math.hypot(bx - ax, by - ay)
        t = 0.0
        while t < length:
            e = min(length, t + dash)
            c.stroke([(ax + (bx - ax) * t / length, ay + (by - ay) * t / length),
                      (ax + (bx - ax) * e / length, ay + (by - ay) * e / length)], colour)
            t += dash + gap
    for (cx, cy, start) in ((x0 + r, y0 + r, 180), (x1 - r, y0 + r, 270),
                            (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90)):
        c.arc(cx, cy, r + OUTLINE / 2, start, start + 90, colour)
    cx, cy = w / 2, h / 2
    c.disc(cx, cy, 22, outline=colour)
    c.stroke([(cx - 10, cy), (cx + 10, cy)], colour)
    c.stroke([(cx, cy - 10), (cx, cy + 10)], colour)
    return c.result()


def draw_usb(w, h):
    c = Canvas(w, h)
    c.rounded(2, 2, w - 2, h - 2, fill=BLUE)
    y = h / 2
    left, right = 13, w - 12
    c.disc(left, y, 4, fill=LIGHT)
    c.stroke([(left, y), (right - 6, y)], LIGHT)
    c.polygon([(right, y), (right - 8, y - 5), (right - 8, y + 5)], LIGHT)
    # The two branches: a round end above, a square end below.
    c.stroke([(left + 10, y), (left + 16, y - 9), (left + 24, y - 9)], LIGHT)
    c.disc(left + 25, y - 9, 3, fill=LIGHT)
    c.stroke([(left + 16, y), (left + 22, y + 9), (left + 30, y + 9)], LIGHT)
    c.rounded(left + 29, y + 6, left + 35, y + 12, fill=LIGHT, radius=0.5)
    return c.result()


def draw_sign(size, kind):
    c = Canvas(size, size)
    r = size / 2 - 1
    glyph = size * 0.1
    if kind in ("warning", "warning_question"):
        cx, cy = triangle(c, size, AMBER)
        (question_glyph if kind == "warning_question" else exclamation_glyph)(
            c, cx, cy, size * 0.5, INK, glyph)
        return c.result()
    fill = {"ok": ACCENT, "error": RED, "info": BLUE, "question": BLUE}[kind]
    c.disc(size / 2, size / 2, r, fill=fill)
    draw = {"ok": check_glyph, "error": cross_glyph, "info": info_glyph,
            "question": question_glyph}[kind]
    draw(c, size / 2, size / 2, r, LIGHT, glyph)
    return c.result()


def draw_button(w, h, hot):
    c = Canvas(w, h)
    c.rounded(0.5, 0.5, w - 0.5, h - 0.5, fill=SURFACE_HOT if hot else SURFACE,
              outline=EDGE_HOT if hot else EDGE)
    # A thin sheen on the upper half keeps the face from looking flat.
    c.rounded(3, 2.5, w - 3, h / 2, fill=with_alpha(LIGHT, 26 if hot else 14), radius=RADIUS - 2)
    return c.result()


def draw_process(w, h, frame, frames):
    c = Canvas(w, h)
    bar, gap = 6, 6
    total = frames * bar + (frames - 1) * gap
    x = (w - total) / 2
    for k in range(frames):
        raised = k == frame
        top = 2 if raised else 9
        c.rounded(x, top, x + bar, h - 2, fill=ACCENT if raised else with_alpha(MUTED, 150),
                  radius=bar / 2)
        x += bar + gap
    return c.result()


def draw_wait(w, h, frame, frames):
    c = Canvas(w, h)
    step = w / frames
    for k in range(frames):
        behind = (frame - k) % frames
        if behind == 0:
            colour = BLUE
        elif behind < 3:
            colour = with_alpha(BLUE, 150 - behind * 45)
        else:
            colour = PALE
        c.disc(step * (k + 0.5), h / 2, h * 0.3, fill=colour)
    return c.result()


def draw_resize_grip(w, h):
    c = Canvas(w, h)
    for row in range(3):
        for col in range(3 - row):
            c.disc(w - 4 - col * 5, h - 4 - row * 5, 1.5, fill=GRIP)
    return c.result()


def frame_of(name):
    return int(name.rsplit("_", 1)[1]) - 1


def draw(name, w, h):
    if name == "IMG_BACK_GROUND":
        return draw_background(w, h)
    if name in ("IMG_HLINE", "IMG_VLINE"):
        return draw_rule(w, h)
    if name == "IMG_BANNER":
        return draw_banner(w, h)
    if name == "IMG_TITLE":
        return draw_title(w, h)
    if name == "IMG_VENDOR_LOGO":
        return draw_vendor_logo(w, h)
    if name.startswith("IMG_SETUP_"):
        return draw_gear(w, h, LIGHT if name.endswith("_HOT") else MUTED)
    if name.startswith("IMG_EXIT_"):
        return draw_exit(w, h, LIGHT if name.endswith("_HOT") else MUTED)
    if name.startswith("IMG_DO_"):
        return draw_spinner(w, h, frame_of(name), 12)
    if name == "IMG_HDD":
        return draw_hdd(w, h)
    if name == "IMG_SSD":
        return draw_ssd(w, h)
    if name == "IMG_NODISK":
        return draw_nodisk(w, h)
    if name == "IMG_USB":
        return draw_usb(w, h)
    if name.startswith("IMG_SIGN_") or name.startswith("MSG_"):
        kind = name.split("_", 2)[-1] if name.startswith("IMG_SIGN_") else name[4:]
        return draw_sign(w, kind.lower())
    if name.endswith("_BTN_NORMAL") or name.endswith("_BTN_HOT"):
        return draw_button(w, h, name.endswith("_HOT"))
    if name.startswith("IMG_PROCESS_"):
        return draw_process(w, h, frame_of(name), 4)
    if name.startswith("IMG_WAIT_"):
        return draw_wait(w, h, frame_of(name), 8)
    if name == "IMG_FORMRESIZE":
        return draw_resize_grip(w, h)
    raise KeyError("no drawing for " + name)


def load_list(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)["pictures"]


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: draw_pictures.py OUTPUT_FOLDER\n")
        return 2
    if not os.path.isfile(FONT_BOLD):
        sys.stderr.write("draw_pictures.py: font missing: %s (Debian package fonts-dejavu-core)\n"
                         % FONT_BOLD)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    for entry in load_list(os.path.join(HERE, "pictures.json")):
        name, w, h = entry["name"], entry["width"], entry["height"]
        image = draw(name, w, h)
        if image.size != (w, h):
            sys.stderr.write("draw_pictures.py: %s drawn %dx%d, listed %dx%d\n"
                             % (name, image.size[0], image.size[1], w, h))
            return 1
        # Written beside the final name and renamed, so a failed run never
        # leaves a half-written picture that a build would embed.
        target = os.path.join(out, name + ".png")
        image.save(target + ".tmp", format="PNG", optimize=True)
        os.replace(target + ".tmp", target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
