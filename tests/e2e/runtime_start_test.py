#!/usr/bin/env python3
"""Kolvera.exe started with no WebView2Loader.dll beside it, under Wine.

The test double is installed as an installed WebView2 Runtime would be: the
updater's ClientState entry naming a version folder that holds the double
under the runtime client library's name. Each row of CASES sets up one
machine state, runs the program and checks which entry started the
environment (the double records it), what was logged, whether the start-up
error box came and the exit status. The search itself is compared with the
platform's loader state by state in loader_differential_test.py, which
also uses this module's Wine prefix and run records.

Usage:
  runtime_start_test.py --exe Kolvera.exe --runtime-double EmbeddedBrowserWebView.dll
      --loader-double WebView2Loader.dll --reader message_box_reader.exe
      --launcher launcher.exe [unittest arguments]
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


class Case:
    """One state of this suite. `installs`: the stable channel per machine
    once per item, with that client library kind; `variables`: extra
    environment variables; `registry`: extra .reg text, where %s stands for
    the first `pinned` folder; `pinned`: folders under the program's folder
    that get the runtime double; `loader`: the loader double beside the
    program, or "system" for one in the system folder; `limited`: run with
    the limited token (Wine starts every process elevated otherwise);
    `scenario`: the double's scenario lines. `expected`: ("runtime", runtime
    type), ("loader",) or ("box", the line naming the fault or None,
    result); `log`: the log lines of a start that succeeds, where {loader}
    stands for the loader file's path; `seen`: the WEBVIEW2_* variables the
    runtime's entry finds in the process, when that is checked."""

    def __init__(self, name, expected, installs=("double",), variables=None,
                 registry="", pinned=(), loader=False, limited=False,
                 scenario=(), log=(), seen=None):
        self.name = name
        self.expected = expected
        self.installs = installs
        self.variables = variables or {}
        self.registry = registry
        self.pinned = pinned
        self.loader = loader
        self.limited = limited
        self.scenario = scenario
        self.log = log
        self.seen = seen


# The states of this suite: those the differential suite against the
# platform's loader does not cover, or whose behaviour it cannot check (the
# program's own log lines, which that loader has no counterpart of), and the
# elevated rule, so that it is checked without the platform's loader too.
PINNED_POLICY = ("[HKEY_CURRENT_USER\\Software\\Policies\\Microsoft\\Edge"
                 "\\WebView2\\BrowserExecutableFolder]\n\"*\"=%s\n")
REMOVED = "Running elevated: environment variables removed: "
LOADER_NOT_USED = ("Running elevated: {loader} not used; starting the "
                   "WebView2 Runtime directly")
USER_VARIABLES = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--no-sandbox",
                  "webview2_release_channels": "0"}
