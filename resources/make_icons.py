#!/usr/bin/env python3
"""Draws the window's icons into resources/my/ui/.

Standard library only: shapes are described as signed distances, sampled
4 x 4 times per pixel for smooth edges, and written as PNG (zlib) or as a
32-bit ICO. Run it again after changing a shape; the output is
deterministic.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.join(HERE, "my", "ui")
SUPERSAMPLE = 4

# The window's palette: warm greys of the main panel and the teal of the
# progress bar.
WARM_LIGHT = (222, 215, 198)
WARM_MID = (151, 147, 134)
WARM_DARK = (95, 92, 85)
INK = (51, 49, 45)
TEAL = (0, 170, 174)
GLYPH = (34, 34, 34)


# --- shapes: signed distance, negative inside -------------------------------

def rounded_box(cx, cy, half_w, half_h, radius):
    def sdf(x, y):
        qx = abs(x - cx) - half_w + radius
        qy = abs(y - cy) - half_h + radius
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return sdf


def segment(ax, ay, bx, by, half_width):
    def sdf(x, y):
        px, py = x - ax, y - ay
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - dx * t, py - dy * t) - half_width
    return sdf


def ring(cx, cy, radius, half_width):
    def sdf(x, y):
        return abs(math.hypot(x - cx, y - cy) - radius) - half_width
    return sdf


def disc(cx, cy, radius):
    def sdf(x, y):
        return math.hypot(x - cx, y - cy) - radius
    return sdf


def box_outline(x0, y0, x1, y1, stroke):
    def sdf(x, y):
        inside_outer = x0 <= x <= x1 and y0 <= y <= y1
        inside_inner = x0 + stroke <= x <= x1 - stroke and y0 + stroke <= y <= y1 - stroke
        return -1.0 if inside_outer and not inside_inner else 1.0
    return sdf


def solid(rgb, alpha=1.0):
    return lambda x, y: (rgb[0], rgb[1], rgb[2], alpha)


def diagonal_gradient(size, start, end):
    def paint(x, y):
        t = max(0.0, min(1.0, (x + y) / (2.0 * size)))
        return tuple(s + (e - s) * t for s, e in zip(start, end)) + (1.0,)
    return paint


# --- rasteriser --------------------------------------------------------------

def render(size, layers):
    """layers: (sdf, paint) pairs, painted bottom to top. Returns RGBA rows."""
    rows = []
    n = SUPERSAMPLE
    offsets = [(k + 0.5) / n for k in range(n)]
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for oy in offsets:
                for ox in offsets:
                    x, y = i + ox, j + oy
                    r = g = b = a = 0.0
                    for sdf, paint in layers:
                        if sdf(x, y) > 0.0:
                            continue
                        lr, lg, lb, la = paint(x, y)
                        r = lr * la + r * (1.0 - la)
                        g = lg * la + g * (1.0 - la)
                        b = lb * la + b * (1.0 - la)
                        a = la + a * (1.0 - la)
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            samples = n * n
            alpha = acc[3] / samples
            if alpha > 0.0:
                rgb = [min(255, round(c / samples / alpha)) for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return rows


# --- file formats ------------------------------------------------------------

def png_bytes(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bytes(size, rows):
    """One 32-bit BMP image with an AND mask, the most widely read ICO form."""
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        for i in range(size):
            r, g, b, a = row[4 * i:4 * i + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for i in range(size):
            if row[4 * i + 3] == 0:
                line[i // 8] |= 0x80 >> (i % 8)
        mask += line
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                       len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + bytes(pixels) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32,
                        len(image), 6 + 16)
    return directory + entry + image


# --- the icons ---------------------------------------------------------------

def app_icon():
    size = 128
    lens_x, lens_y, lens_r = 78.0, 74.0, 23.0
    handle_start = lens_r + 6.0
    d = 1.0 / math.sqrt(2.0)
    layers = [
        (rounded_box(64, 64, 56, 56, 22), diagonal_gradient(size, WARM_LIGHT, WARM_MID)),
        # stacked lines of collected words
        (segment(28, 36, 86, 36, 4.5), solid(WARM_DARK)),
        (segment(28, 55, 70, 55, 4.5), solid(WARM_DARK)),
        (segment(28, 74, 52, 74, 4.5), solid(WARM_DARK)),
        (segment(28, 93, 58, 93, 4.5), solid(WARM_DARK)),
        # the magnifier over them
        (disc(lens_x, lens_y, lens_r), solid((255, 255, 255), 0.55)),
        (segment(lens_x + handle_start * d, lens_y + handle_start * d, 106, 102, 6.5), solid(INK)),
        (ring(lens_x, lens_y, lens_r, 4.5), solid(TEAL)),
    ]
    return size, render(size, layers)


def glyph(layers):
    return 20, render(20, [(sdf, solid(GLYPH)) for sdf in layers])


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    outputs = {
        "min.png": glyph([rounded_box(10, 10, 6, 1, 0.5)]),
        "max.png": glyph([box_outline(4, 4, 16, 16, 2)]),
        "close.png": glyph([segment(5, 5, 15, 15, 1.1), segment(15, 5, 5, 15, 1.1)]),
    }
    for name, (size, rows) in outputs.items():
        with open(os.path.join(OUT_DIR, name), "wb") as f:
            f.write(png_bytes(size, rows))
    size, rows = app_icon()
    with open(os.path.join(OUT_DIR, "ico.ico"), "wb") as f:
        f.write(ico_bytes(size, rows))


if __name__ == "__main__":
    main()
