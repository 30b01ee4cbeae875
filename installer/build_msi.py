#!/usr/bin/env python3
"""Builds Kolvera's Windows Installer package from a built Kolvera.exe:

  build_msi.py --exe Kolvera.exe --version 1.2.3.0 --epoch SECONDS --out X.msi

  build_msi.py --check --version 1.2.3.0

--check only says whether a package of that version can be built here
(the version's form, wixl), before anything is built.

--version is the four numbers of the VERSION file (tests pass others to
build older and newer packages of the same exe); --epoch the time written
into the package, the commit's time in a release. The same inputs give the
same bytes: wixl alone would not (see msi_summary.py), so the product code
comes from the upgrade code and the version, the file's time in the cabinet
is pinned to --epoch, and the summary stream is fixed after the build. The
Installed apps entry's icon is an .ico made here from the program's icon
images (icon_file.py).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "kolvera.wxs")
sys.path.insert(0, HERE)
import icon_file  # noqa: E402
import msi_summary  # noqa: E402


def upgrade_code():
    product = ElementTree.parse(SOURCE).getroot().find(
        "{http://schemas.microsoft.com/wix/2006/wi}Product")
    return uuid.UUID(product.get("UpgradeCode"))


def product_code(version):
    """One product code per version, the same in every build of it."""
    return str(uuid.uuid5(upgrade_code(), version)).upper()


def check_version(version):
    """None, or why Windows Installer cannot take `version`."""
    match = re.fullmatch(r"(\d+)\.(\d+)\.(\d+)\.(\d+)", version)
    if not match:
        return "the version must be four numbers, as 1.2.3.0"
    major, minor, build, fourth = map(int, match.groups())
    if major > 255 or minor > 255 or build > 65535:
        return ("a package version's numbers go up to 255.255.65535")
    # Windows Installer compares the first three numbers only: packages
    # that differ in the fourth would install side by side as two products.
    if fourth != 0:
        return ("the fourth number must be 0: Windows Installer ignores it, "
                "so a package would not replace one that differs only there")
    return None


def check(version):
    """wixl's path; stops the program when no package can be built."""
    problem = check_version(version)
    if problem:
        raise SystemExit("build_msi.py: version %s: %s" % (version, problem))
    wixl = shutil.which("wixl")
    if not wixl:
        raise SystemExit("build_msi.py: wixl is needed (Debian package wixl)")
    return wixl


def build(exe, version, epoch, out):
    wixl = check(version)
    with tempfile.TemporaryDirectory(prefix="kolvera-msi.") as stage:
        # wixl wants paths relative to its working folder and stores each
        # file's modification time in the cabinet.
        shutil.copyfile(exe, os.path.join(stage, "Kolvera.exe"))
        os.utime(os.path.join(stage, "Kolvera.exe"), (epoch, epoch))
        with open(os.path.join(stage, "Kolvera.ico"), "wb") as f:
            f.write(icon_file.program_icon())
        shutil.copyfile(SOURCE, os.path.join(stage, "kolvera.wxs"))
        result = subprocess.run(
            [wixl, "--arch", "x64", "-D", "Version=" + version,
             "-D", "ProductCode=" + product_code(version),
             "-o", "Kolvera.msi", "kolvera.wxs"],
            cwd=stage, capture_output=True, text=True,
            env=dict(os.environ, LC_ALL="C"))
        if result.returncode != 0:
            raise SystemExit("build_msi.py: wixl failed:\n" + result.stdout +
                             result.stderr)
        package = os.path.join(stage, "Kolvera.msi")
        with open(package, "rb") as f:
            data = bytearray(f.read())
        try:
            msi_summary.fix(data, epoch)
        except msi_summary.FormatError as e:
            raise SystemExit("build_msi.py: wixl's package: %s" % e)
        with open(out, "wb") as f:
            f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--version", required=True)
    parser.add_argument("--exe")
    parser.add_argument("--epoch", type=int)
    parser.add_argument("--out")
    args = parser.parse_args()
    if args.check:
        check(args.version)
    elif None in (args.exe, args.epoch, args.out):
        parser.error("--exe, --epoch and --out are needed to build")
    else:
        build(args.exe, args.version, args.epoch, args.out)


if __name__ == "__main__":
    main()