CASES = [
    # A plain start: the runtime's entry with the default profile folder,
    # no log line (the differential suite does not read the log).
    Case("installed runtime, no loader", ("runtime", 0), seen=[]),
    # A WebView2Loader.dll beside the program is used before any runtime,
    # and one in the system folder likewise, with the limited token.
    Case("limited token: loader beside the program wins", ("loader",),
         loader=True, limited=True),
    Case("limited token: loader in the system folder wins", ("loader",),
         loader="system", limited=True),
    # Elevated, no loader file is used: it would honour what a standard
    # user writes. Neither is a runtime a variable points at, nor is any
    # WEBVIEW2_* variable left for the runtime to read.
    Case("elevated: loader beside the program not used", ("runtime", 0),
         loader=True, log=[LOADER_NOT_USED]),
    Case("elevated: loader in the system folder not used", ("runtime", 0),
         loader="system", log=[LOADER_NOT_USED]),
    Case("elevated: loader beside, variable naming a planted runtime",
         ("runtime", 0), loader=True,
         variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "Pinned"},
         pinned=("Pinned",), seen=[],
         log=[REMOVED + "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
              LOADER_NOT_USED]),
    Case("elevated: WEBVIEW2_* variables removed before the start",
         ("runtime", 0), variables=USER_VARIABLES, seen=[],
         log=[REMOVED + ", ".join(sorted(USER_VARIABLES))]),
    Case("limited token: WEBVIEW2_* variables kept", ("runtime", 0),
         variables=USER_VARIABLES, limited=True,
         seen=sorted(USER_VARIABLES)),
    # The one line naming the fault before the error box (the variable
    # counts only with the limited token).
    Case("pinned folder without runtime",
         ("box", "WebView2 Runtime client library missing: {app}\\Missing\\"
          "EBWebView\\x64\\EmbeddedBrowserWebView.dll", "80070002"),
         variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "Missing"},
         limited=True),
    Case("client library without the entry",
         ("box", "WebView2 Runtime client library has no " + RUNTIME_ENTRY,
          "8007007f"),
         installs=("no-export",)),
    Case("client library that does not load",
         ("box", "WebView2 Runtime client library could not be loaded: "
          "{installed}\\EBWebView\\x64\\EmbeddedBrowserWebView.dll "
          "(error 193)", "800700c1"),
         installs=("junk",)),
    # Elevated (as Wine starts every process), the variable and the HKCU
    # policy naming a pinned runtime are ignored; with the limited token
    # they count.
    Case("elevated: user-writable pinned folder ignored", ("runtime", 0),
         variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "Pinned"},
         registry=PINNED_POLICY, pinned=("Pinned",),
         log=[REMOVED + "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"]),
    Case("limited token: user-writable pinned folder used", ("runtime", 1),
         variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "Pinned"},
         registry=PINNED_POLICY, pinned=("Pinned",), limited=True),
    # A runtime that calls back with an environment and then fails its
    # entry has answered: no second start, one controller, one navigation.
    Case("runtime calls back, then fails its entry", ("runtime", 0),
         scenario=("entry_result 80004005 0", "entry_completes_then_fails")),
]


