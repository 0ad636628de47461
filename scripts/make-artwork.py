#!/usr/bin/env python3
"""Draws the page's 18 product faceplates and the brand mark.

Standard library only, so the committed pictures can be remade anywhere; the output bytes are the
same on every run (no time stamps, no randomness beyond a fixed per-product seed).
Usage: make-artwork.py [--out FOLDER]   (FOLDER defaults to the repository's page/ folder)
"""
import math
import os
import struct
import sys
import zlib

# code, display name, width, height; in product table order.
PRODUCTS = [
    ("Qv4t", "Q-Vantrel", 60, 180),
    ("Qs71", "Q-Sorbelline", 360, 180),
    ("Qh58", "Q-Harvick", 360, 180),
    ("Qt66", "Q-Tolvane", 288, 180),
    ("Qd87", "Q-Brindel", 288, 180),
    ("QOsm", "Q-Osmira", 320, 180),
    ("Qcrw", "Q-Carrow Tube Compressor", 360, 180),
    ("QMer", "Q-Merrin Channel", 360, 180),
    ("Qp35", "Q-Pellora", 288, 180),
    ("Qw19", "Q-Wistern", 360, 180),
    ("Qy48", "Q-Yelmid", 288, 180),
    ("Qo62", "Q-Ornvale", 288, 180),
    ("Qm27", "Q-Tamsett", 288, 180),
    ("Qk90", "Q-Kestrum", 288, 180),
    ("GvMk", "Gavelmark", 352, 180),
    ("GvSg", "Gavelsong", 320, 180),
    ("VlSp", "Vel-Sprit", 288, 180),
    ("QBrn", "BRANNOK EQ", 400, 170),
]

# Metering products show two meters in place of a knob bank.
METERING = {"Qp35", "Qw19"}

KNOB_LABELS = ["INPUT", "DRIVE", "TONE", "MIX", "OUTPUT", "TIME", "DEPTH", "AIR", "LOW", "HIGH", "ATTACK", "RELEASE"]

