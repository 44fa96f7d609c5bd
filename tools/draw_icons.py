#!/usr/bin/env python3
"""Draws the product logo and the default window icon from simple geometry.

Writes web/src/assets/logo.png (660x660 RGBA) and manifest/default_icon.inc
(32x32 RGBA as a C initializer list, rows from the top). Standard library only.
"""
import math
import os
import struct
import zlib

NAVY = (19, 32, 53)
GREY = (209, 217, 224)
RED = (188, 32, 38)
WHITE = (255, 255, 255)

# Shapes in unit coordinates (0..1, y down).
CORNER_RADIUS = 0.2
BRACKET_INSET = 0.15
BRACKET_ARM = 0.17
BRACKET_HALF = 0.024
LETTER_HALF = 0.034
V_LEFT = ((0.262, 0.355), (0.36, 0.645))
V_RIGHT = ((0.458, 0.355), (0.36, 0.645))
S_CENTRE_X = 0.64
S_RADIUS = 0.073
S_TOP_Y = 0.5 - S_RADIUS
S_BOTTOM_Y = 0.5 + S_RADIUS


def sd_rounded_square(x, y, radius):
    # Signed distance to a square 0..1 with rounded corners.
    qx = abs(x - 0.5) - (0.5 - radius)
    qy = abs(y - 0.5) - (0.5 - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def sd_segment(x, y, a, b, half):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - ax - t * dx, y - ay - t * dy) - half


def sd_arc(x, y, cx, cy, r, start_deg, end_deg, half):
    # Arc of a circle from start to end angle (degrees, clockwise on screen).
    ang = math.degrees(math.atan2(y - cy, x - cx)) % 360.0
    span = (end_deg - start_deg) % 360.0
    if (ang - start_deg) % 360.0 <= span:
        return abs(math.hypot(x - cx, y - cy) - r) - half
    best = float("inf")
    for deg in (start_deg, end_deg):
        ex = cx + r * math.cos(math.radians(deg))
        ey = cy + r * math.sin(math.radians(deg))
        best = min(best, math.hypot(x - ex, y - ey))
    return best - half


def bracket_segments():
    lo, hi = BRACKET_INSET, 1.0 - BRACKET_INSET
    arm = BRACKET_ARM
    corners = {
        "tl": ((lo, lo), (1, 1)),
        "tr": ((hi, lo), (-1, 1)),
        "bl": ((lo, hi), (1, -1)),
        "br": ((hi, hi), (-1, -1)),
    }
    out = {}
    for name, ((cx, cy), (sx, sy)) in corners.items():
        out[name] = [((cx, cy), (cx + sx * arm, cy)), ((cx, cy), (cx, cy + sy * arm))]
    return out


BRACKETS = bracket_segments()


def layers(x, y):
    """Yields (signed distance, colour) of each shape, bottom to top."""
    for name, segs in BRACKETS.items():
        d = min(sd_segment(x, y, a, b, BRACKET_HALF) for a, b in segs)
        yield d, (RED if name == "tr" else GREY)
    yield min(sd_segment(x, y, *V_LEFT, LETTER_HALF), sd_segment(x, y, *V_RIGHT, LETTER_HALF)), RED
    top = sd_arc(x, y, S_CENTRE_X, S_TOP_Y, S_RADIUS, 90.0, 330.0, LETTER_HALF)
    bottom = sd_arc(x, y, S_CENTRE_X, S_BOTTOM_Y, S_RADIUS, 270.0, 150.0, LETTER_HALF)
    yield min(top, bottom), WHITE


def coverage(distance_units, size):
    # Distance in pixels mapped to an antialiased coverage of about one pixel.
    return min(max(0.5 - distance_units * size, 0.0), 1.0)


def draw(size):
    pixels = bytearray(size * size * 4)
    for py in range(size):
        y = (py + 0.5) / size
        for px in range(size):
            x = (px + 0.5) / size
            alpha = coverage(sd_rounded_square(x, y, CORNER_RADIUS), size)
            if alpha <= 0.0:
                continue
            r, g, b = NAVY
            for d, colour in layers(x, y):
                c = coverage(d, size)
                if c > 0.0:
                    r += (colour[0] - r) * c
                    g += (colour[1] - g) * c
                    b += (colour[2] - b) * c
            i = (py * size + px) * 4
            pixels[i:i + 4] = bytes((round(r), round(g), round(b), round(alpha * 255)))
    return pixels


def png_bytes(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\x00" + bytes(pixels[row * stride:(row + 1) * stride]) for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def c_initializer(pixels):
    values = [str(v) for v in pixels]
    lines = [", ".join(values[i:i + 16]) for i in range(0, len(values), 16)]
    return "// 32x32 RGBA window icon, rows from the top; made by tools/draw_icons.py\n" + ",\n".join(lines) + "\n"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    logo_path = os.path.join(root, "web", "src", "assets", "logo.png")
    icon_path = os.path.join(root, "manifest", "default_icon.inc")
    os.makedirs(os.path.dirname(logo_path), exist_ok=True)
    os.makedirs(os.path.dirname(icon_path), exist_ok=True)
    with open(logo_path, "wb") as f:
        f.write(png_bytes(660, draw(660)))
    icon = draw(32)
    assert len(icon) == 4096
    with open(icon_path, "w", encoding="ascii") as f:
        f.write(c_initializer(icon))


if __name__ == "__main__":
    main()
