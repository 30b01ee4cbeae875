#!/usr/bin/env python3
"""Checks the committed icon images: the generator reproduces them byte for
byte, each has the structure an icon image needs, and the small sizes still
read as the mark (a bright violet letter, centred, on a dark rounded
square). Also renders all sizes side by side into a contact sheet to look
at.

  test_icon_images.py SOURCE_DIR SHEET_PNG
"""

import os
import subprocess
import sys
import unittest

import pe_resources as pr

SOURCE_DIR = SHEET = None


def generator():
    return os.path.join(SOURCE_DIR, "tools", "icon_gen", "icon_gen.py")


def icon_dir():
    return os.path.join(SOURCE_DIR, "resources", "icon")


def load_pixels(size):
    sys.path.insert(0, os.path.dirname(generator()))
    import icon_gen
    with open(os.path.join(icon_dir(), "kolvera-%d.png" % size), "rb") as f:
        width, height, rows = icon_gen.decode_png(f.read())
    return [[tuple(row[4 * x:4 * x + 4]) for x in range(width)]
            for row in rows]


def luminance(pixel):
    r, g, b = (c / 255.0 for c in pixel[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def letter_mask(pixels):
    """Where the letter is: opaque pixels well above the background."""
    return [[p[3] == 255 and luminance(p) > 0.5 for p in row]
            for row in pixels]


class IconImages(unittest.TestCase):

    def test_generator_reproduces_the_committed_images(self):
        result = subprocess.run(
            [sys.executable, generator(), "--check", icon_dir()],
            capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_every_image_is_a_plain_rgba_png(self):
        for size in pr.ICON_SIZES:
            with self.subTest(size=size):
                with open(os.path.join(icon_dir(), "kolvera-%d.png" % size),
                          "rb") as f:
                    self.assertEqual(pr.check_png(f.read(), size), [])

    def test_small_sizes_show_a_bright_violet_letter_on_a_dark_square(self):
        for size in (16, 32):
            with self.subTest(size=size):
                pixels = load_pixels(size)
                # Rounded: the corner pixel is clear, the middle opaque.
                self.assertEqual(pixels[0][0][3], 0)
                self.assertEqual(pixels[size // 2][size // 2][3], 255)
                opaque = [p for row in pixels for p in row if p[3] == 255]
                levels = sorted(luminance(p) for p in opaque)
                self.assertLess(levels[len(levels) // 2], 0.2,
                                "the square is not dark")
                bright = [(x, y) for y, row in enumerate(pixels)
                          for x, p in enumerate(row)
                          if p[3] == 255 and luminance(p) > 0.6]
                self.assertGreater(len(bright), size * size // 10,
                                   "the letter has too few bright pixels")
                for x, y in bright:
                    r, g, b, _ = pixels[y][x]
                    self.assertTrue(b > r > g, "pixel %r is not violet" %
                                    ((r, g, b),))
                xs = [x for x, _ in bright]
                ys = [y for _, y in bright]
                self.assertGreaterEqual(max(ys) - min(ys) + 1, size // 2,
                                        "the letter is too short")
                centre_x = (min(xs) + max(xs) + 1) / 2.0
                centre_y = (min(ys) + max(ys) + 1) / 2.0
                self.assertLess(abs(centre_x - size / 2.0), 0.1 * size)
                self.assertLess(abs(centre_y - size / 2.0), 0.1 * size)
                # Between the letter's strokes the dark shows through: the
                # top row of the letter has a gap between stem and arm.
                top = [x for x, y in bright if y == min(ys)]
                self.assertGreater(max(top) - min(top) + 1, len(top),
                                   "no gap between the stem and the arm")

    def test_arm_meets_the_stem_without_a_notch(self):
        # Below the top of the letter, the gap between the stem and the arm
        # gets shallower column by column as the arm rises; a stroke end
        # poking out where they meet shows as a dip and a rise.
        for size in pr.ICON_SIZES:
            with self.subTest(size=size):
                letter = letter_mask(load_pixels(size))
                top = min(y for y, row in enumerate(letter) if any(row))
                row = letter[top]
                x = row.index(True)
                while row[x]:
                    x += 1
                depths = []
                while not row[x]:
                    y = top
                    while not letter[y][x]:
                        y += 1
                    depths.append(y - top)
                    x += 1
                self.assertGreater(len(depths), 1)
                self.assertEqual(depths, sorted(depths, reverse=True),
                                 "gap depths from the stem to the arm")

    def test_leg_at_16_pixels_is_as_bright_and_wide_as_the_stem(self):
        # In every row where the leg stands apart from the stem, it has as
        # many pixels as bright as the stem's as the stem is wide, so it
        # does not fade into the background.
        pixels = load_pixels(16)
        letter = letter_mask(pixels)
        bottom = max(y for y, row in enumerate(letter) if any(row))
        left = letter[bottom].index(True)
        width = letter[bottom][left:].index(False)
        apart = 0
        for y in range(bottom, 0, -1):
            if letter[y][left + width]:
                break
            apart += 1
            stem = luminance(pixels[y][left])
            leg = [x for x in range(left + width, 16)
                   if luminance(pixels[y][x]) >= 0.95 * stem]
            self.assertGreaterEqual(len(leg), width, "row %d of the leg" % y)
        self.assertGreaterEqual(apart, 2)

    def test_contact_sheet(self):
        result = subprocess.run(
            [sys.executable, generator(), "--sheet", SHEET, icon_dir()],
            capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(SHEET, "rb") as f:
            self.assertEqual(f.read(8), pr.PNG_SIGNATURE)
        print("\ncontact sheet: %s" % SHEET)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    SOURCE_DIR, SHEET = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