# 5 x 7 glyphs, one string per row, drawn for this project.
GLYPHS = {
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "G": [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "I": [".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "J": ["..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "N": ["#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "Y": ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    "Z": ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
    "0": [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    "1": ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    "3": ["####.", "....#", "....#", ".###.", "....#", "....#", "####."],
    "4": ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    "5": ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    "6": [".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."],
    "7": ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    "8": [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    "9": [".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."],
    "-": [".....", ".....", ".....", ".###.", ".....", ".....", "....."],
    ".": [".....", ".....", ".....", ".....", ".....", ".##..", ".##.."],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}

# The brand mark: a hexagon outline holding three angular shapes.
LOGO_SVG = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="52" height="60" viewBox="0 0 52 60">
  <title>Tavimere Audio Lab</title>
  <polygon points="26,2.5 49,15.5 49,44.5 26,57.5 3,44.5 3,15.5" fill="none" stroke="#514333" stroke-width="3.1" stroke-linejoin="round"/>
  <polygon points="11,17 41,17 37.5,23.5 14.5,23.5" fill="#B48F57"/>
  <polygon points="22.5,26.5 29.5,26.5 29.5,44 26,49 22.5,44" fill="#302923"/>
  <polygon points="32.5,27 40,27 40,36 32.5,41.5" fill="#8C2432"/>
</svg>
"""


class Rng:
    """Small linear congruential generator: the same sequence on every platform."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 4294967296.0


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def hsv(h, s, v):
    h = (h % 360) / 60.0
    i = int(h)
    f = h - i
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    r, g, b = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i % 6]
    return (r * 255, g * 255, b * 255)


class Canvas:
    def __init__(self, w, h, color):
        self.w, self.h = w, h
        self.px = [list(color) for _ in range(w * h)]

    def blend(self, x, y, color, alpha):
        if alpha <= 0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        p = self.px[y * self.w + x]
        a = clamp(alpha)
        p[0] += (color[0] - p[0]) * a
        p[1] += (color[1] - p[1]) * a
        p[2] += (color[2] - p[2]) * a

    def rect(self, x0, y0, x1, y1, color, alpha=1.0):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.blend(x, y, color, alpha)

    def vgradient(self, x0, y0, x1, y1, top, bottom):
        span = max(1, y1 - y0 - 1)
        for y in range(max(0, y0), min(self.h, y1)):
            c = mix(top, bottom, (y - y0) / span)
            for x in range(max(0, x0), min(self.w, x1)):
                self.blend(x, y, c, 1.0)

    def shape(self, x0, y0, x1, y1, coverage, paint):
        """Anti-aliased fill: coverage(px, py) gives 0..1, paint(px, py) the colour at a pixel centre."""
        for y in range(max(0, int(y0) - 1), min(self.h, int(y1) + 2)):
            for x in range(max(0, int(x0) - 1), min(self.w, int(x1) + 2)):
                cx, cy = x + 0.5, y + 0.5
                c = coverage(cx, cy)
                if c > 0:
                    self.blend(x, y, paint(cx, cy), c)

    def circle(self, cx, cy, r, color, alpha=1.0):
        self.shape(cx - r, cy - r, cx + r, cy + r,
                   lambda x, y: clamp(r - math.hypot(x - cx, y - cy) + 0.5) * alpha, lambda x, y: color)

    def disc(self, cx, cy, r, paint):
        self.shape(cx - r, cy - r, cx + r, cy + r, lambda x, y: clamp(r - math.hypot(x - cx, y - cy) + 0.5), paint)

    def line(self, x0, y0, x1, y1, width, color, alpha=1.0):
        dx, dy = x1 - x0, y1 - y0
        length2 = dx * dx + dy * dy or 1e-9
        half = width / 2.0

        def coverage(x, y):
            t = clamp(((x - x0) * dx + (y - y0) * dy) / length2)
            d = math.hypot(x - (x0 + t * dx), y - (y0 + t * dy))
            return clamp(half - d + 0.5) * alpha

        self.shape(min(x0, x1) - half, min(y0, y1) - half, max(x0, x1) + half, max(y0, y1) + half,
                   coverage, lambda x, y: color)

    def round_rect(self, x0, y0, x1, y1, r, paint, alpha=1.0):
        def coverage(x, y):
            qx = max(abs(x - (x0 + x1) / 2) - ((x1 - x0) / 2 - r), 0)
            qy = max(abs(y - (y0 + y1) / 2) - ((y1 - y0) / 2 - r), 0)
            return clamp(r - math.hypot(qx, qy) + 0.5) * alpha

        self.shape(x0, y0, x1, y1, coverage, paint if callable(paint) else (lambda x, y: paint))

    def text(self, x, y, s, scale, color, alpha=1.0):
        for ch in s.upper():
            glyph = GLYPHS.get(ch, GLYPHS[" "])
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit == "#":
                        self.rect(x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale, color, alpha)
            x += 6 * scale

    def png(self):
        rows = []
        for y in range(self.h):
            raw = bytearray()
            for x in range(self.w):
                p = self.px[y * self.w + x]
                raw += bytes(int(clamp(v / 255.0) * 255 + 0.5) for v in p)
            # Filter "Sub": each byte minus the one three bytes to its left.
            line = bytearray([1])
            for i, v in enumerate(raw):
                line.append((v - (raw[i - 3] if i >= 3 else 0)) & 0xFF)
            rows.append(bytes(line))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def text_width(s, scale):
    return len(s) * 6 * scale - scale


def seed_of(code):
    return zlib.crc32(code.encode("ascii"))


def draw_screw(c, x, y, angle):
    c.disc(x, y, 4.2, lambda px, py: mix((205, 200, 190), (95, 92, 88), clamp((px - x + py - y) / 8 + 0.5)))
    dx, dy = math.cos(angle) * 3.2, math.sin(angle) * 3.2
    c.line(x - dx, y - dy, x + dx, y + dy, 1.2, (60, 56, 52))


def draw_knob(c, x, y, r, value, accent, label, rng):
    # Scale ticks from 7 o'clock to 5 o'clock.
    for i in range(11):
        a = math.radians(135 + i * 27)
        c.line(x + math.cos(a) * (r + 3), y + math.sin(a) * (r + 3),
               x + math.cos(a) * (r + 6), y + math.sin(a) * (r + 6), 1.1, (190, 184, 170), 0.8)
    c.circle(x + 1.5, y + 2.5, r + 1, (0, 0, 0), 0.45)
    c.disc(x, y, r, lambda px, py: mix((78, 76, 74), (24, 23, 22), clamp(((px - x) + (py - y)) / (2.4 * r) + 0.5)))
    inner = r * 0.72
    c.disc(x, y, inner, lambda px, py: mix((150, 146, 140), (46, 44, 42), clamp(((px - x) + (py - y)) / (2.2 * inner) + 0.5)))
    a = math.radians(135 + value * 270)
    c.line(x + math.cos(a) * inner * 0.15, y + math.sin(a) * inner * 0.15,
           x + math.cos(a) * (r - 1.5), y + math.sin(a) * (r - 1.5), max(1.6, r / 8), accent)
    if label:
        c.text(int(x - text_width(label, 1) / 2), int(y + r + 9), label, 1, (205, 198, 184), 0.9)


def draw_meter(c, x0, y0, x1, y1, value, accent):
    c.round_rect(x0 - 2, y0 - 2, x1 + 2, y1 + 2, 6, (20, 18, 16))
    c.round_rect(x0, y0, x1, y1, 5, lambda px, py: mix((246, 234, 205), (214, 196, 158), (py - y0) / max(1, y1 - y0)))
    w, h = x1 - x0, y1 - y0
    px, py = (x0 + x1) / 2, y1 + h * 0.35
    radius = h * 1.05
    for i in range(13):
        t = i / 12
        a = math.radians(-125 + t * 70)
        red = t > 0.72
        inner = radius - (9 if i % 3 == 0 else 5)
        c.line(px + math.cos(a) * inner, py + math.sin(a) * inner, px + math.cos(a) * radius,
               py + math.sin(a) * radius, 1.4 if i % 3 == 0 else 1.0, (176, 34, 44) if red else (50, 44, 38))
    for i in range(40):
        t = 0.72 + 0.28 * i / 39
        a = math.radians(-125 + t * 70)
        c.circle(px + math.cos(a) * (radius + 1.5), py + math.sin(a) * (radius + 1.5), 1.3, (176, 34, 44), 0.8)
    if w >= 60:
        c.text(int(px - text_width("VU", 1) / 2), int(y0 + h * 0.52), "VU", 1, (70, 62, 52))
    a = math.radians(-125 + value * 70)
    # The needle's pivot sits below the face: draw it only from where it rises out of the bezel strip.
    strip = int(y1 - h * 0.16)
    start = (py - strip) / max(0.2, -math.sin(a))
    c.line(px + math.cos(a) * start, py + math.sin(a) * start,
           px + math.cos(a) * (radius - 2), py + math.sin(a) * (radius - 2), 1.3, (30, 26, 24))
    c.rect(int(x0), strip, int(x1), int(y1), (38, 34, 30))
    c.circle(px, y1 - h * 0.08, 2.2, accent)


def draw_led_bar(c, x0, y0, x1, y1, level):
    segments = 14
    seg_h = (y1 - y0) / segments
    c.rect(int(x0) - 2, int(y0) - 2, int(x1) + 2, int(y1) + 2, (16, 15, 14))
    for i in range(segments):
        t = i / (segments - 1)
        color = (60, 200, 90) if t < 0.6 else (235, 190, 50) if t < 0.85 else (225, 50, 50)
        lit = t <= level
        yy = y1 - (i + 1) * seg_h
        c.rect(int(x0), int(yy + 1), int(x1), int(yy + seg_h - 1), color if lit else mix(color, (20, 20, 20), 0.8))


def faceplate(index, code, name, w, h):
    rng = Rng(seed_of(code))
    hue = (index * 47 + 18) % 360
    base = hsv(hue, 0.28, 0.22)
    accent = hsv(hue + 20, 0.55, 0.95)
    label_color = mix(hsv(hue + 20, 0.25, 0.98), (255, 255, 255), 0.3)
    c = Canvas(w, h, base)
    c.vgradient(0, 0, w, h, mix(base, (255, 255, 255), 0.10), mix(base, (0, 0, 0), 0.35))
    # Brushed finish: a faint streak per row and grain per pixel.
    for y in range(h):
        streak = (rng.next() - 0.5) * 10
        for x in range(w):
            v = streak + (rng.next() - 0.5) * 6
            p = c.px[y * w + x]
            p[0] += v
            p[1] += v
            p[2] += v
    # Bevelled edge.
    c.rect(0, 0, w, 2, (255, 255, 255), 0.18)
    c.rect(0, 0, 2, h, (255, 255, 255), 0.12)
    c.rect(0, h - 2, w, h, (0, 0, 0), 0.45)
    c.rect(w - 2, 0, w, h, (0, 0, 0), 0.35)

    narrow = w < 120
    for sx, sy in ((9, 9), (w - 10, 9), (9, h - 10), (w - 10, h - 10)):
        draw_screw(c, sx, sy, rng.next() * math.pi)

    title = name.upper()
    if narrow:
        draw_narrow(c, title, w, h, accent, label_color, rng)
        return c
    scale = 2 if text_width(title, 2) <= w - 70 else 1
    c.text(22, 16, title, scale, label_color)
    c.rect(22, 16 + 7 * scale + 5, 22 + min(w - 44, text_width(title, scale)), 16 + 7 * scale + 6, accent, 0.8)
    # Power lamp at the top right.
    c.circle(w - 26, 22, 6, (0, 0, 0), 0.5)
    c.disc(w - 26, 22, 4.2, lambda px, py: mix((255, 236, 200), accent, clamp(math.hypot(px - w + 25, py - 21) / 4)))

    top, bottom = 46, h - 16
    if code in METERING:
        gap = 14
        mw = (w - 44 - gap) / 2
        for i in range(2):
            x0 = 22 + i * (mw + gap)
            draw_meter(c, x0, top + 4, x0 + mw, bottom - 34, 0.35 + rng.next() * 0.5, accent)
        for i, label in enumerate(("LEFT", "RIGHT")):
            draw_knob(c, 22 + mw * (i + 0.5) + i * gap, bottom - 20, 9, rng.next(), accent, None, rng)
        return c

    meter_first = index % 2 == 0
    mw = int(w * 0.30)
    knob_x0, knob_x1 = (22 + mw + 18, w - 22) if meter_first else (22, w - 22 - mw - 18)
    mx0 = 22 if meter_first else w - 22 - mw
    draw_meter(c, mx0, top + 6, mx0 + mw, top + 6 + int(mw * 0.62), 0.3 + rng.next() * 0.5, accent)
    # A row of lamps under the meter shows the signal level.
    lamps = 8
    for i in range(lamps):
        lx = mx0 + 6 + i * (mw - 12) / (lamps - 1)
        lit = i < 3 + int(rng.next() * 4)
        color = (90, 210, 110) if i < 5 else (240, 190, 60) if i < 7 else (230, 60, 60)
        c.circle(lx, bottom - 12, 3.2, color if lit else mix(color, (20, 20, 20), 0.78))

    room = knob_x1 - knob_x0
    count = max(2, min(5, int(room // 50)))
    rows = 2 if h >= 170 and count >= 2 else 1
    r = 15 if rows == 2 else 18
    labels = KNOB_LABELS[(index * 3) % len(KNOB_LABELS):] + KNOB_LABELS
    k = 0
    for row in range(rows):
        per = count if row == 0 else max(1, count - 1)
        y = top + 22 + row * 56
        for i in range(per):
            x = knob_x0 + room * (i + 0.5) / per
            draw_knob(c, x, y, r if row == 0 else r - 3, rng.next(), accent, labels[k], rng)
            k += 1
    return c


def draw_narrow(c, title, w, h, accent, label_color, rng):
    # Name written downwards letter by letter along the strip's right side.
    letters = [ch for ch in title if ch != " "]
    y = 20
    for ch in letters:
        c.text(w - 15, y, ch, 1, label_color)
        y += 9
    draw_led_bar(c, 12, 22, 24, 100, 0.45 + rng.next() * 0.4)
    draw_knob(c, 20, 124, 9, rng.next(), accent, None, rng)
    draw_knob(c, 20, 152, 9, rng.next(), accent, None, rng)


def main(argv):
    out = None
    if len(argv) == 3 and argv[1] == "--out":
        out = argv[2]
    elif len(argv) != 1:
        sys.stderr.write("usage: make-artwork.py [--out FOLDER]\n")
        return 2
    if out is None:
        out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "page")
    os.makedirs(os.path.join(out, "img"), exist_ok=True)
    for index, (code, name, w, h) in enumerate(PRODUCTS):
        with open(os.path.join(out, "img", code.upper() + ".png"), "wb") as f:
            f.write(faceplate(index, code, name, w, h).png())
    with open(os.path.join(out, "logo.svg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(LOGO_SVG)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
