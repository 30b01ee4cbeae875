#!/usr/bin/env python3
"""Checks that a built Kolvera.exe is what is shipped: one self-contained
64-bit file within its size budget, importing only DLLs that every Windows
10 and 11 has, and that the checks themselves catch an executable that is not.

  check_exe_shape.py EXE
"""

import struct
import sys
import unittest

# 350 KiB, as Windows shows file sizes.
SIZE_LIMIT = 350 * 1024

# DLLs of Windows itself. The C++ runtime and threads are linked in, so a
# MinGW runtime DLL (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) must never
# appear here: it is not on a user's machine.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll",
}

EXE = None


def imported_dlls(image):
    """The names in the import directory of a PE32+ image, in file order."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from(
        "<HHIIIHH", image, pe + 4)
    optional = pe + 24
    if machine != 0x8664 or struct.unpack_from("<H", image,
                                               optional)[0] != 0x20B:
        raise ValueError("not a 64-bit (x64, PE32+) image")
    import_rva = struct.unpack_from("<I", image, optional + 112 + 8)[0]
    table = optional + optional_size
    spans = []
    for i in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", image,
                                                      table + 40 * i + 8)
        spans.append((rva, max(size, raw_size), raw))

    def offset(address):
        for rva, size, raw in spans:
            if rva <= address < rva + size:
                return address - rva + raw
        raise ValueError("address %#x outside every section" % address)

    names = []
    if import_rva == 0:
        return names
    entry = offset(import_rva)
    while True:
        descriptor = struct.unpack_from("<IIIII", image, entry)
        if descriptor == (0, 0, 0, 0, 0):
            return names
        start = offset(descriptor[3])
        names.append(image[start:image.index(b"\0", start)].decode("ascii"))
        entry += 20


def problems(image):
    found = []
    if len(image) > SIZE_LIMIT:
        found.append("%d bytes, over the limit of %d" % (len(image),
                                                        SIZE_LIMIT))
    for name in imported_dlls(image):
        if name.lower() not in SYSTEM_DLLS and not name.lower().startswith(
                "api-ms-win-"):
            found.append("imports %s, which Windows does not ship" % name)
    return found


def with_import_renamed(image, old, new):
    """The image with one imported DLL's name overwritten in place."""
    assert len(old) == len(new)
    at = image.index(old.encode("ascii") + b"\0")
    return image[:at] + new.encode("ascii") + image[at + len(new):]


class BuiltExecutable(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as f:
            cls.image = f.read()

    def test_within_the_budget_and_self_contained(self):
        self.assertEqual(problems(self.image), [])
        self.assertIn("KERNEL32.dll", imported_dlls(self.image))
        print("%s: %d bytes (%.1f KiB of %d KiB); imports %s" % (
            EXE, len(self.image), len(self.image) / 1024, SIZE_LIMIT // 1024,
            ", ".join(imported_dlls(self.image))))

    def test_a_runtime_dll_import_is_caught(self):
        # msvcrt.dll and a MinGW runtime DLL name of the same length.
        damaged = with_import_renamed(self.image, "msvcrt.dll", "libgcc.dll")
        self.assertIn("imports libgcc.dll, which Windows does not ship",
                      problems(damaged))

    def test_an_oversized_file_is_caught(self):
        grown = self.image + bytes(max(0, SIZE_LIMIT + 1 - len(self.image)))
        self.assertEqual(len(problems(grown)), 1)
        self.assertIn("over the limit", problems(grown)[0])


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
