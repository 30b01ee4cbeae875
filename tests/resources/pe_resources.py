"""Readers for what is bound into Kolvera.exe and the checks of its resource
directory: a small PE resource-directory reader, a VS_VERSIONINFO parser,
an icon group parser and a PNG chunk reader. Standard library only, so the
checks run wherever the cross build runs.

Every check function returns a list of problems (texts); an empty list
means the item is exactly as the program needs it.
"""

import re
import struct
import xml.etree.ElementTree as ET
import zlib

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

LANG_NEUTRAL = 0
LANG_EN_US = 1033

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


class Resource:
    """One leaf of the resource directory. `lang_offset` is the file offset
    of the language entry's id and `data_offset` that of the data, so tests
    can alter an executable in place."""

    def __init__(self, type_id, name, lang, data, lang_offset, data_offset):
        self.type_id = type_id
        self.name = name
        self.lang = lang
        self.data = data
        self.lang_offset = lang_offset
        self.data_offset = data_offset


class PeError(Exception):
    pass


def read_resources(image):
    """Returns every resource of a PE image (bytes), in directory order.
    Names that are strings come back as str, numeric ones as int."""
    if image[:2] != b"MZ":
        raise PeError("no MZ header")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", image, optional)
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
    if directories < optional:
        raise PeError("unknown optional header magic %#x" % magic)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if rsrc_rva == 0:
        return []
    table = optional + optional_size
    spans = []
    for i in range(sections):
        (virtual_size, virtual_address, raw_size,
         raw_pointer) = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        spans.append((virtual_address, max(virtual_size, raw_size),
                      raw_pointer))

    def offset(rva):
        for address, size, pointer in spans:
            if address <= rva < address + size:
                return rva - address + pointer
        raise PeError("address %#x is in no section" % rva)

    base = offset(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + numbered):
            at = base + directory + 16 + 8 * i
            name, target = struct.unpack_from("<II", image, at)
            if name & 0x80000000:
                where = base + (name & 0x7FFFFFFF)
                length, = struct.unpack_from("<H", image, where)
                name = image[where + 2:where + 2 + 2 * length].decode(
                    "utf-16-le")
            yield name, target, at

    found = []
    for type_id, type_dir, _ in entries(0):
        if not type_dir & 0x80000000:
            raise PeError("type %r is not a directory" % (type_id,))
        for name, name_dir, _ in entries(type_dir & 0x7FFFFFFF):
            if not name_dir & 0x80000000:
                raise PeError("name %r is not a directory" % (name,))
            for lang, leaf, at in entries(name_dir & 0x7FFFFFFF):
                if leaf & 0x80000000:
                    raise PeError("language %r is a directory" % (lang,))
                data_rva, size = struct.unpack_from("<II", image, base + leaf)
                data_offset = offset(data_rva)
                found.append(Resource(type_id, name, lang,
                                      bytes(image[data_offset:data_offset +
                                                  size]), at, data_offset))
    return found


# --- PNG -------------------------------------------------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_chunks(data):
    """Returns [(type, body, crc_ok)], or None when the bytes are not a
    complete chunk sequence after the PNG signature."""
    if data[:8] != PNG_SIGNATURE:
        return None
    chunks = []
    pos = 8
    while pos < len(data):
        if pos + 12 > len(data):
            return None
        length, kind = struct.unpack_from(">I4s", data, pos)
        end = pos + 12 + length
        if end > len(data):
            return None
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack_from(">I", data, pos + 8 + length)
        chunks.append((kind, body, crc == zlib.crc32(kind + body) & 0xFFFFFFFF))
        pos = end
    return chunks


