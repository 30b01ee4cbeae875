#!/usr/bin/env python3
"""Draws the Kolvera icon: a near-black rounded square, violet light bands
across the top-left and bottom-right corners and a glowing violet "K".

Writes kolvera-16.png ... kolvera-256.png (8-bit RGBA, not interlaced, only
IHDR, IDAT and IEND chunks). The output is a pure function of this file: no
time stamps, no text chunks, and only integer-quantized colours go into the
compressor, so every run writes the same bytes.

Usage:
  icon_gen.py OUT_DIR                write the seven images into OUT_DIR
  icon_gen.py --check DIR            exit 1 unless DIR holds exactly what
                                     this program writes
  icon_gen.py --sheet FILE [DIR]     render the images side by side (and the
                                     16 and 32 pixel ones enlarged 8x) into
                                     one PNG, for looking at the artwork
"""

import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)

# Colours as (r, g, b) in 0..1.
BACKGROUND_TOP = (0.070, 0.059, 0.098)
BACKGROUND_BOTTOM = (0.035, 0.031, 0.055)
BAND = (0.486, 0.298, 0.957)
GLOW = (0.545, 0.361, 0.965)
K_TOP = (0.878, 0.816, 1.000)
K_BOTTOM = (0.690, 0.545, 1.000)

# Samples per axis for pixels that an edge crosses; the rest take the value
# at their centre.
SUPERSAMPLE = 8


def file_name(size):
    return "kolvera-%d.png" % size


# --- Signed distances (negative inside), in pixels -------------------------


def rounded_box(px, py, cx, cy, half, radius):
    qx = abs(px - cx) - half + radius
    qy = abs(py - cy) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def side_of(px, py, ax, ay, bx, by):
    """Signed distance from the line through a and b: positive to the right
    of the direction from a to b (y grows downwards)."""
    dx, dy = bx - ax, by - ay
    return ((px - ax) * -dy + (py - ay) * dx) / math.hypot(dx, dy)


def oriented_box(px, py, ax, ay, bx, by, half_width, extend):
    """A stroke from a to b of the given half width, lengthened by `extend`
    at both ends so that a cut by another shape can square it off."""
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    mx, my = (ax + bx) / 2.0, (ay + by) / 2.0
    rx, ry = px - mx, py - my
    along = abs(rx * ux + ry * uy) - (length / 2.0 + extend)
    across = abs(-rx * uy + ry * ux) - half_width
    outside = math.hypot(max(along, 0.0), max(across, 0.0))
    return outside + min(max(along, across), 0.0)


def row_runs(px, py, ax, ay, bx, by, half_width):
    """A stroke from a to b drawn as one run of whole pixels per pixel row,
    between the rows of a and b. At a few pixels a smooth diagonal edge
    would only half-light every pixel it crosses, and the stroke would look
    dim beside the pixel-sharp stem."""
    dx, dy = bx - ax, by - ay
    yc = math.floor(py) + 0.5
    cx = ax + (yc - ay) / dy * dx
    half_run = half_width * math.hypot(dx, dy) / abs(dy)
    left = math.floor(cx - half_run + 0.5)
    right = math.floor(cx + half_run + 0.5)
    return max(left - px, px - right, round(min(ay, by)) - py,
               py - round(max(ay, by)))


