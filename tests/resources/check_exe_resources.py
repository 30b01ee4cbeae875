#!/usr/bin/env python3
"""Checks the resources bound into a built Kolvera.exe, and that the checks
themselves catch a damaged executable.

  check_exe_resources.py EXE ICON_DIR VERSION
"""

import os
import struct
import sys
import unittest
import zlib

import pe_resources as pr

ASSEMBLY_NAME = "Kolvera.Desktop.Messenger"
COPYRIGHT = "\u00a9 2026 Kolvera"

EXE = ICON_DIR = VERSION = None


def icon_files():
    files = {}
    for size in pr.ICON_SIZES:
        with open(os.path.join(ICON_DIR, "kolvera-%d.png" % size), "rb") as f:
            files[size] = f.read()
    return files


def check(image):
    return pr.check_executable(bytes(image), icon_files(), VERSION,
                               ASSEMBLY_NAME, COPYRIGHT)


class BuiltExecutable(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as f:
            cls.image = f.read()
        cls.resources = {(r.type_id, r.name): r
                         for r in pr.read_resources(cls.image)}

    def test_resources_are_exactly_as_required(self):
        print("\n" + pr.listing(self.image))
        print("executable size: %d bytes" % len(self.image))
        self.assertEqual(check(self.image), [])

    def test_group_entries_reach_the_windows_icon_loader_fields(self):
        # Read independently of check_icon_group, straight off the bytes.
        group = self.resources[(pr.RT_GROUP_ICON, 1)].data
        self.assertEqual(group[:6], struct.pack("<HHH", 0, 1, 7))
        last = group[6 + 6 * 14:]
        self.assertEqual(last[:4], b"\0\0\0\0")  # 256 written as 0
        self.assertEqual(struct.unpack("<HH", last[4:8]), (0, 32))

    # Each damage below must be caught; a check that passes them all would
    # be no check at all.
    def damaged(self, change):
        image = bytearray(self.image)
        change(image)
        problems = check(image)
        self.assertNotEqual(problems, [])
        return problems

    def test_catches_an_icon_in_english(self):
        icon = self.resources[(pr.RT_ICON, 1)]
        self.damaged(lambda image: struct.pack_into(
            "<I", image, icon.lang_offset, pr.LANG_EN_US))

    def test_catches_planes_1_in_the_group(self):
        group = self.resources[(pr.RT_GROUP_ICON, 1)]
        problems = self.damaged(lambda image: struct.pack_into(
            "<H", image, group.data_offset + 6 + 14 * 2 + 4, 1))
        self.assertTrue(any("planes" in p for p in problems), problems)

    def test_catches_a_wrong_byte_count_in_the_group(self):
        group = self.resources[(pr.RT_GROUP_ICON, 1)]
        entry = group.data_offset + 6 + 14 * 6
        problems = self.damaged(lambda image: struct.pack_into(
            "<I", image, entry + 8, struct.unpack_from("<I", image, entry + 8)
            [0] + 1))
        self.assertTrue(any("size" in p for p in problems), problems)

    def test_catches_an_interlaced_image(self):
        icon = self.resources[(pr.RT_ICON, 4)]

        def interlace(image):
            ihdr = icon.data_offset + 8
            image[ihdr + 8 + 12] = 1
            body = bytes(image[ihdr + 4:ihdr + 8 + 13])
            struct.pack_into(">I", image, ihdr + 8 + 13,
                             zlib.crc32(body) & 0xFFFFFFFF)

        problems = self.damaged(interlace)
        self.assertTrue(any("interlaced" in p for p in problems), problems)

    def replace_text(self, old, new, encoding):
        old, new = old.encode(encoding), new.encode(encoding)
        self.assertEqual(len(old), len(new))
        self.assertEqual(self.image.count(old), 1)
        at = self.image.index(old)

        def change(image):
            image[at:at + len(old)] = new

        return self.damaged(change)

    def test_catches_manifest_changes(self):
        for old, new in (("asInvoker", "asInvokeR"),
                         ("permonitorv2,system", "permonitor,system  "),
                         ("SMI/2016/WindowsSettings\">true</longPath",
                          "SMI/2005/WindowsSettings\">true</longPath"),
                         ('standalone="yes"', 'standalone="no" ')):
            with self.subTest(old):
                self.replace_text(old, new, "utf-8")

    def test_catches_version_record_changes(self):
        for old, new in (("Kolvera Messenger", "Kolvera Messengxr"),
                         ("040904b0", "040904e4"),
                         (COPYRIGHT, "\u00c2 2026 Kolvera")):
            with self.subTest(old):
                self.replace_text(old, new, "utf-16-le")


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        sys.exit(2)
    EXE, ICON_DIR, VERSION = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