def check_png(data, size):
    """An icon image: a square PNG of `size` pixels, 8-bit RGBA, not
    interlaced, exactly IHDR, IDAT and IEND with valid checksums, whose
    pixel data inflates to the expected length."""
    chunks = png_chunks(data)
    if chunks is None:
        return ["not a complete PNG"]
    problems = []
    kinds = [kind for kind, _, _ in chunks]
    if kinds != [b"IHDR", b"IDAT", b"IEND"]:
        problems.append("chunks are %s, not IHDR, IDAT, IEND" %
                        b", ".join(kinds).decode("latin-1"))
    for kind, _, crc_ok in chunks:
        if not crc_ok:
            problems.append("bad checksum on %s" % kind.decode("latin-1"))
    if not chunks or chunks[0][0] != b"IHDR" or len(chunks[0][1]) != 13:
        return problems + ["no proper IHDR first"]
    (width, height, depth, colour, compression, filter_method,
     interlace) = struct.unpack(">IIBBBBB", chunks[0][1])
    if (width, height) != (size, size):
        problems.append("is %dx%d, not %dx%d" % (width, height, size, size))
    if (depth, colour) != (8, 6):
        problems.append("bit depth %d colour type %d, not 8-bit RGBA (8, 6)"
                        % (depth, colour))
    if (compression, filter_method) != (0, 0):
        problems.append("unknown compression or filter method")
    if interlace != 0:
        problems.append("interlaced")
    idat = b"".join(body for kind, body, _ in chunks if kind == b"IDAT")
    try:
        raw = zlib.decompress(idat)
        if len(raw) != height * (1 + 4 * width):
            problems.append("pixel data has %d bytes, expected %d" %
                            (len(raw), height * (1 + 4 * width)))
    except zlib.error as e:
        problems.append("pixel data does not inflate: %s" % e)
    return problems


# --- Icon group ------------------------------------------------------------


def parse_icon_group(data):
    """Returns (reserved, type, [entries]) where each entry is a dict with
    the GRPICONDIRENTRY fields; None when the data has the wrong length."""
    if len(data) < 6:
        return None
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if len(data) != 6 + 14 * count:
        return None
    entries = []
    for i in range(count):
        (width, height, colours, zero, planes, bits, size,
         image_id) = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        entries.append(dict(width=width, height=height, colours=colours,
                            reserved=zero, planes=planes, bits=bits,
                            size=size, id=image_id))
    return reserved, kind, entries


def check_icon_group(data, image_sizes):
    """`image_sizes` maps image id to the byte size of that RT_ICON."""
    parsed = parse_icon_group(data)
    if parsed is None:
        return ["icon group has %d bytes, not a header and whole entries" %
                len(data)]
    reserved, kind, entries = parsed
    problems = []
    if (reserved, kind) != (0, 1):
        problems.append("icon group header reads reserved %d type %d" %
                        (reserved, kind))
    if len(entries) != len(ICON_SIZES):
        problems.append("icon group has %d entries, not %d" %
                        (len(entries), len(ICON_SIZES)))
    for number, (entry, pixels) in enumerate(zip(entries, ICON_SIZES), 1):
        expected = dict(width=pixels % 256, height=pixels % 256, colours=0,
                        reserved=0, planes=0, bits=32,
                        size=image_sizes.get(number), id=number)
        for field, value in expected.items():
            if entry[field] != value:
                problems.append("icon group entry %d: %s is %r, not %r" %
                                (number, field, entry[field], value))
    return problems


# --- Version record --------------------------------------------------------


class VersionNode:

    def __init__(self, key, value_type, value, children):
        self.key = key
        self.value_type = value_type  # 1 text, 0 binary
        self.value = value  # str for text, bytes for binary
        self.children = children


def parse_version_node(data, pos=0):
    """Parses one VS_VERSIONINFO-style node at `pos`; returns (node, end)."""

    def align(p):
        return (p + 3) & ~3

    length, value_length, value_type = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    if length < 6 or end > len(data):
        raise ValueError("node at %d has a bad length %d" % (pos, length))
    at = pos + 6
    key_end = at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise ValueError("unterminated key at %d" % pos)
    key = data[at:key_end].decode("utf-16-le")
    at = align(key_end + 2)
    if value_type == 1:
        text = data[at:at + 2 * value_length].decode("utf-16-le")
        value = text[:-1] if text.endswith("\0") else text
        at += 2 * value_length
    else:
        value = bytes(data[at:at + value_length])
        at += value_length
    children = []
    at = align(at)
    while at < end:
        child, at = parse_version_node(data, at)
        children.append(child)
        at = align(at)
    return VersionNode(key, value_type, value, children), end


def version_words(text):
    parts = [int(p) for p in text.split(".")]
    return ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])


