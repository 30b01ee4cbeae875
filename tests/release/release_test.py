#!/usr/bin/env python3
"""The release: tools/release.sh run in two clean clones of the current
commit, in different folders and at different times, gives the same
Kolvera.exe and the same package of it; signed with a throwaway
certificate, the exe and the package verify, the exe keeps its resources and
still starts under Wine.

The clones are of the committed HEAD: uncommitted changes are not tested.

  release_test.py --source DIR --built-exe Kolvera.exe
                  --double WebView2Loader.dll --tools DIR --artifacts DIR
                  [unittest options]
"""
import argparse
import calendar
import hashlib
import http.server
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "resources"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "installer"))
import build_msi  # noqa: E402
import pe_resources as pr  # noqa: E402

ARGS = None
PASSWORD = "throwaway pass-phrase 7"


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          **kwargs)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def folder_contents(folder):
    """Every file under `folder` with its bytes; None when there is no
    such folder."""
    if not os.path.isdir(folder):
        return None
    contents = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            contents[os.path.relpath(path, folder)] = read(path)
    return contents


def time_stamps(image):
    """The time-stamp fields of a PE image: the file header's, the resource
    directory's and each debug directory entry's."""
    pe, = struct.unpack_from("<I", image, 0x3C)
    stamps = {"file header": struct.unpack_from("<I", image, pe + 8)[0]}
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    directories = optional + 112  # PE32+
    table = optional + optional_size
    spans = [struct.unpack_from("<IIII", image, table + 40 * i + 8)
             for i in range(sections)]

    def offset(rva):
        for virtual_size, address, raw_size, pointer in spans:
            if address <= rva < address + max(virtual_size, raw_size):
                return rva - address + pointer
        raise AssertionError("address %#x is in no section" % rva)

    rsrc, _ = struct.unpack_from("<II", image, directories + 2 * 8)
    if rsrc:
        stamps["resource directory"] = struct.unpack_from(
            "<I", image, offset(rsrc) + 4)[0]
    debug, debug_size = struct.unpack_from("<II", image, directories + 6 * 8)
    for i in range(debug_size // 28 if debug else 0):
        stamps["debug entry %d" % i] = struct.unpack_from(
            "<I", image, offset(debug) + 28 * i + 4)[0]
    return stamps


class TimeStampServer:
    """An RFC 3161 time-stamp server on the loopback address, answering
    with `openssl ts` and a certificate made for the run."""

    def __init__(self, folder):
        self.folder = folder
        config = os.path.join(folder, "tsa.cnf")
        with open(config, "w") as f:
            f.write("[ tsa ]\ndefault_tsa = tsa_config\n"
                    "[ tsa_config ]\n"
                    "serial = %s\n" % os.path.join(folder, "tsa-serial") +
                    "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                    "digests = sha256, sha384, sha512\naccuracy = secs:1\n"
                    "ess_cert_id_alg = sha256\n")
        with open(os.path.join(folder, "tsa-serial"), "w") as f:
            f.write("01\n")
        self.cert = make_certificate(folder, "tsa", "Kolvera release test TSA",
                                     "critical,timeStamping")
        key = os.path.join(folder, "tsa.key")
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                reply = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", config,
                     "-signer", server.cert, "-inkey", key,
                     "-queryfile", "/dev/stdin"],
                    input=query, capture_output=True).stdout
                server.requests += 1
                self.send_response(200 if reply else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.requests = 0
        self.httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.httpd.server_port
        self.thread = threading.Thread(target=self.httpd.serve_forever,
                                       daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def make_certificate(folder, name, subject, usage):
    """A self-signed certificate and key, for this run only."""
    cert = os.path.join(folder, name + ".crt")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
         "-keyout", os.path.join(folder, name + ".key"), "-out", cert,
         "-days", "2", "-subj", "/CN=" + subject,
         "-addext", "extendedKeyUsage=" + usage])
    return cert


