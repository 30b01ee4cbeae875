#!/usr/bin/env python3
"""The Windows Installer package under Wine's msiexec, in a private prefix:
a silent install by a user without elevation, the program it installs
starting, an upgrade from an older package, the same version again, a
refused downgrade and an uninstall that keeps the user's data.

The older package is built here from the same exe with a lower version (in
the package and in the exe's fixed version record, so that its bytes
differ and the upgrade can be seen to replace them).

  installer_test.py --exe Kolvera.exe --version 1.2.3.0
                    --reader message_box_reader.exe --launcher launcher.exe
                    [unittest options]
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "installer"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "resources"))
import build_msi  # noqa: E402
import pe_resources as pr  # noqa: E402
from virtual_display import start_virtual_display  # noqa: E402

ARGS = None
EPOCH = 1767225600  # 2026-01-01, a commit's time
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
DOWNGRADE_MESSAGE = ("A newer version of Kolvera is already installed. "
                     "Remove it first to install this older version.")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree_hashes(folder):
    """{path under `folder`: SHA-256} of every file; {} without it."""
    hashes = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            hashes[os.path.relpath(path, folder)] = sha256(path)
    return hashes


def lower_version(version):
    major, minor, build, _ = map(int, version.split("."))
    if build:
        return "%d.%d.%d.0" % (major, minor, build - 1)
    if minor:
        return "%d.%d.0.0" % (major, minor - 1)
    return "%d.99.0.0" % (major - 1)


def with_file_version(image, version):
    """`image` with the fixed part of its version record saying `version`."""
    words = list(map(int, version.split(".")))
    at = image.find(struct.pack("<I", 0xFEEF04BD))
    assert at > 0 and image.find(struct.pack("<I", 0xFEEF04BD), at + 1) < 0
    high, low = words[0] << 16 | words[1], words[2] << 16 | words[3]
    changed = bytearray(image)
    struct.pack_into("<IIII", changed, at + 8, high, low, high, low)
    return bytes(changed)


def ico_images(data):
    """[(width, height, bits per pixel, image bytes)] of an .ico file, whose
    images must fill it after the header and entries."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), (reserved, kind)
    images, at = [], 6 + 16 * count
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * i)
        assert offset == at, "image %d at %d, not %d" % (i, offset, at)
        images.append((width or 256, height or 256, bits,
                       data[offset:offset + size]))
        at += size
    assert at == len(data), "%d bytes after the images" % (len(data) - at)
    return images


def exe_icon_images(image):
    """The same list for the icon group of an exe, in the group's order."""
    resources = {(r.type_id, r.name): r.data
                 for r in pr.read_resources(image)}
    _, _, entries = pr.parse_icon_group(resources[(pr.RT_GROUP_ICON, 1)])
    return [(e["width"] or 256, e["height"] or 256, e["bits"],
             resources[(pr.RT_ICON, e["id"])]) for e in entries]


def shortcut_target(path):
    """The target path and working folder of a shell link file."""
    with open(path, "rb") as f:
        data = f.read()
    flags, = struct.unpack_from("<I", data, 0x14)
    at = 0x4C
    if flags & 0x1:  # an item id list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x2:  # link info
        size, header, info_flags, _, base = struct.unpack_from("<IIIII", data, at)
        if info_flags & 0x1:
            if header >= 0x24:
                unicode_base, = struct.unpack_from("<I", data, at + 28)
                end = data.index(b"\0\0", at + unicode_base)
                end += (end - at - unicode_base) % 2
                target = data[at + unicode_base:end].decode("utf-16-le")
            else:
                target = data[at + base:data.index(b"\0", at + base)].decode(
                    "latin-1")
        at += size
    strings = {}
    wide = flags & 0x80
    for bit, name in [(0x4, "name"), (0x8, "relative"), (0x10, "folder"),
                      (0x20, "arguments"), (0x40, "icon")]:
        if flags & bit:
            count, = struct.unpack_from("<H", data, at)
            size = count * 2 if wide else count
            raw = data[at + 2:at + 2 + size]
            # Wine counts a terminating NUL in some of them.
            strings[name] = raw.decode("utf-16-le" if wide else
                                       "latin-1").rstrip("\0")
            at += 2 + size
    return target, strings.get("folder")