def check_version(data, version, copyright_line):
    try:
        root, _ = parse_version_node(data)
    except (ValueError, struct.error, UnicodeDecodeError) as e:
        return ["version record does not parse: %s" % e]
    problems = []
    if root.key != "VS_VERSION_INFO":
        problems.append("version record's key is %r" % root.key)
    fixed = root.value
    if len(fixed) != 52:
        return problems + ["fixed part has %d bytes, not 52" % len(fixed)]
    fields = struct.unpack("<13I", fixed)
    ms, ls = version_words(version)
    expected = (("signature", 0xFEEF04BD), ("structure version", 0x10000),
                ("file version (high)", ms), ("file version (low)", ls),
                ("product version (high)", ms), ("product version (low)", ls),
                ("flags mask", 0x3F), ("flags", 0),
                ("operating system", 0x40004), ("file type", 1),
                ("subtype", 0), ("file date (high)", 0),
                ("file date (low)", 0))
    for (name, want), got in zip(expected, fields):
        if want != got:
            problems.append("fixed part: %s is %#x, not %#x" %
                            (name, got, want))
    blocks = [child.key for child in root.children]
    if blocks != ["StringFileInfo", "VarFileInfo"]:
        problems.append("version blocks are %r" % blocks)
    for block in root.children:
        if block.key == "StringFileInfo":
            tables = [t.key for t in block.children]
            if tables != ["040904b0"]:
                problems.append("string tables are %r, not ['040904b0']" %
                                tables)
                continue
            strings = [(s.key, s.value, s.value_type)
                       for s in block.children[0].children]
            wanted = [("CompanyName", "Kolvera"),
                      ("FileDescription", "Kolvera Messenger"),
                      ("FileVersion", version), ("InternalName", "Kolvera"),
                      ("LegalCopyright", copyright_line),
                      ("OriginalFilename", "Kolvera.exe"),
                      ("ProductName", "Kolvera"),
                      ("ProductVersion", version)]
            if [(k, v) for k, v, _ in strings] != wanted:
                problems.append("string table is %r, not %r" %
                                ([(k, v) for k, v, _ in strings], wanted))
            if any(t != 1 for _, _, t in strings):
                problems.append("a string value is not marked as text")
        elif block.key == "VarFileInfo":
            values = [(v.key, v.value) for v in block.children]
            if values != [("Translation", struct.pack("<HH", 0x0409,
                                                      0x04B0))]:
                problems.append("VarFileInfo is %r, not Translation "
                                "0x0409, 0x04B0" % values)
    return problems


# --- Manifest --------------------------------------------------------------

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

DECLARATION = re.compile(
    rb'^<\?xml\s+version="1\.0"\s+encoding="UTF-8"\s+standalone="yes"\s*\?>')


def tag(namespace, name):
    return "{%s}%s" % (namespace, name)


def expected_manifest(version, assembly_name):
    """The manifest's element tree as (tag, attributes, text, children)."""
    return (tag(ASM_V1, "assembly"), {"manifestVersion": "1.0"}, None, [
        (tag(ASM_V1, "assemblyIdentity"),
         {"type": "win32", "name": assembly_name, "version": version,
          "processorArchitecture": "*"}, None, []),
        (tag(ASM_V1, "description"), {}, "Kolvera", []),
        (tag(COMPATIBILITY, "compatibility"), {}, None, [
            (tag(COMPATIBILITY, "application"), {}, None, [
                (tag(COMPATIBILITY, "supportedOS"), {"Id": WINDOWS_10}, None,
                 []),
            ]),
        ]),
        (tag(ASM_V3, "application"), {}, None, [
            (tag(ASM_V3, "windowsSettings"), {}, None, [
                (tag(SETTINGS_2005, "dpiAware"), {}, "true", []),
                (tag(SETTINGS_2016, "dpiAwareness"), {},
                 "permonitorv2,system", []),
                (tag(SETTINGS_2016, "longPathAware"), {}, "true", []),
            ]),
        ]),
        (tag(ASM_V3, "trustInfo"), {}, None, [
            (tag(ASM_V3, "security"), {}, None, [
                (tag(ASM_V3, "requestedPrivileges"), {}, None, [
                    (tag(ASM_V3, "requestedExecutionLevel"),
                     {"level": "asInvoker", "uiAccess": "false"}, None, []),
                ]),
            ]),
        ]),
        (tag(ASM_V1, "dependency"), {}, None, [
            (tag(ASM_V1, "dependentAssembly"), {}, None, [
                (tag(ASM_V1, "assemblyIdentity"),
                 {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                  "version": "6.0.0.0", "processorArchitecture": "*",
                  "publicKeyToken": "6595b64144ccf1df", "language": "*"},
                 None, []),
            ]),
        ]),
    ])