def make_signing_keys(folder):
    """A code-signing certificate for this run, and the PKCS#12 file holding
    it with its key under PASSWORD."""
    os.makedirs(folder)
    cert = make_certificate(folder, "signer", "Kolvera release test",
                            "codeSigning")
    p12 = os.path.join(folder, "signer.p12")
    run(["openssl", "pkcs12", "-export", "-in", cert,
         "-inkey", os.path.join(folder, "signer.key"), "-out", p12,
         "-passout", "env:KOLVERA_TEST_PASSWORD"],
        env=dict(os.environ, KOLVERA_TEST_PASSWORD=PASSWORD))
    return cert, p12


def clone_head(clone):
    """A clone of the committed HEAD of the checkout under test."""
    commit = run(["git", "-C", ARGS.source, "rev-parse", "HEAD"]).stdout.strip()
    run(["git", "clone", "-q", "--no-checkout", ARGS.source, clone])
    run(["git", "-C", clone, "checkout", "-q", "--detach", commit])


def extracted_exe(package, folder):
    """The bytes of Kolvera.exe as the package installs it."""
    run(["msiextract", "-C", folder, package])
    return read(os.path.join(folder, "Programs", "Kolvera", "Kolvera.exe"))


def verify(exe, cafile, tsa_cafile=None):
    command = ["osslsigncode", "verify", "-in", exe, "-CAfile", cafile]
    if tsa_cafile:
        command += ["-TSA-CAfile", tsa_cafile]
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class Release(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        for tool in ["git", "openssl", "osslsigncode", "sha256sum", "wixl",
                     "msiextract", "msiinfo"]:
            if not shutil.which(tool):
                raise AssertionError(tool + " is needed")
        cls.work = tempfile.mkdtemp(prefix="kolvera-release-test-")
        try:
            cls.build_twice()
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def build_twice(cls):
        # Two clones in folders of different names and depths.
        cls.clones = [os.path.join(cls.work, "a"),
                      os.path.join(cls.work, "second clone", "in", "Kolvera-src")]
        for clone in cls.clones:
            clone_head(clone)

        keys = os.path.join(cls.work, "keys")
        cls.cert, cls.p12 = make_signing_keys(keys)
        cls.tsa = TimeStampServer(keys)

        # osslsigncode through a wrapper that writes down its arguments, to
        # see what a process listing would show.
        cls.argv_log = os.path.join(cls.work, "osslsigncode-argv")
        wrappers = os.path.join(cls.work, "bin")
        os.makedirs(wrappers)
        wrapper = os.path.join(wrappers, "osslsigncode")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\nexec %s "$@"\n'
                    % (cls.argv_log, shutil.which("osslsigncode")))
        os.chmod(wrapper, 0o755)

        cls.version = read(os.path.join(ARGS.source, "VERSION")).decode().strip()
        cls.package = "Kolvera-%s.msi" % cls.version
        cls.commit_time = int(run(["git", "-C", ARGS.source, "log", "-1",
                                   "--format=%ct"]).stdout)
        cls.unsigned_out = os.path.join(cls.work, "out-unsigned")
        cls.signed_out = os.path.join(cls.work, "out", "signed")
        # An earlier signed release of another version in the folder: the
        # unsigned one replaces all of it.
        for name in ["Kolvera.exe", "SHA256SUMS", "BUILDINFO",
                     "Kolvera-0.1.0.0.msi",
                     os.path.join("unsigned", "Kolvera.exe"),
                     os.path.join("unsigned", "Kolvera-0.1.0.0.msi")]:
            write(os.path.join(cls.unsigned_out, name), b"an earlier release")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("KOLVERA_")}
        started = time.time()
        cls.unsigned_run = cls.release(cls.clones[0], cls.unsigned_out, env)
        # The PE time stamp counts seconds: the second build must start in
        # another second for a leaked clock to show.
        while time.time() < started + 2:
            time.sleep(0.2)
        # The second build folder lies elsewhere too.
        tmp = os.path.join(cls.work, "tmp", "deeper")
        os.makedirs(tmp)
        signing = dict(env, PATH=wrappers + os.pathsep + env["PATH"], TMPDIR=tmp,
                       KOLVERA_SIGN_PKCS12=cls.p12,
                       KOLVERA_SIGN_PASSWORD=PASSWORD,
                       KOLVERA_TIMESTAMP_URL=cls.tsa.url,
                       KOLVERA_SIGN_CAFILE=cls.cert,
                       KOLVERA_TIMESTAMP_CAFILE=cls.tsa.cert)
        try:
            cls.signed_run = cls.release(cls.clones[1], cls.signed_out, signing)
        finally:
            cls.tsa.stop()

    @staticmethod
    def release(clone, out, env):
        t0 = time.monotonic()
        result = subprocess.run([os.path.join(clone, "tools", "release.sh"), out],
                                env=env, capture_output=True, text=True)
        print("\n%s: tools/release.sh took %.1f s" % (clone, time.monotonic() - t0))
        if result.returncode != 0:
            raise AssertionError("release.sh failed:\n" + result.stderr)
        return result

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def first(self):
        return os.path.join(self.unsigned_out, "Kolvera.exe")

    def unsigned_second(self):
        return os.path.join(self.signed_out, "unsigned", "Kolvera.exe")

    def signed(self):
        return os.path.join(self.signed_out, "Kolvera.exe")

    def test_two_clones_build_the_same_bytes(self):
        first, second = read(self.first()), read(self.unsigned_second())
        differing = [i for i, (a, b) in enumerate(zip(first, second)) if a != b]
        self.assertEqual((len(first), differing[:16]), (len(second), []))
        print("\nSHA-256 of Kolvera.exe: %s" % sha256(self.first()))

    def test_this_build_made_the_same_bytes(self):
        # The settings are the build's own, not only the script's: the exe
        # of the build running this test is the release's, when it was built
        # from the committed files.
        changes = run(["git", "-C", ARGS.source, "status", "--porcelain",
                       "--untracked-files=no"]).stdout
        if changes:
            self.skipTest("the checkout has uncommitted changes")
        self.assertEqual(sha256(ARGS.built_exe), sha256(self.first()))

    def test_no_time_and_no_build_folder_in_the_exe(self):
        image = read(self.first())
        stamps = time_stamps(image)
        self.assertEqual(stamps, {name: 0 for name in stamps})
        for folder in [self.work, "kolvera-release."] + self.clones:
            for encoding in ("utf-8", "utf-16-le"):
                self.assertNotIn(folder.encode(encoding), image)

    def test_checksums_list_the_files(self):
        unsigned = os.path.join(self.unsigned_out, self.package)
        with open(os.path.join(self.unsigned_out, "SHA256SUMS")) as f:
            self.assertEqual(f.read(), "%s  Kolvera.exe\n%s  %s\n" % (
                sha256(self.first()), sha256(unsigned), self.package))
        signed = os.path.join(self.signed_out, self.package)
        unsigned = os.path.join(self.signed_out, "unsigned", self.package)
        with open(os.path.join(self.signed_out, "SHA256SUMS")) as f:
            self.assertEqual(
                f.read(),
                "%s  Kolvera.exe\n%s  %s\n%s  unsigned/Kolvera.exe\n"
                "%s  unsigned/%s\n" % (
                    sha256(self.signed()), sha256(signed), self.package,
                    sha256(self.unsigned_second()), sha256(unsigned),
                    self.package))
        run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=self.signed_out)
        # Nothing of the earlier release is left beside them.
        self.assertEqual(sorted(os.listdir(self.unsigned_out)),
                         sorted(["BUILDINFO", "Kolvera.exe", "SHA256SUMS",
                                 self.package]))

    def test_says_whether_the_files_are_signed(self):
        self.assertIn("Kolvera.exe and %s are UNSIGNED" % self.package,
                      self.unsigned_run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.unsigned_out, "unsigned")))
        self.assertIn("Kolvera.exe and %s are signed and time-stamped"
                      % self.package, self.signed_run.stderr)

    def test_two_clones_build_the_same_package(self):
        first = os.path.join(self.unsigned_out, self.package)
        second = os.path.join(self.signed_out, "unsigned", self.package)
        self.assertEqual(sha256(first), sha256(second))
        print("\n%s: %d bytes, SHA-256 %s" % (self.package,
                                             os.path.getsize(first),
                                             sha256(first)))

    def test_package_installs_the_released_exe(self):
        for package, exe in [
                (os.path.join(self.unsigned_out, self.package), self.first()),
                (os.path.join(self.signed_out, self.package), self.signed())]:
            with self.subTest(package):
                folder = tempfile.mkdtemp(dir=self.work)
                self.assertEqual(extracted_exe(package, folder), read(exe))

    def test_package_times_are_the_commits(self):
        summary = run(["msiinfo", "suminfo",
                       os.path.join(self.unsigned_out, self.package)],
                      env=dict(os.environ, TZ="UTC")).stdout
        for field in ("Created", "Last saved"):
            text = re.search(r"(?m)^%s: (.+)$" % field, summary).group(1)
            self.assertEqual(calendar.timegm(time.strptime(
                text, "%a %b %d %H:%M:%S %Y")), self.commit_time, field)

    def test_package_signature_verifies(self):
        signed = os.path.join(self.signed_out, self.package)
        status, output = verify(signed, self.cert, self.tsa.cert)
        self.assertEqual(status, 0, output)
        self.assertRegex(output, r"(?m)^Signature verification: ok")
        self.assertRegex(output, r"(?m)^Timestamp Server Signature verification: ok")
        # The signing time is the commit's, not the clock's.
        self.assertIn("Signing time: " + time.strftime(
            "%b %d %H:%M:%S %Y GMT", time.gmtime(self.commit_time)), output)
        status, output = verify(signed, make_certificate(
            self.work, "other-msi", "Someone else", "codeSigning"))
        self.assertNotEqual(status, 0, output)
        changed = bytearray(read(signed))
        changed[len(changed) // 2] ^= 1
        write(os.path.join(self.work, "changed.msi"), bytes(changed))
        status, output = verify(os.path.join(self.work, "changed.msi"),
                                self.cert)
        self.assertNotEqual(status, 0, output)

    def test_signed_package_is_the_package_of_the_signed_exe(self):
        # Rebuilt here from the signed exe and signed with another key, the
        # package loses its signature to the same bytes as the released one:
        # the signature is all that signing added, and the rest is fixed by
        # the exe and the commit.
        rebuilt = os.path.join(self.work, "rebuilt.msi")
        build_msi.build(self.signed(), self.version, self.commit_time, rebuilt)
        keys = os.path.join(self.work, "other-keys")
        _, p12 = make_signing_keys(keys)
        resigned = os.path.join(self.work, "resigned.msi")
        run(["osslsigncode", "sign", "-pkcs12", p12, "-pass", PASSWORD,
             "-h", "sha256", "-in", rebuilt, "-out", resigned])
        stripped = []
        for package in (os.path.join(self.signed_out, self.package), resigned):
            out = os.path.join(self.work, "stripped-%d.msi" % len(stripped))
            run(["osslsigncode", "remove-signature", "-in", package,
                 "-out", out])
            stripped.append(read(out))
        self.assertEqual(stripped[0], stripped[1])

    def test_password_never_on_a_command_line(self):
        with open(self.argv_log) as f:
            calls = f.read().splitlines()
        self.assertTrue(any(c.startswith("sign ") for c in calls), calls)
        for call in calls:
            self.assertNotIn(PASSWORD, call)

    def test_signature_verifies_against_the_certificate(self):
        status, output = verify(self.signed(), self.cert, self.tsa.cert)
        self.assertEqual(status, 0, output)
        self.assertRegex(output, r"(?m)^Message digest algorithm\s*: SHA256")
        self.assertRegex(output, r"(?m)^Signature verification: ok")
        # The time stamp came from the server and verifies against its own
        # certificate.
        self.assertGreater(self.tsa.requests, 0)
        self.assertRegex(output, r"(?m)^Timestamp Server Signature verification: ok")

    def test_verification_fails_for_another_certificate_or_a_changed_exe(self):
        other = make_certificate(self.work, "other", "Someone else", "codeSigning")
        status, output = verify(self.signed(), other)
        self.assertNotEqual(status, 0, output)
        changed = os.path.join(self.work, "changed.exe")
        image = bytearray(read(self.signed()))
        image[0x1000] ^= 1  # a byte of the code
        with open(changed, "wb") as f:
            f.write(image)
        status, output = verify(changed, self.cert)
        self.assertNotEqual(status, 0, output)

    def test_signing_adds_only_the_signature(self):
        stripped = os.path.join(self.work, "stripped.exe")
        run(["osslsigncode", "remove-signature", "-in", self.signed(),
             "-out", stripped])
        self.assertEqual(read(stripped), read(self.first()))

        def resources(path):
            return [(r.type_id, r.name, r.lang, r.data)
                    for r in pr.read_resources(read(path))]
        self.assertEqual(resources(self.signed()), resources(self.first()))
        self.assertEqual(len(resources(self.signed())), 10)

    def test_signed_exe_resources_pass_their_checks(self):
        version = read(os.path.join(ARGS.source, "VERSION")).decode().strip()
        result = subprocess.run(
            [sys.executable, "-B", os.path.join(HERE, "..", "resources",
                                                "check_exe_resources.py"),
             self.signed(), os.path.join(ARGS.source, "resources", "icon"),
             version], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])

    def test_signed_exe_starts_under_wine(self):
        # The end-to-end start-up scenario, run against the signed exe.
        result = subprocess.run(
            [sys.executable, "-B", os.path.join(HERE, "..", "e2e", "run_e2e.py"),
             "--exe", self.signed(), "--double", ARGS.double,
             "--tools", ARGS.tools,
             "--artifacts", os.path.join(ARGS.artifacts, "release-e2e"),
             "NormalStart"], capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertRegex(result.stderr, r"Ran \d+ tests")


# cp and mv as a full disk makes them when the temporary folder (TMPDIR) is
# on another file system than OUTDIR: a copy or move of the package from
# there into OUTDIR writes half of it and fails; everything else is left to
# the real tool.
HALF_COPY = r"""#!/bin/sh
destination=
for argument; do destination=$argument; done
for argument; do
  case $argument in
  -*) continue ;;
  esac
  [ "$argument" = "$destination" ] && break
  case $argument in "$KOLVERA_TEST_OTHER_FS"/*.msi) ;; *) continue ;; esac
  case $destination in "$KOLVERA_TEST_OUTDIR"/*) ;; *) continue ;; esac
  [ -d "$destination" ] && destination=$destination/${argument##*/}
  size=$(stat -c %s "$argument")
  head -c $((size / 2)) "$argument" >"$destination"
  echo "$0: error writing '$destination': No space left on device" >&2
  exit 1
done
PATH=$KOLVERA_TEST_PATH
export PATH
exec "${0##*/}" "$@"
"""


class ReleaseRefuses(unittest.TestCase):
    """A release that cannot be made fails before the output folder is
    touched: signing is checked before the build, and a failed build shows
    its errors; a release that fails while its files go into the output
    folder leaves the folder as it was."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kolvera-release-refuses-")
        try:
            cls.clone = os.path.join(cls.work, "clone")
            clone_head(cls.clone)
            keys = os.path.join(cls.work, "keys")
            cls.cert, cls.p12 = make_signing_keys(keys)
            cls.other = make_certificate(keys, "other", "Someone else",
                                         "codeSigning")
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise
        cls.env = {k: v for k, v in os.environ.items()
                   if not k.startswith("KOLVERA_")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def refused(self, clone, env, out):
        result = subprocess.run([os.path.join(clone, "tools", "release.sh"), out],
                                env=env, capture_output=True, text=True,
                                timeout=600)
        self.assertEqual(result.returncode, 1, result.stderr)
        return result.stderr

    def test_signing_checked_before_the_build(self):
        signing = dict(self.env, KOLVERA_SIGN_PKCS12=self.p12,
                       KOLVERA_SIGN_PASSWORD=PASSWORD,
                       KOLVERA_SIGN_CAFILE=self.cert)
        mistyped = self.p12.replace("signer.p12", "signer.p21")
        cases = [
            ("mistyped certificate path", dict(signing, KOLVERA_SIGN_PKCS12=mistyped),
             "cannot read the PKCS#12 file " + mistyped),
            ("wrong password", dict(signing, KOLVERA_SIGN_PASSWORD="not it"),
             "signing fails; nothing was built"),
            ("roots file missing",
             dict(signing, KOLVERA_SIGN_CAFILE=self.cert + ".missing"),
             "cannot read KOLVERA_SIGN_CAFILE's file"),
            ("roots the signature does not chain to",
             dict(signing, KOLVERA_SIGN_CAFILE=self.other),
             "a signed program does not verify; nothing was built"),
        ]
        for name, env, said in cases:
            for earlier in (False, True):
                with self.subTest(name, earlier_release=earlier):
                    out = tempfile.mkdtemp(dir=self.work)
                    if earlier:
                        write(os.path.join(out, "Kolvera.exe"), b"earlier")
                        write(os.path.join(out, "SHA256SUMS"), b"earlier sums")
                    else:
                        os.rmdir(out)
                    before = folder_contents(out)
                    stderr = self.refused(self.clone, env, out)
                    self.assertEqual(folder_contents(out), before)
                    self.assertIn(said, stderr)
                    self.assertNotIn("building Kolvera.exe", stderr)

    def test_failed_build_shows_its_errors(self):
        clone = os.path.join(self.work, "broken")
        clone_head(clone)
        with open(os.path.join(clone, "core", "boundary.cpp"), "a") as f:
            f.write("#error the release test breaks this build\n")
        out = os.path.join(self.work, "out-broken")
        write(os.path.join(out, "Kolvera.exe"), b"earlier")
        stderr = self.refused(clone, self.env, out)
        self.assertRegex(stderr, r"boundary\.cpp:\d+:\d+: error: #error the "
                         r"release test breaks this build")
        self.assertIn("the build failed", stderr)
        self.assertEqual(folder_contents(out), {"Kolvera.exe": b"earlier"})

    def test_a_copy_that_fails_leaves_the_earlier_release(self):
        wrappers = os.path.join(self.work, "half-copy-bin")
        os.makedirs(wrappers)
        for tool in ("cp", "mv"):
            with open(os.path.join(wrappers, tool), "w") as f:
                f.write(HALF_COPY)
            os.chmod(os.path.join(wrappers, tool), 0o755)
        other_fs = os.path.join(self.work, "other-fs")
        os.makedirs(other_fs)
        out = os.path.join(self.work, "out-full-disk")
        earlier = {"Kolvera.exe": b"earlier exe", "SHA256SUMS": b"earlier sums",
                   "BUILDINFO": b"earlier info",
                   "Kolvera-0.1.0.0.msi": b"earlier package",
                   "notes.txt": b"the publisher's own file"}
        for name, data in earlier.items():
            write(os.path.join(out, name), data)
        env = dict(self.env, PATH=wrappers + os.pathsep + self.env["PATH"],
                   KOLVERA_TEST_PATH=self.env["PATH"], TMPDIR=other_fs,
                   KOLVERA_TEST_OTHER_FS=other_fs, KOLVERA_TEST_OUTDIR=out)
        stderr = self.refused(self.clone, env, out)
        self.assertIn("No space left on device", stderr)
        self.assertEqual(folder_contents(out), earlier)
        # Nothing of the run is left in it, nor in the temporary folder.
        self.assertEqual(sorted(os.listdir(out)), sorted(earlier))
        self.assertEqual(os.listdir(other_fs), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ["--source", "--built-exe", "--double", "--tools",
                 "--artifacts"]:
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ["source", "built_exe", "double", "tools", "artifacts"]:
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