class Wine:
    """A private Wine prefix with menu files off, on a virtual display."""

    def __init__(self):
        self.xvfb, display = start_virtual_display()
        self.prefix = tempfile.mkdtemp(prefix="kolvera-installer-wine-")
        self.env = dict(os.environ, DISPLAY=display, WINEPREFIX=self.prefix,
                        WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
        subprocess.run(["wineboot", "-i"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=180)

    def run(self, *command, timeout=120):
        return subprocess.run(["wine"] + list(command), env=self.env,
                              capture_output=True, text=True, timeout=timeout)

    def variable(self, name):
        return self.run("cmd", "/c", "echo", "%" + name + "%").stdout.strip()

    def unix_path(self, path):
        return subprocess.run(["winepath", "-u", path], env=self.env,
                              capture_output=True, text=True,
                              check=True).stdout.strip()

    def windows_path(self, path):
        return subprocess.run(["winepath", "-w", path], env=self.env,
                              capture_output=True, text=True,
                              check=True).stdout.strip()

    def registry(self, key):
        """{subkey: {value name: data}} under `key`, or None without it."""
        result = self.run("reg", "query", key, "/s")
        if result.returncode != 0:
            return None
        tree, current = {}, None
        for line in result.stdout.splitlines():
            if line.startswith("HKEY_"):
                current = tree.setdefault(line.split("\\", 1)[1], {})
            elif line.startswith("    ") and current is not None:
                parts = re.split(r" {4}", line.strip(), maxsplit=2)
                current[parts[0]] = parts[2] if len(parts) > 2 else ""
        return tree

    def msiexec(self, *arguments):
        """msiexec's exit status (Wine passes on only its low byte)."""
        return self.run("msiexec", *arguments, timeout=300).returncode

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env)
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.prefix, ignore_errors=True)