def compare_element(element, expected, path, problems):
    name, attributes, text, children = expected
    here = "%s/%s" % (path, element.tag)
    if element.tag != name:
        problems.append("%s: expected %s" % (here, name))
        return
    if dict(element.attrib) != attributes:
        problems.append("%s: attributes %r, not %r" %
                        (here, dict(element.attrib), attributes))
    got_text = (element.text or "").strip()
    if got_text != (text or ""):
        problems.append("%s: text %r, not %r" % (here, got_text, text or ""))
    got_children = list(element)
    if [c.tag for c in got_children] != [c[0] for c in children]:
        problems.append("%s: children %r, not %r" %
                        (here, [c.tag for c in got_children],
                         [c[0] for c in children]))
        return
    for child, want in zip(got_children, children):
        compare_element(child, want, here, problems)


def check_manifest(data, version, assembly_name):
    problems = []
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    if not DECLARATION.match(data):
        problems.append('manifest does not open with <?xml version="1.0" '
                        'encoding="UTF-8" standalone="yes"?>')
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        return problems + ["manifest is not well-formed XML: %s" % e]
    compare_element(root, expected_manifest(version, assembly_name), "",
                    problems)
    return problems


# --- The whole executable --------------------------------------------------


def check_executable(image, icon_files, version, assembly_name,
                     copyright_line):
    """`icon_files` maps pixel size to the committed PNG bytes."""
    try:
        resources = read_resources(image)
    except (PeError, struct.error, IndexError) as e:
        return ["cannot read the resource directory: %s" % e]
    problems = []
    listing = sorted((r.type_id, r.name, r.lang) for r in resources
                     if isinstance(r.type_id, int) and isinstance(r.name, int))
    expected = sorted([(RT_ICON, i, LANG_NEUTRAL)
                       for i in range(1, len(ICON_SIZES) + 1)] +
                      [(RT_GROUP_ICON, 1, LANG_NEUTRAL),
                       (RT_VERSION, 1, LANG_EN_US),
                       (RT_MANIFEST, 1, LANG_EN_US)])
    if len(listing) != len(resources) or listing != expected:
        problems.append("resource directory is %r, not %r" % (
            [(r.type_id, r.name, r.lang) for r in resources], expected))
    by_key = {(r.type_id, r.name): r for r in resources}
    image_sizes = {}
    for number, pixels in enumerate(ICON_SIZES, 1):
        icon = by_key.get((RT_ICON, number))
        if icon is None:
            continue
        image_sizes[number] = len(icon.data)
        problems += ["icon %d: %s" % (number, p)
                     for p in check_png(icon.data, pixels)]
        if icon_files.get(pixels) != icon.data:
            problems.append("icon %d differs from the %d pixel image file" %
                            (number, pixels))
    group = by_key.get((RT_GROUP_ICON, 1))
    if group is not None:
        problems += check_icon_group(group.data, image_sizes)
    record = by_key.get((RT_VERSION, 1))
    if record is not None:
        problems += check_version(record.data, version, copyright_line)
    manifest = by_key.get((RT_MANIFEST, 1))
    if manifest is not None:
        problems += check_manifest(manifest.data, version, assembly_name)
    return problems


def listing(image):
    """A human-readable table of the resource directory."""
    names = {RT_ICON: "RT_ICON", RT_GROUP_ICON: "RT_GROUP_ICON",
             RT_VERSION: "RT_VERSION", RT_MANIFEST: "RT_MANIFEST"}
    return "\n".join("%-14s id %-3s language %-5s %6d bytes" %
                     (names.get(r.type_id, r.type_id), r.name, r.lang,
                      len(r.data)) for r in read_resources(image))
