#!/usr/bin/env python3
"""The icon of the Installed apps entry: an .ico file holding the program's
own icon images (resources/icon, the ones the exe carries), so that the
package need not carry the whole exe a second time for its icon.

The file is a pure function of the images: the header, one entry per image
(smallest first, as in the exe), then the PNG images as they are.
"""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "..", "resources", "icon")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data):
    """The width and height of a PNG image, from its IHDR chunk."""
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        raise ValueError("not a PNG image")
    return struct.unpack_from(">II", data, 16)


def icon_file(images):
    """An .ico file of the PNG images `images` (bytes), in that order."""
    header = struct.pack("<HHH", 0, 1, len(images))
    entries, offset = b"", len(header) + 16 * len(images)
    for data in images:
        width, height = png_size(data)
        if not (0 < width <= 256 and 0 < height <= 256):
            raise ValueError("an icon image is at most 256 pixels wide")
        # 256 is written as 0; 32 bits per pixel (RGBA), one plane.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0,
                               1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


def program_icon():
    """The .ico of the program's icon images, smallest first."""
    sized = []
    for name in os.listdir(IMAGES):
        match = re.fullmatch(r"kolvera-(\d+)\.png", name)
        if match:
            with open(os.path.join(IMAGES, name), "rb") as f:
                sized.append((int(match.group(1)), f.read()))
    if not sized:
        raise ValueError("no icon images in " + IMAGES)
    return icon_file([data for _, data in sorted(sized)])