class Installer(unittest.TestCase):
    """One machine's history, step by step in setUpClass; each test looks
    at what a step left behind."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if not shutil.which("wixl"):
            raise AssertionError("wixl is needed (Debian package wixl)")
        cls.work = tempfile.mkdtemp(prefix="kolvera-installer-test-")
        cls.wine = None
        try:
            cls.build_packages()
            cls.wine = Wine()
            cls.live()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def build_packages(cls):
        cls.version = ARGS.version
        cls.older_version = lower_version(cls.version)
        with open(ARGS.exe, "rb") as f:
            cls.exe = f.read()
        older_exe = os.path.join(cls.work, "older", "Kolvera.exe")
        os.makedirs(os.path.dirname(older_exe))
        with open(older_exe, "wb") as f:
            f.write(with_file_version(cls.exe, cls.older_version))
        cls.package = os.path.join(cls.work, "Kolvera-%s.msi" % cls.version)
        cls.older_package = os.path.join(cls.work,
                                         "Kolvera-%s.msi" % cls.older_version)
        build_msi.build(ARGS.exe, cls.version, EPOCH, cls.package)
        build_msi.build(older_exe, cls.older_version, EPOCH, cls.older_package)

    @classmethod
    def live(cls):
        wine = cls.wine
        cls.local = wine.unix_path(wine.variable("LOCALAPPDATA"))
        cls.roaming = wine.unix_path(wine.variable("APPDATA"))
        cls.programs = os.path.join(cls.local, "Programs")
        cls.menu = os.path.join(cls.roaming, "Microsoft", "Windows",
                                "Start Menu", "Programs")
        cls.states = {"before": cls.state()}
        # The user's own data, which no step may touch.
        cls.user_files = {
            os.path.join(cls.roaming, "Kolvera.exe", "EBWebView", "Local State"):
                b'{"profile": "the user\'s"}',
            os.path.join(cls.local, "Kolvera.exe", "logs", "kolvera.log"):
                b"2026/01/01 00:00:00 a line of the user's log\n"}
        for path, data in cls.user_files.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

        def install(package):
            # As a user who did not choose "Run as administrator".
            return wine.run(ARGS.launcher, "--limited-token", "--",
                            r"C:\windows\system32\msiexec.exe", "/i",
                            wine.windows_path(package), "/qn",
                            timeout=300).returncode

        cls.status = {"older": install(cls.older_package)}
        cls.states["older"] = cls.state()
        cls.status["upgrade"] = install(cls.package)
        cls.states["upgraded"] = cls.state()
        cls.status["same again"] = install(cls.package)
        cls.states["same again"] = cls.state()
        cls.status["downgrade"] = install(cls.older_package)
        cls.states["downgrade"] = cls.state()
        cls.started = cls.start_installed()
        cls.status["uninstall"] = wine.msiexec(
            "/x", "{%s}" % build_msi.product_code(cls.version), "/qn")
        cls.states["uninstalled"] = cls.state()

    @classmethod
    def state(cls):
        """What an install may change: the program's files, the shortcut,
        the Installed apps entries, the package's registry key."""
        files = {}
        for root, folders, names in os.walk(cls.programs):
            for name in folders + names:
                path = os.path.join(root, name)
                rel = os.path.relpath(path, cls.programs)
                files[rel] = ((sha256(path), os.stat(path).st_mtime_ns)
                              if os.path.isfile(path) else "folder")
        link = os.path.join(cls.menu, "Kolvera.lnk")
        shortcut = None
        if os.path.exists(link):
            # Its bytes, not its time: Wine's msiexec writes the shortcut
            # again when the same version is installed again.
            shortcut = shortcut_target(link) + (sha256(link),)
        entries = {}
        for root in ("HKLM", "HKCU"):
            for key, values in (cls.wine.registry(root + "\\" + UNINSTALL)
                                or {}).items():
                if values.get("DisplayName") == "Kolvera":
                    entries[root + "\\" + key] = values
        # Windows Installer's copy of the entry's icon, per product.
        cache = os.path.join(cls.roaming, "Microsoft", "Installer")
        return {"programs folder": os.path.isdir(cls.programs),
                "files": files, "shortcut": shortcut, "entries": entries,
                "key": cls.wine.registry(r"HKCU\Software\Kolvera"),
                "cached": tree_hashes(cache)}

    @classmethod
    def start_installed(cls):
        """Starts the program the shortcut names; under Wine, without a
        WebView2 Runtime, it shows its error box: the box and the exit
        status after OK."""
        target, folder = cls.states["downgrade"]["shortcut"][:2]
        program = subprocess.Popen(["wine", target], cwd=cls.wine.unix_path(folder),
                                   env=cls.wine.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        reader = subprocess.Popen(
            ["wine", ARGS.reader, "20000"], env=cls.wine.env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        box, _ = reader.communicate("ok\n", timeout=60)
        try:
            status = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            program.kill()
            status = None
        log = program.stderr.read().decode("utf-8", "replace")
        program.stderr.close()
        return json.loads(box or '{"found": false}'), status, log

    @classmethod
    def tearDownClass(cls):
        if cls.wine:
            cls.wine.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def entry(self, state):
        self.assertEqual(len(state["entries"]), 1, state["entries"])
        return next(iter(state["entries"].items()))

    def test_package_is_per_user_without_elevation(self):
        summary = subprocess.run(["msiinfo", "suminfo", self.package],
                                 capture_output=True, text=True,
                                 check=True).stdout
        word_count = int(re.search(r"(?m)^Source: (\d+)", summary).group(1))
        self.assertTrue(word_count & 8, summary)  # no elevation
        self.assertRegex(summary, r"(?m)^Template: x64;1033$")
        properties = subprocess.run(["msiinfo", "export", self.package,
                                     "Property"], capture_output=True,
                                    text=True, check=True).stdout
        self.assertNotIn("ALLUSERS", properties)

    def test_silent_install(self):
        self.assertEqual(self.status["older"], 0)
        state = self.states["upgraded"]
        self.assertEqual(self.status["upgrade"], 0)
        self.assertEqual(sorted(state["files"]), ["Kolvera", "Kolvera/Kolvera.exe"])
        self.assertEqual(state["files"]["Kolvera/Kolvera.exe"][0],
                         hashlib.sha256(self.exe).hexdigest())
        target, folder = state["shortcut"][:2]
        self.assertEqual(self.wine.unix_path(target),
                         os.path.join(self.programs, "Kolvera", "Kolvera.exe"))
        self.assertEqual(self.wine.unix_path(folder).rstrip("/"),
                         os.path.join(self.programs, "Kolvera"))

    def test_installed_apps_entry(self):
        key, values = self.entry(self.states["upgraded"])
        self.assertTrue(key.endswith("\\{%s}" % build_msi.product_code(
            self.version)), key)
        self.assertEqual(
            {name: values.get(name) for name in
             ["DisplayName", "DisplayVersion", "Publisher", "NoModify",
              "NoRepair"]},
            {"DisplayName": "Kolvera", "DisplayVersion": self.version,
             "Publisher": "Kolvera", "NoModify": "0x1", "NoRepair": "0x1"})
        # The icon is an .ico of the program's own icon images, which
        # Windows Installer keeps in its per-product cache for the entry
        # (Wine writes no DisplayIcon value); the package carries it, not
        # a second copy of the exe.
        properties = subprocess.run(
            ["msiinfo", "export", self.package, "Property"],
            capture_output=True, text=True, check=True).stdout
        self.assertRegex(properties, r"(?m)^ARPPRODUCTICON\tKolvera\.ico$")
        # The summary stream's name begins with a control character.
        streams = subprocess.run(["msiinfo", "streams", self.package],
                                 capture_output=True, text=True,
                                 check=True).stdout.split()
        self.assertEqual(sorted(name.lstrip("\x05") for name in streams),
                         ["Icon.Kolvera.ico", "SummaryInformation",
                          "kolvera.cab"])
        icon = subprocess.run(["msiinfo", "extract", self.package,
                               "Icon.Kolvera.ico"], capture_output=True,
                              check=True).stdout
        self.assertEqual(ico_images(icon), exe_icon_images(self.exe))
        self.assertEqual(len(ico_images(icon)), 7)
        code = "{%s}" % build_msi.product_code(self.version)
        self.assertEqual(self.states["upgraded"]["cached"],
                         {code + "/Kolvera.ico":
                          hashlib.sha256(icon).hexdigest()})

    def test_installed_program_starts(self):
        box, status, log = self.started
        self.assertTrue(box["found"], log)
        self.assertEqual(box["caption"], "Kolvera")
        self.assertEqual(status, 0, log)

    def test_upgrade_replaces_the_older_package(self):
        # The older package is removed first, right after the new one's
        # InstallValidate, as the package's source says.
        sequence = subprocess.run(
            ["msiinfo", "export", self.package, "InstallExecuteSequence"],
            capture_output=True, text=True, check=True).stdout
        rows = sorted((line.split("\t") for line in sequence.splitlines()[3:]),
                      key=lambda row: int(row[2]))
        actions = [row[0] for row in rows]
        self.assertEqual(actions[actions.index("InstallValidate") + 1],
                         "RemoveExistingProducts")
        older, upgraded = self.states["older"], self.states["upgraded"]
        self.assertEqual(self.entry(older)[1]["DisplayVersion"],
                         self.older_version)
        self.assertNotEqual(older["files"]["Kolvera/Kolvera.exe"][0],
                            upgraded["files"]["Kolvera/Kolvera.exe"][0])
        self.assertEqual(self.entry(upgraded)[1]["DisplayVersion"],
                         self.version)

    def test_same_version_again_changes_nothing(self):
        self.assertEqual(self.status["same again"], 0)
        self.assertEqual(self.states["same again"], self.states["upgraded"])

    def test_downgrade_is_refused(self):
        # 1603, of which Wine passes on the low byte.
        self.assertEqual(self.status["downgrade"], 1603 & 0xFF)
        self.assertEqual(self.states["downgrade"], self.states["upgraded"])
        # The message a user sees (in a box, when not installing silently).
        conditions = subprocess.run(
            ["msiinfo", "export", self.older_package, "LaunchCondition"],
            capture_output=True, text=True, check=True).stdout
        self.assertIn("\t" + DOWNGRADE_MESSAGE + "\n", conditions)

    def test_uninstall_removes_what_install_added_and_keeps_user_data(self):
        self.assertEqual(self.status["uninstall"], 0)
        self.assertEqual(self.states["uninstalled"], self.states["before"])
        for path, data in self.user_files.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, path)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ["--exe", "--version", "--reader", "--launcher"]:
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ["exe", "reader", "launcher"]:
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