class Geometry:
    """The shapes of one image size. Small sizes snap the square's edge and
    the K's stem to whole pixels so the mark stays sharp at 16 pixels."""

    def __init__(self, size):
        s = float(size)
        self.size = size
        inset = round(size / 32.0)
        self.half = s / 2.0 - inset
        self.radius = 0.22 * (s - 2 * inset)
        self.centre = s / 2.0

        stroke = max(2, round(0.14 * s))
        self.top = round(0.23 * s)
        self.bottom = size - self.top
        self.stem_left = round(0.31 * s)
        self.stem_right = self.stem_left + stroke
        half_stroke = 0.47 * stroke
        right = 0.71 * s
        # Upper arm: from the stem below the middle up to the top right;
        # lower leg: from about a third along the arm down to the bottom
        # right, leaving an open V between the two.
        self.arm = (self.stem_right - 0.3 * stroke, 0.62 * s, right,
                    self.top, half_stroke)
        t = 0.36
        leg_from_x = self.arm[0] + (self.arm[2] - self.arm[0]) * t
        leg_from_y = self.arm[1] + (self.arm[3] - self.arm[1]) * t
        self.leg = (leg_from_x, leg_from_y, right + 0.02 * s, self.bottom,
                    half_stroke)
        # The smallest size draws the diagonals pixel-sharp like the stem.
        self.pixel_runs = size < 20
        self.glow_radius = max(0.7, 0.05 * s)
        # A strong halo would wash out the letter's edge at small sizes.
        self.glow = 0.6 * min(1.0, 0.35 + s / 64.0)
        self.band_soft = max(0.8, 0.02 * s)
        # At 16 pixels the bands run right under the leg's foot; softer, they
        # leave the letter the brightest thing in the square.
        self.band_strength = 0.5 if size < 20 else 1.0

    def square(self, x, y):
        return rounded_box(x, y, self.centre, self.centre, self.half,
                           self.radius)

    def letter(self, x, y):
        stem = max(self.stem_left - x, x - self.stem_right, self.top - y,
                   y - self.bottom)
        if self.pixel_runs:
            arm = max(row_runs(x, y, *self.arm), self.stem_left - x)
            return min(stem, arm, row_runs(x, y, *self.leg))
        cut = max(self.top - y, y - self.bottom)
        ax, ay, bx, by, hw = self.arm
        arm = max(oriented_box(x, y, ax, ay, bx, by, hw, 2.0 * hw), cut,
                  self.stem_left - x)
        # The leg starts on the arm's centre line; its lengthened start is cut
        # there, or it would poke out above the arm as a notch beside the
        # stem.
        above_arm_axis = -side_of(x, y, ax, ay, bx, by)
        ax, ay, bx, by, hw = self.leg
        leg = max(oriented_box(x, y, ax, ay, bx, by, hw, 2.0 * hw), cut,
                  above_arm_axis)
        return min(stem, arm, leg)


# --- Colour ----------------------------------------------------------------


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def over(base, colour, alpha):
    return lerp(base, colour, alpha)


def smoothstep(e0, e1, v):
    t = min(max((v - e0) / (e1 - e0), 0.0), 1.0)
    return t * t * (3.0 - 2.0 * t)


def band_light(g, x, y):
    """Two light bands running across the top-left and bottom-right corners,
    perpendicular to the diagonal, brightest toward the corner."""
    s = float(g.size)
    light = 0.0
    for dist in ((x + y) / math.sqrt(2.0),
                 (2 * s - x - y) / math.sqrt(2.0)):
        t = dist / (s * math.sqrt(2.0))  # 0 at the corner, 0.5 at the centre
        soft = g.band_soft / (s * math.sqrt(2.0))
        wide = smoothstep(0.12 - soft, 0.12, t) * (
            1.0 - smoothstep(0.20, 0.20 + soft, t))
        thin = smoothstep(0.235 - soft, 0.235, t) * (
            1.0 - smoothstep(0.26, 0.26 + soft, t))
        light = max(light, 0.45 * wide * (1.0 - 0.8 * (t - 0.12) / 0.08),
                    0.25 * thin)
    return g.band_strength * light


def coverage(shape, x, y):
    """Area of the pixel at (x, y) inside the shape, in 0..1."""
    d = shape(x + 0.5, y + 0.5)
    if d >= 0.75:
        return 0.0, d
    if d <= -0.75:
        return 1.0, d
    n = SUPERSAMPLE
    inside = 0
    for j in range(n):
        sy = y + (j + 0.5) / n
        for i in range(n):
            if shape(x + (i + 0.5) / n, sy) < 0.0:
                inside += 1
    return inside / float(n * n), d


def render(size):
    """Returns the image as rows of (r, g, b, a) bytes."""
    g = Geometry(size)
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            area, _ = coverage(g.square, x, y)
            if area == 0.0:
                row += b"\0\0\0\0"
                continue
            cx, cy = x + 0.5, y + 0.5
            colour = lerp(BACKGROUND_TOP, BACKGROUND_BOTTOM, cy / size)
            colour = over(colour, BAND, band_light(g, cx, cy))
            ink, d = coverage(g.letter, x, y)
            glow = g.glow * math.exp(-max(d, 0.0) / g.glow_radius)
            colour = over(colour, GLOW, glow * (1.0 - ink))
            colour = over(colour, lerp(K_TOP, K_BOTTOM,
                                       (cy - g.top) / (g.bottom - g.top)), ink)
            for c in colour:
                row.append(min(255, max(0, int(c * 255.0 + 0.5))))
            row.append(min(255, int(area * 255.0 + 0.5)))
        rows.append(bytes(row))
    return rows


