#!/usr/bin/env python3
"""Fixes what makes two builds of the same Windows Installer package differ:
the package code and the created and last-saved times of its summary
stream, which wixl sets from a random number and the clock.

  msi_summary.py PACKAGE.msi EPOCH

The times become EPOCH (seconds since 1970, UTC; the commit's time), and the
package code a name-based UUID of the package's bytes with those times set
and the code zeroed, so the same content always gets the same code and any
other content another one.

A package is a compound file ([MS-CFB]); its "\\x05SummaryInformation"
stream is an OLE property set ([MS-OLEPS]). The three values keep their
sizes (a 38-character GUID text, two FILETIMEs), so they are overwritten in
place and nothing else in the file moves. Everything is read and checked
before the first byte is written: a file that is not what this expects is
left alone and the run fails.
"""
import hashlib
import struct
import sys
import uuid

SUMMARY_STREAM = "\x05SummaryInformation"
SUMMARY_FORMAT = uuid.UUID("f29f85e0-4ff9-1068-ab91-08002b27b3d9")
PID_REVNUMBER = 9  # the package code, "{XXXXXXXX-...}"
PID_CREATE_DTM = 12
PID_LASTSAVE_DTM = 13
VT_LPSTR = 0x1E
VT_FILETIME = 0x40
# Package codes are UUIDs named by the package's SHA-256 in this space.
PACKAGE_CODE_SPACE = uuid.UUID("c5d0b6a2-3e1f-5b8a-9d47-2f6e8a1c0b93")

FREE, END_OF_CHAIN = 0xFFFFFFFF, 0xFFFFFFFE


class FormatError(Exception):
    pass


def _chain(table, start, limit):
    """The sector numbers of a chain in a FAT or mini FAT."""
    sectors = []
    sector = start
    while sector != END_OF_CHAIN:
        if sector >= len(table) or len(sectors) > limit:
            raise FormatError("broken sector chain at %d" % sector)
        sectors.append(sector)
        sector = table[sector]
    return sectors


def stream_offsets(data, name):
    """The file offset of every byte of the stream `name` in the root
    storage of the compound file `data`, in order."""
    if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
        raise FormatError("not a compound file")
    shift, mini_shift = struct.unpack_from("<HH", data, 0x1E)
    size, mini_size = 1 << shift, 1 << mini_shift
    (fat_count, first_directory, _, cutoff, first_mini_fat, mini_fat_count,
     first_difat, difat_count) = struct.unpack_from("<IIIIIIII", data, 0x2C)

    def sector(n):
        return data[(n + 1) * size:(n + 2) * size]

    def words(block):
        return list(struct.unpack("<%dI" % (len(block) // 4), block))

    limit = len(data) // size
    difat = words(data[0x4C:0x200])
    next_difat = first_difat
    for _ in range(difat_count):
        block = words(sector(next_difat))
        difat += block[:-1]
        next_difat = block[-1]
    fat = []
    for n in difat[:fat_count]:
        fat += words(sector(n))

    directory = b"".join(sector(n) for n in _chain(fat, first_directory, limit))

    def entry(n):
        at = 128 * n
        if at + 128 > len(directory):
            raise FormatError("directory entry %d is missing" % n)
        length, kind = struct.unpack_from("<HB", directory, at + 64)
        left, right, child = struct.unpack_from("<III", directory, at + 68)
        start, stream_size = struct.unpack_from("<IQ", directory, at + 116)
        if shift == 9:  # version 3 files keep only 32 bits of the size
            stream_size &= 0xFFFFFFFF
        entry_name = directory[at:at + max(length - 2, 0)].decode("utf-16-le")
        return entry_name, kind, left, right, child, start, stream_size

    root = entry(0)
    # The root storage's children form a tree through their siblings.
    found, pending, seen = None, [root[4]], set()
    while pending:
        n = pending.pop()
        if n == FREE or n in seen:
            continue
        seen.add(n)
        child = entry(n)
        if child[0] == name and child[1] == 2:
            found = child
            break
        pending += [child[2], child[3]]
    if found is None:
        raise FormatError("no stream %r" % name)
    start, stream_size = found[5], found[6]

    if stream_size >= cutoff:
        spans = [((n + 1) * size, size) for n in _chain(fat, start, limit)]
    else:
        # Small streams live in the mini stream, which is the root entry's
        # own stream, in sectors of their own size.
        mini_fat = []
        for n in _chain(fat, first_mini_fat, limit)[:mini_fat_count]:
            mini_fat += words(sector(n))
        container = [(n + 1) * size for n in _chain(fat, root[5], limit)]
        spans = []
        for n in _chain(mini_fat, start, limit):
            at = n * mini_size
            spans.append((container[at // size] + at % size, mini_size))
    offsets = [base + i for base, length in spans for i in range(length)]
    if len(offsets) < stream_size:
        raise FormatError("stream %r is cut short" % name)
    return offsets[:stream_size]


def summary_values(stream):
    """(type, offset of the value) in `stream` for each property of the
    summary section."""
    if len(stream) < 48 or stream[:2] != b"\xfe\xff":
        raise FormatError("the summary stream is not a property set")
    sets, = struct.unpack_from("<I", stream, 24)
    for i in range(sets):
        format_id = uuid.UUID(bytes_le=bytes(stream[28 + 20 * i:44 + 20 * i]))
        section, = struct.unpack_from("<I", stream, 44 + 20 * i)
        if format_id == SUMMARY_FORMAT:
            break
    else:
        raise FormatError("no summary section")
    _, count = struct.unpack_from("<II", stream, section)
    values = {}
    for i in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        kind, = struct.unpack_from("<I", stream, section + at)
        values[pid] = (kind, section + at + 4)
    return values


def filetime(epoch):
    # FILETIME counts 100 ns steps since 1601-01-01 UTC.
    return struct.pack("<Q", (epoch + 11644473600) * 10_000_000)


def fix(data, epoch):
    """`data` (a bytearray holding a package) with its package code and
    times fixed; returns the package code."""
    offsets = stream_offsets(data, SUMMARY_STREAM)
    stream = bytearray(data[i] for i in offsets)
    values = summary_values(stream)
    for pid, kind in [(PID_REVNUMBER, VT_LPSTR), (PID_CREATE_DTM, VT_FILETIME),
                      (PID_LASTSAVE_DTM, VT_FILETIME)]:
        if values.get(pid, (None,))[0] != kind:
            raise FormatError("summary property %d is missing or of another "
                              "type" % pid)
    code_at = values[PID_REVNUMBER][1]
    code_size, = struct.unpack_from("<I", stream, code_at)
    if code_size != 39:
        raise FormatError("the package code is not a 38-character GUID text")

    def put(at, value):
        stream[at:at + len(value)] = value
        for i, b in zip(offsets[at:at + len(value)], value):
            data[i] = b

    for pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
        put(values[pid][1], filetime(epoch))
    zero = "{%s}" % str(uuid.UUID(int=0)).upper()
    put(code_at + 4, zero.encode("ascii"))
    code = "{%s}" % str(uuid.uuid5(
        PACKAGE_CODE_SPACE, hashlib.sha256(data).hexdigest())).upper()
    put(code_at + 4, code.encode("ascii"))
    return code


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: msi_summary.py PACKAGE.msi EPOCH")
    path, epoch = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as f:
        data = bytearray(f.read())
    try:
        code = fix(data, epoch)
    except (FormatError, struct.error, UnicodeDecodeError) as e:
        sys.exit("msi_summary.py: %s: %s" % (path, e))
    with open(path, "wb") as f:
        f.write(data)
    print(code)


if __name__ == "__main__":
    main()