class RuntimeStartTest(unittest.TestCase):

    def setUp(self):
        for folder in (os.path.join(WINE.drive_c, "Program Files (x86)",
                                    "Microsoft"),
                       os.path.join(WINE.drive_c, "cases")):
            shutil.rmtree(folder, ignore_errors=True)

    def install(self, library="double"):
        """Registers the stable channel per machine as the updater does (the
        version folder's full path in ClientState), lays out its version
        folder with `library` and returns the .reg text and the folder."""
        folder = os.path.join(WINE.drive_c, "Program Files (x86)",
                              "Microsoft", "EdgeWebView", "Application",
                              "120.0.2210.91")
        place_client_library(folder, library, WINE.drive_c,
                             {"double": ARGS.runtime_double})
        return ("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft"
                "\\EdgeUpdate\\ClientState\\%s]\n\"EBWebView\"=%s\n"
                % (STABLE, reg_text(WINE.windows_path(folder))), folder)

    def start(self, app, registry, case):
        if case.loader:
            shutil.copy(ARGS.loader_double, self.loader_path(app, case))
        WINE.regedit(registry)
        scenario = os.path.join(app, "scenario.txt")
        record_path = os.path.join(app, "record.jsonl")
        with open(scenario, "w") as f:
            f.write("\n".join(list(case.scenario) + ["close"]) + "\n")
        env = dict(WINE.env, KOLVERA_TEST_SCENARIO="Z:" + scenario,
                   KOLVERA_TEST_RECORD="Z:" + record_path, **case.variables)
        command = ["wine"]
        if case.limited:
            command += [ARGS.launcher, "--limited-token", "--"]
        command.append(WINE.windows_path(os.path.join(app, "Kolvera.exe")))
        program = subprocess.Popen(command, env=env,
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        box = (read_error_box(ARGS.reader, WINE.env, 20000)
               if case.expected[0] == "box" else None)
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

    @staticmethod
    def loader_path(app, case):
        folder = (os.path.join(WINE.drive_c, "windows", "system32")
                  if case.loader == "system" else app)
        return os.path.join(folder, "WebView2Loader.dll")

    def test_states(self):
        for case in CASES:
            with self.subTest(case.name):
                self.setUp()
                self.addCleanup(self.remove_system_loader)
                app = os.path.join(WINE.drive_c, "cases",
                                   re.sub(r"\W+", "_", case.name))
                os.makedirs(app)
                shutil.copy(ARGS.exe, os.path.join(app, "Kolvera.exe"))
                text = CLEAN_REGISTRY
                installed = None
                for library in case.installs:
                    more, installed = self.install(library)
                    text += more
                for folder in case.pinned:
                    place_client_library(os.path.join(app, folder), "double",
                                         WINE.drive_c,
                                         {"double": ARGS.runtime_double})
                if case.registry:
                    text += case.registry % reg_text(
                        WINE.windows_path(os.path.join(app, case.pinned[0])))
                run = self.start(app, text, case)
                self.remove_system_loader()
                self.check(run, case.expected, app, installed)
                self.check_elevated_rule(run, case, app, installed)

    @staticmethod
    def remove_system_loader():
        path = os.path.join(WINE.drive_c, "windows", "system32",
                            "WebView2Loader.dll")
        if os.path.exists(path):
            os.remove(path)

    def check_elevated_rule(self, run, case, app, installed):
        """The log of a start that succeeds, the variables its runtime
        finds and, for the installed runtime, that nothing else was
        loaded."""
        if case.expected[0] == "box":
            return
        if case.seen is not None:
            entry = run.calls(RUNTIME_ENTRY)[0]["a"]
            self.assertEqual(sorted(entry["webview2Variables"]), case.seen)
        loader = (WINE.windows_path(self.loader_path(app, case))
                  if case.loader else None)
        # The names of the removal line in a fixed order: the environment
        # block's order is the system's.
        log = [REMOVED + ", ".join(sorted(line[len(REMOVED):].split(", ")))
               if line.startswith(REMOVED) else line for line in run.log]
        self.assertEqual(log, [line.format(loader=loader)
                               for line in case.log], run)
        if case.expected == ("runtime", 0):
            library = (WINE.windows_path(installed) + "\\" +
                       CLIENT_LIBRARY.replace("/", "\\")).lower()
            loaded = {e["path"].lower() for e in run.record
                      if e.get("ev") == "loaded"}
            self.assertEqual(loaded, {library}, run)

    def check(self, run, expected, app, installed):
        kind = expected[0]
        if kind == "runtime":
            entries = run.calls(RUNTIME_ENTRY)
            self.assertEqual(len(entries), 1, run)
            args = entries[0]["a"]
            self.assertEqual(args["flag"], 1)
            self.assertEqual(args["runtimeType"], expected[1])
            self.assertEqual(args["userDataFolder"], WINE.windows_path(
                os.path.join(WINE.roaming_app_data, "Kolvera.exe")))
            self.assertFalse(args["options"])
            self.assertTrue(args["handler"])
            self.assertEqual(run.calls(LOADER_ENTRY), [])
            self.assertEqual(len(run.calls("CreateCoreWebView2Controller")),
                             1, run)
        elif kind == "loader":
            self.assertEqual(len(run.calls(LOADER_ENTRY)), 1, run)
            self.assertEqual(run.calls(RUNTIME_ENTRY), [])
        if kind in ("runtime", "loader"):
            navigations = run.calls("Navigate")
            self.assertEqual([n["a"]["uri"] for n in navigations], [APP_URL])
            self.assertEqual(run.returncode, 0)
            return
        _, reason, result = expected
        if reason:
            reason = reason.format(app=WINE.windows_path(app),
                                   installed=WINE.windows_path(installed))
        self.assertEqual(run.log, ([reason] if reason else []) +
                         ["Result: " + result], run)
        self.assertTrue(run.box["found"], run)
        self.assertEqual(run.box["caption"], "Kolvera")
        self.assertEqual(run.box["text"], ERROR_BOX_TEXT)
        self.assertEqual(run.calls(RUNTIME_ENTRY), [])
        self.assertEqual(run.returncode, 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runtime-double", required=True)
    parser.add_argument("--loader-double", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--launcher", required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("exe", "runtime_double", "loader_double", "reader",
                 "launcher"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