# --- PNG -------------------------------------------------------------------


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(
        ">I", zlib.crc32(body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, bpp=4):
    """Per row, the filter with the smallest sum of absolute values (the
    usual heuristic); this keeps the 256 pixel image small."""
    out = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        n = len(row)
        sub = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 0xFF
                    for i in range(n))
        up = bytes((row[i] - prev[i]) & 0xFF for i in range(n))
        avg = bytes((row[i] - (((row[i - bpp] if i >= bpp else 0) + prev[i])
                               >> 1)) & 0xFF for i in range(n))
        pae = bytes((row[i] - paeth(row[i - bpp] if i >= bpp else 0, prev[i],
                                    prev[i - bpp] if i >= bpp else 0)) & 0xFF
                    for i in range(n))
        for kind, data in ((0, row), (1, sub), (2, up), (3, avg), (4, pae)):
            cost = sum(v if v < 128 else 256 - v for v in data)
            candidates.append((cost, kind, data))
        cost, kind, data = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(kind)
        out += data
        prev = row
    return bytes(out)


def encode_png(width, height, rows):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    idat = zlib.compress(filter_rows(rows), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat)
            + chunk(b"IEND", b""))


def decode_png(data):
    """Reads back an image this program wrote (RGBA, 8 bits, any filter)."""
    pos = 8
    idat = b""
    width = height = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows = []
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            predictor = (0, a, b, (a + b) >> 1, paeth(a, b, c))[kind]
            line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def icon_files():
    return {file_name(size): encode_png(size, size, render(size))
            for size in SIZES}


# --- Contact sheet ---------------------------------------------------------


def contact_sheet(images):
    """Every size at 1:1 on a dark and on a light strip, then the 16 and 32
    pixel images enlarged 8 times (nearest neighbour)."""
    gap = 12
    enlarged = [(8, images[16]), (8, images[32])]
    width = gap + sum(s + gap for s in SIZES)
    width = max(width, gap + sum(16 * 8 + gap for _ in enlarged) + 32 * 8)
    strip = 256 + 2 * gap
    height = 2 * strip + 32 * 8 + 2 * gap
    pixels = [[(0, 0, 0)] * width for _ in range(height)]
    for y in range(height):
        shade = (32, 32, 36) if y < strip else (236, 236, 240)
        if y >= 2 * strip:
            shade = (128, 128, 132)
        pixels[y] = [shade] * width

    def paste(rows, left, top, scale):
        n = len(rows)
        for y in range(n * scale):
            line = rows[y // scale]
            target = pixels[top + y]
            for x in range(n * scale):
                r, g, b, a = line[4 * (x // scale):4 * (x // scale) + 4]
                base = target[left + x]
                target[left + x] = tuple(
                    (c * a + base[k] * (255 - a) + 127) // 255
                    for k, c in enumerate((r, g, b)))

    for band_top in (0, strip):
        left = gap
        for size in SIZES:
            paste(images[size], left, band_top + gap + (256 - size), 1)
            left += size + gap
    left = gap
    for scale, rows in enlarged:
        paste(rows, left, 2 * strip + gap, scale)
        left += len(rows) * scale + 3 * gap
    rows = [bytes(v for p in line for v in p + (255,)) for line in pixels]
    return encode_png(width, height, rows)


def main(argv):
    if len(argv) == 2 and not argv[1].startswith("--"):
        os.makedirs(argv[1], exist_ok=True)
        for name, data in icon_files().items():
            with open(os.path.join(argv[1], name), "wb") as f:
                f.write(data)
        return 0
    if len(argv) == 3 and argv[1] == "--check":
        differing = []
        for name, data in icon_files().items():
            path = os.path.join(argv[2], name)
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        differing.append(name)
            except OSError:
                differing.append(name)
        for name in differing:
            print("differs from the generator's output: %s" % name)
        return 1 if differing else 0
    if len(argv) in (3, 4) and argv[1] == "--sheet":
        if len(argv) == 4:
            images = {}
            for size in SIZES:
                with open(os.path.join(argv[3], file_name(size)), "rb") as f:
                    images[size] = decode_png(f.read())[2]
        else:
            images = {size: render(size) for size in SIZES}
        os.makedirs(os.path.dirname(os.path.abspath(argv[2])), exist_ok=True)
        with open(argv[2], "wb") as f:
            f.write(contact_sheet(images))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
