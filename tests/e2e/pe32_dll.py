"""Writes the smallest 32-bit (i386) Windows DLL: one code section whose
entry returns TRUE, no imports, no exports.

It stands for a 32-bit WebView2Loader.dll put beside the 64-bit program by
mistake. Written here rather than compiled, so the tests need no 32-bit
cross compiler for one fixed file.

Usage as a tool: pe32_dll.py OUTPUT
"""
import struct
import sys

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
# mov eax, 1; ret 12  (DllMain's three stdcall arguments)
ENTRY_CODE = bytes([0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00])


def pe32_dll():
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, len(dos))  # e_lfanew
    coff = struct.pack("<HHIIIHH",
                       0x014C,   # i386
                       1,        # sections
                       0, 0, 0,
                       0xE0,     # size of the PE32 optional header
                       0x2102)   # executable image, 32-bit machine, DLL
    optional = struct.pack(
        "<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
        0x010B, 14, 0,                       # PE32, linker version
        FILE_ALIGNMENT, 0, 0,                # code, data, bss sizes
        SECTION_ALIGNMENT,                   # entry point
        SECTION_ALIGNMENT, SECTION_ALIGNMENT,  # code and data bases
        0x10000000,                          # image base
        SECTION_ALIGNMENT, FILE_ALIGNMENT,
        6, 0, 0, 0, 6, 0,                    # OS, image, subsystem versions
        0,                                   # Win32VersionValue
        2 * SECTION_ALIGNMENT,               # size of image
        FILE_ALIGNMENT,                      # size of headers
        0,                                   # checksum
        2,                                   # Windows GUI subsystem
        0,                                   # DLL characteristics
        0x100000, 0x1000, 0x100000, 0x1000,  # stack and heap
        0,                                   # loader flags
        16) + bytes(16 * 8)                  # no data directories used
    section = struct.pack("<8sIIIIIIHHI", b".text",
                          len(ENTRY_CODE), SECTION_ALIGNMENT,
                          FILE_ALIGNMENT, FILE_ALIGNMENT,
                          0, 0, 0, 0,
                          0x60000020)        # code, execute, read
    headers = bytes(dos) + b"PE\0\0" + coff + optional + section
    headers += bytes(FILE_ALIGNMENT - len(headers))
    code = ENTRY_CODE + bytes(FILE_ALIGNMENT - len(ENTRY_CODE))
    return headers + code


def write_pe32_dll(path):
    with open(path, "wb") as f:
        f.write(pe32_dll())


if __name__ == "__main__":
    write_pe32_dll(sys.argv[1])
