#!/usr/bin/env python3
"""Kolvera.exe started with no WebView2Loader.dll beside it, under Wine.

The test double is installed as an installed WebView2 Runtime would be: the
updater's ClientState entry naming a version folder that holds the double
under the runtime client library's name. Each case sets up one machine state, runs the
program and checks which entry started the environment (the double records
it), what was logged, whether the start-up error box came and the exit
status.

Usage:
  runtime_start_test.py --exe Kolvera.exe --runtime-double EmbeddedBrowserWebView.dll
      --loader-double WebView2Loader.dll --reader message_box_reader.exe
      [unittest arguments]
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from virtual_display import start_virtual_display

STABLE = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
BETA = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"
CANARY = "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"
CLIENT_LIBRARY = "EBWebView/x64/EmbeddedBrowserWebView.dll"
RUNTIME_ENTRY = "CreateWebViewEnvironmentWithOptionsInternal"
LOADER_ENTRY = "CreateCoreWebView2EnvironmentWithOptions"
APP_URL = "https://app.kolvera.com"
ERROR_BOX_TEXT = ("Не удалось запустить Kolvera.\n"
                  "Установите Microsoft Edge WebView2 Runtime:\n"
                  "https://go.microsoft.com/fwlink/p/?LinkId=2124703")
LOG_LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")
RUN_TIMEOUT = 60

# Registry state every case starts from: no runtime, no policies.
CLEAN_REGISTRY = """\
[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\EdgeUpdate]
[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\EdgeUpdate]
[-HKEY_CURRENT_USER\\Software\\Microsoft\\EdgeUpdate]
[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2]
[-HKEY_CURRENT_USER\\Software\\Policies\\Microsoft\\Edge\\WebView2]
"""

ARGS = None


def reg_text(text):
    """A value as a .reg file writes it."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def read_error_box(reader, env, wait_ms):
    """What the message box reader found within `wait_ms`: the box's caption
    and text, or {"found": False}."""
    result = subprocess.run(["wine", reader, str(wait_ms)], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    return json.loads(lines[0]) if lines else {"found": False}


def place_client_library(folder, kind, drive_c, doubles):
    """Puts a client library into `folder` and returns its path: one of the
    runtime doubles named in `doubles` (kind to file), a file that is no
    library ("junk"), or a library without the runtime's export
    ("no-export")."""
    path = os.path.join(folder, CLIENT_LIBRARY)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind in doubles:
        shutil.copy(doubles[kind], path)
    elif kind == "junk":
        with open(path, "wb") as f:
            f.write(b"not a library\n")
    elif kind == "no-export":
        shutil.copy(os.path.join(drive_c, "windows", "system32",
                                 "version.dll"), path)
    else:
        raise ValueError(f"unknown client library kind {kind!r}")
    return path


class WinePrefix:
    """One Xvfb display and one fresh Wine prefix for the whole module."""

    xvfb = None
    root = None

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kolvera-runtime-")
        self.prefix = os.path.join(self.root, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                     "WEBVIEW2_USER_DATA_FOLDER",
                     "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"):
            self.env.pop(name, None)
        self._start_display()
        subprocess.run(["wineboot", "-i"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=180)
        # A lasting wineserver keeps every later Wine start quick (it says
        # so with a non-zero status when wineboot's server is still up).
        subprocess.run(["wineserver", "-p"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.regedit('[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n'
                     '"Managed"="N"\n"Decorated"="Y"\n')
        self.drive_c = os.path.join(self.prefix, "drive_c")
        users = [d for d in glob.glob(os.path.join(self.drive_c, "users", "*"))
                 if os.path.basename(d) != "Public"]
        self.local_app_data = os.path.join(users[0], "AppData", "Local")
        self.roaming_app_data = os.path.join(users[0], "AppData", "Roaming")

    def _start_display(self):
        self.xvfb, self.env["DISPLAY"] = start_virtual_display()

    def close(self):
        if self.root is None:
            return
        subprocess.run(["wineserver", "-k"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def windows_path(self, path):
        """The C: path of a file inside the prefix."""
        relative = os.path.relpath(path, self.drive_c)
        return "C:\\" + relative.replace("/", "\\")

    def regedit(self, body):
        path = os.path.join(self.root, "state.reg")
        with open(path, "w", encoding="ascii") as f:
            f.write("REGEDIT4\n\n" + body)
        # Wine's regedit has once failed an import that succeeds every other
        # time; a second try keeps that from failing a test about the
        # program, and a second failure is reported with what regedit said.
        for attempt in (1, 2):
            result = subprocess.run(["wine", "regedit", "/S", "Z:" + path],
                                    env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, timeout=60)
            if result.returncode == 0:
                return
            if attempt == 1:
                time.sleep(1)
        raise RuntimeError("regedit failed (status %d): %s" % (
            result.returncode, result.stderr.decode("utf-8", "replace")))


WINE = None


def setUpModule():
    global WINE
    WINE = WinePrefix.__new__(WinePrefix)
    try:
        WinePrefix.__init__(WINE)
    except BaseException:
        WINE.close()
        raise


def tearDownModule():
    if WINE:
        WINE.close()


class Run:
    """What one start of the program left behind."""

    def __init__(self, returncode, stderr, record, box):
        self.returncode = returncode
        self.log = []
        for line in stderr.decode("utf-8", "replace").split("\n"):
            match = LOG_LINE.match(line)
            if match:
                self.log.append(match.group(1))
        self.record = record
        self.box = box

    def __repr__(self):
        # What a failed check prints: enough to tell a run that went wrong
        # from one that never got going.
        return "Run(status %r, log %r, box %r, %d record entries)" % (
            self.returncode, self.log, self.box, len(self.record))

    def calls(self, method):
        return [e for e in self.record
                if e.get("ev") == "call" and e.get("m") == method]


class RuntimeStartTest(unittest.TestCase):

    def setUp(self):
        for folder in (os.path.join(WINE.drive_c, "Program Files (x86)",
                                    "Microsoft"),
                       os.path.join(WINE.local_app_data, "Microsoft"),
                       os.path.join(WINE.drive_c, "cases")):
            shutil.rmtree(folder, ignore_errors=True)
        self.app = os.path.join(WINE.drive_c, "cases", self.id().split(".")[-1])
        os.makedirs(self.app)
        shutil.copy(ARGS.exe, os.path.join(self.app, "Kolvera.exe"))
        self.registry = CLEAN_REGISTRY
        self.variables = {}

    # -- the machine --------------------------------------------------------

    def put_library(self, folder, kind="double"):
        """A client library in `folder` (see place_client_library)."""
        return place_client_library(folder, kind, WINE.drive_c,
                                    {"double": ARGS.runtime_double})

    def install(self, scope="machine", guid=STABLE, version="120.0.2210.91",
                folder="EdgeWebView", library="double", value_type="sz"):
        """Registers a runtime channel as the updater does (the version
        folder's full path in ClientState) and lays out its version folder;
        returns the version folder."""
        if scope == "machine":
            key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node"
            base = os.path.join(WINE.drive_c, "Program Files (x86)")
        else:
            key = "HKEY_CURRENT_USER\\Software"
            base = WINE.local_app_data
        version_folder = os.path.join(base, "Microsoft", folder, "Application",
                                      version)
        value = (reg_text(WINE.windows_path(version_folder))
                 if value_type == "sz" else "dword:00000078")
        self.registry += ("[%s\\Microsoft\\EdgeUpdate\\ClientState\\%s]\n"
                          '"EBWebView"=%s\n' % (key, guid, value))
        if library:
            self.put_library(version_folder, library)
        return version_folder

    # -- running ------------------------------------------------------------

    def start(self, loader=False, expect_box=False):
        if loader:
            shutil.copy(ARGS.loader_double,
                        os.path.join(self.app, "WebView2Loader.dll"))
        WINE.regedit(self.registry)
        scenario = os.path.join(self.app, "scenario.txt")
        record_path = os.path.join(self.app, "record.jsonl")
        with open(scenario, "w") as f:
            f.write("close\n")
        env = dict(WINE.env, KOLVERA_TEST_SCENARIO="Z:" + scenario,
                   KOLVERA_TEST_RECORD="Z:" + record_path, **self.variables)
        program = subprocess.Popen(
            ["wine", WINE.windows_path(os.path.join(self.app, "Kolvera.exe"))],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        box = None
        if expect_box:
            box = read_error_box(ARGS.reader, WINE.env, 20000)
        try:
            _, stderr = program.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            program.kill()
            _, stderr = program.communicate()
            self.fail("Kolvera.exe did not end; log: %r" % stderr)
        record = []
        if os.path.exists(record_path):
            with open(record_path, encoding="utf-8") as f:
                record = [json.loads(line) for line in f if line.strip()]
        return Run(program.returncode, stderr, record, box)

    # -- checks ---------------------------------------------------------------

    def assert_started_by_runtime(self, run, runtime_type=0):
        entries = run.calls(RUNTIME_ENTRY)
        self.assertEqual(len(entries), 1, run.log)
        args = entries[0]["a"]
        self.assertEqual(args["flag"], 1)
        self.assertEqual(args["runtimeType"], runtime_type)
        self.assertEqual(args["userDataFolder"], WINE.windows_path(
            os.path.join(WINE.roaming_app_data, "Kolvera.exe")))
        self.assertFalse(args["options"])
        self.assertTrue(args["handler"])
        self.assertEqual(run.calls(LOADER_ENTRY), [])
        navigations = run.calls("Navigate")
        self.assertEqual([n["a"]["uri"] for n in navigations], [APP_URL])
        self.assertLess(entries[0]["n"], navigations[0]["n"])
        self.assertEqual(run.log, [], run)
        self.assertEqual(run.returncode, 0)

    def assert_error_box(self, run, reason=None, result="80070002"):
        """The start refused at once with `result`; `reason` is the one extra
        line naming what was wrong (none when nothing is installed, as with
        the loader)."""
        expected = ([reason] if reason else []) + ["Result: " + result]
        self.assertEqual(run.log, expected, run)
        self.assertTrue(run.box["found"], run)
        self.assertEqual(run.box["caption"], "Kolvera")
        self.assertEqual(run.box["text"], ERROR_BOX_TEXT)
        self.assertEqual(run.calls(RUNTIME_ENTRY), [])
        self.assertEqual(run.returncode, 0)

    # -- cases ----------------------------------------------------------------

    def test_installed_runtime_per_machine_starts_without_loader(self):
        self.install("machine")
        self.assert_started_by_runtime(self.start())

    def test_loader_beside_the_executable_wins(self):
        self.install("machine")
        run = self.start(loader=True)
        self.assertEqual(len(run.calls(LOADER_ENTRY)), 1)
        self.assertEqual(run.calls(RUNTIME_ENTRY), [])
        self.assertEqual(len(run.calls("Navigate")), 1)
        self.assertEqual(run.returncode, 0)

    def test_per_user_install_only(self):
        self.install("user", version="121.0.2277.83")
        self.assert_started_by_runtime(self.start())

    def test_per_machine_install_before_per_user(self):
        self.install("machine")
        self.install("user", version="121.0.2277.83", library="junk")
        self.assert_started_by_runtime(self.start())

    def test_folder_not_named_as_a_version_is_skipped(self):
        self.install("machine", version="current", library="junk")
        self.install("user", version="121.0.2277.83")
        self.assert_started_by_runtime(self.start())

    def test_preview_channel_only(self):
        self.install("machine", guid=BETA, version="122.0.2365.8",
                     folder="Edge Beta")
        self.assert_started_by_runtime(self.start())

    def test_release_channel_preference_searches_canary_first(self):
        self.install("machine", library="junk")
        self.install("user", guid=CANARY, version="123.0.2400.1",
                     folder="Edge SxS")
        self.variables["WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = "1"
        self.assert_started_by_runtime(self.start())

    def test_version_folder_anywhere_on_disk(self):
        folder = os.path.join(WINE.drive_c, "cases", "elsewhere",
                              "120.0.2210.91")
        self.put_library(folder)
        self.registry += (
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\EdgeUpdate"
            "\\ClientState\\%s]\n\"EBWebView\"=%s\n"
            % (STABLE, reg_text(WINE.windows_path(folder))))
        self.assert_started_by_runtime(self.start())

    def test_browser_executable_folder_variable_pins_a_fixed_runtime(self):
        self.install("machine", library="junk")
        fixed = os.path.join(self.app, "FixedRuntime")
        self.put_library(fixed)
        self.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "FixedRuntime"
        self.assert_started_by_runtime(self.start(), runtime_type=1)

    def test_browser_executable_folder_policy_pins_a_fixed_runtime(self):
        fixed = os.path.join(WINE.drive_c, "cases", "pinned")
        self.put_library(fixed)
        self.registry += (
            "[HKEY_CURRENT_USER\\Software\\Policies\\Microsoft\\Edge\\WebView2"
            "\\BrowserExecutableFolder]\n\"Kolvera.exe\"=%s\n"
            % reg_text(WINE.windows_path(fixed)))
        self.assert_started_by_runtime(self.start(), runtime_type=1)

    def test_nothing_installed_gives_the_error_box(self):
        self.assert_error_box(self.start(expect_box=True))

    def test_version_below_the_minimum_only_gives_the_error_box(self):
        self.install("machine", version="86.0.615.9")
        self.assert_error_box(self.start(expect_box=True))

    def test_version_folder_without_client_library_is_not_installed(self):
        self.install("machine", library=None)
        self.assert_error_box(self.start(expect_box=True))

    def test_browser_executable_folder_without_runtime_has_no_fall_back(self):
        self.install("machine")
        fixed = os.path.join(self.app, "Missing")
        self.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "Missing"
        expected = WINE.windows_path(os.path.join(fixed, CLIENT_LIBRARY))
        self.assert_error_box(
            self.start(expect_box=True),
            "WebView2 Runtime client library missing: " + expected)

    def test_client_library_without_the_export(self):
        self.install("machine", library="no-export")
        self.assert_error_box(
            self.start(expect_box=True),
            "WebView2 Runtime client library has no " + RUNTIME_ENTRY,
            "8007007f")

    def test_client_library_that_does_not_load(self):
        folder = self.install("machine", library="junk")
        run = self.start(expect_box=True)
        path = WINE.windows_path(os.path.join(folder, CLIENT_LIBRARY))
        self.assertEqual(len(run.log), 2, run.log)
        self.assertEqual(run.log[0],
                         "WebView2 Runtime client library could not be "
                         "loaded: " + path + " (error 193)")
        self.assert_error_box(run, run.log[0], "800700c1")

    def test_version_folder_value_of_another_type_is_not_installed(self):
        self.install("machine", value_type="dword")
        self.assert_error_box(self.start(expect_box=True))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runtime-double", required=True)
    parser.add_argument("--loader-double", required=True)
    parser.add_argument("--reader", required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("exe", "runtime_double", "loader_double", "reader"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
