#!/usr/bin/env python3
"""Kolvera.exe's built-in runtime start against the platform's own loader.

For each machine state of a table, one Wine prefix is set up with the test
double registered as installed runtimes (registry values and version
folders), then two programs are started in the same folder under the same
file name, Kolvera.exe: first a minimal host that loads the platform's
WebView2Loader.dll by its full path and asks it for an environment as the
program does, then the program itself with no loader beside it. What the
double records (which client library was loaded and unloaded, every call of
its entry with the arguments, what the entry returned, every completion, the
library's reference count then) and what the host received (the result and
whether the environment is the double's) must be the same for both. A
failure the host receives at once must give the program's "Result:" line, its
error box and exit status 0; a failed completion its "Creating environment
failed with" line. The program's first attempt is what is compared: a
completion whose code may go away by itself is tried again (the host asks
once), and the program must then either work or end with its box and exit
status 1; any other failed completion ends so at once.

Both programs run with the limited token (through the launcher), as a
user's programs do: Wine starts every process elevated, and an elevated
Kolvera.exe ignores the overrides a standard user can write, which the
platform's loader, older than that rule, still honours. A second table
(ELEVATED_STATES) starts Kolvera.exe elevated in states with such overrides
and compares it with the platform's loader in the same state without them.

The platform's loader is not part of the project: its path comes from the
environment variable KOLVERA_PLATFORM_LOADER. Without it the test says it was
skipped and how to run it. The table it ran is written as JSON to --report.

Usage:
  loader_differential_test.py --exe Kolvera.exe --host loader_host.exe
      --runtime-double EmbeddedBrowserWebView.dll
      --kept-runtime-double EmbeddedBrowserWebView.dll (without DllCanUnloadNow)
      --reader message_box_reader.exe --launcher launcher.exe
      [--report table.json] [--only NAME...]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runtime_start_test as base  # noqa: E402  (the prefix and the runs)

STABLE = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
BETA = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"
DEV = "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"
CANARY = "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"
INTERNAL = "{BE59E8FD-089A-411B-A3B0-051D9E417818}"
HKLM32 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node"
HKLM64 = "HKEY_LOCAL_MACHINE\\SOFTWARE"
HKCU = "HKEY_CURRENT_USER\\Software"
POLICIES = "Software\\Policies\\Microsoft\\Edge\\WebView2\\"
LOADER_VARIABLE = "KOLVERA_PLATFORM_LOADER"
RUN_TIMEOUT = 20
# The exit status that tells ctest the test was skipped.
SKIPPED = 77
STATE_VARIABLES = ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                   "WEBVIEW2_USER_DATA_FOLDER",
                   "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                   "WEBVIEW2_CHANNEL_SEARCH_KIND", "WEBVIEW2_RELEASE_CHANNELS",
                   "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                   "KOLVERA_TEST_DOUBLE_ENTRY_CALLS")


class State:
    """One machine state. `installs` are (root key, channel id, EBWebView
    value or None, library) with the version folder under C:\\wv; `files`
    puts libraries elsewhere: (folder, library), the folder relative to C:\\
    ("app" is the program's folder); `registry` is extra .reg text."""

    def __init__(self, name, installs=(), files=(), registry="",
                 variables=None, scenario=(), unset=(), cwd_on_c=False,
                 user_policies=""):
        self.name = name
        self.installs = installs
        self.files = files
        self.registry = registry
        self.variables = variables or {}
        self.scenario = scenario
        self.unset = unset
        # The current folder: C:\ rather than a folder on another drive.
        self.cwd_on_c = cwd_on_c
        # Policies under HKCU, which a standard user can write (.reg text).
        self.user_policies = user_policies

    def without_user_overrides(self):
        """The same machine without what a standard user can write: no
        WEBVIEW2_* variable, no HKCU policy."""
        return State(self.name, self.installs, self.files, self.registry,
                     scenario=self.scenario, unset=self.unset,
                     cwd_on_c=self.cwd_on_c)


def ebw(folder):
    """A version folder under C:\\wv."""
    return "C:\\wv\\" + folder


def install(root, channel, folder, library="double", value_type="sz"):
    return (root, channel, folder, library, value_type)


def policy(root, name, app, value):
    return ("[%s\\%s%s]\n%s=%s\n" % (root.split("\\")[0], POLICIES, name,
                                      base.reg_text(app), base.reg_text(value)))


def machine(channel=STABLE, folder="120.0.2210.91", **kw):
    return install(HKLM32, channel, ebw("m\\" + folder), **kw)


def user(channel=STABLE, folder="121.0.2277.83", **kw):
    return install(HKCU, channel, ebw("u\\" + folder), **kw)


STATES = [
    # The basics.
    State("nothing installed"),
    State("per-machine stable", [machine()]),
    State("per-user stable", [user()]),
    State("per-machine before per-user", [machine(), user()]),
    State("Beta only", [machine(BETA, "122.0.2365.8")]),
    State("Dev only", [user(DEV, "123.0.2420.6")]),
    State("Canary only", [user(CANARY, "124.0.2450.1")]),
    State("per-user stable before per-machine Beta",
          [machine(BETA, "122.0.2365.8"), user()]),
    # The rows where the program used to differ.
    State("pv 0.0.0.0, runtime present", [machine()],
          registry="[%s\\Microsoft\\EdgeUpdate\\Clients\\%s]\n\"pv\"=\"0.0.0.0\"\n"
          % (HKLM32, STABLE)),
    State("pv empty, runtime present", [machine()],
          registry="[%s\\Microsoft\\EdgeUpdate\\Clients\\%s]\n\"pv\"=\"\"\n"
          % (HKLM32, STABLE)),
    State("no EBWebView value, runtime under Application\\pv",
          files=[("Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\"
                  "120.0.2210.91", "double")],
          registry="[%s\\Microsoft\\EdgeUpdate\\Clients\\%s]\n"
          "\"pv\"=\"120.0.2210.91\"\n[%s\\Microsoft\\EdgeUpdate\\ClientState\\%s]\n"
          "\"other\"=\"x\"\n" % (HKLM32, STABLE, HKLM32, STABLE)),
    State("empty EBWebView value",
          [install(HKLM32, STABLE, "", library=None)],
          files=[("Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\"
                  "120.0.2210.91", "double")]),
    State("EBWebView folder named current",
          [install(HKLM32, STABLE, ebw("current"))]),
    State("EBWebView folder 86.0.615.9", [machine(folder="86.0.615.9")]),
    State("EBWebView folder with a trailing backslash",
          [install(HKLM32, STABLE, ebw("m\\120.0.2210.91") + "\\")]),
    State("EBWebView folder 86.0.616.0", [machine(folder="86.0.616.0")]),
    State("EBWebView folder 120.0.2210 (three parts)",
          [machine(folder="120.0.2210")]),
    State("EBWebView folder 120.0.2210.91.1 (five parts)",
          [machine(folder="120.0.2210.91.1")]),
    State("skipped machine folder, good user install",
          [machine(folder="86.0.615.9"), user()]),
    State("per-machine without client library, good per-user",
          [machine(library=None), user()]),
    State("WEBVIEW2_CHANNEL_SEARCH_KIND=1", [machine(), user(CANARY, "124.0.2450.1")],
          variables={"WEBVIEW2_CHANNEL_SEARCH_KIND": "1"}),
    State("ChannelSearchKind policy", [machine(), user(CANARY, "124.0.2450.1")],
          registry=policy(HKLM32, "ChannelSearchKind", "Kolvera.exe", "1")),
    State("WEBVIEW2_RELEASE_CHANNELS=3",
          [machine(), user(BETA, "122.0.2365.8"), user(CANARY, "124.0.2450.1")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "3"}),
    State("WEBVIEW2_RELEASE_CHANNELS=1,3",
          [machine(), user(BETA, "122.0.2365.8"), user(CANARY, "124.0.2450.1")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "1,3"}),
    State("ReleaseChannels policy for all apps",
          [machine(), user(DEV, "123.0.2420.6")],
          registry=policy(HKCU, "ReleaseChannels", "*", "2")),
    State("internal channel only", [user(INTERNAL, "125.0.2500.0")]),
    State("internal channel after Canary",
          [user(INTERNAL, "125.0.2500.0"), machine(CANARY, "124.0.2450.1")]),
    State("browser folder under \\Edge\\Application\\",
          files=[("Program Files (x86)\\Microsoft\\Edge\\Application\\"
                  "120.0.2210.91", "double")],
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER":
                     "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\"
                     "120.0.2210.91"}),
    State("entry fails at once, then succeeds", [machine()],
          scenario=["entry_result 80004005 0"]),
    State("entry fails at once every time", [machine()],
          scenario=["entry_result 80004005 8007000e"]),
    State("completion fails, then succeeds", [machine()],
          scenario=["environment_result 80004005 0"]),
    State("completion fails every time", [machine()],
          scenario=["environment_result 80004005 80070005"]),
    State("client library without DllCanUnloadNow", [machine(library="kept")]),
    # States of our own.
    State("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1",
          [machine(), machine(DEV, "123.0.2420.6")],
          variables={"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE": "1"}),
    State("ReleaseChannelPreference policy for all apps",
          [machine(), machine(DEV, "123.0.2420.6")],
          registry=policy(HKLM32, "ReleaseChannelPreference", "*", "1")),
    State("channel variable 0 before policy 1",
          [machine(), machine(DEV, "123.0.2420.6")],
          variables={"WEBVIEW2_CHANNEL_SEARCH_KIND": "0"},
          registry=policy(HKLM32, "ChannelSearchKind", "*", "1")),
    State("WEBVIEW2_RELEASE_CHANNELS with unknown numbers",
          [machine(), user(DEV, "123.0.2420.6")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "7,2,x"}),
    State("WEBVIEW2_RELEASE_CHANNELS=7,2",
          [machine(), user(DEV, "123.0.2420.6")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "7,2"}),
    State("WEBVIEW2_RELEASE_CHANNELS=2,x",
          [machine(), user(DEV, "123.0.2420.6")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "2,x"}),
    State("WEBVIEW2_RELEASE_CHANNELS=9",
          [machine(), user(DEV, "123.0.2420.6")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "9"}),
    State("WEBVIEW2_RELEASE_CHANNELS=3,1 keeps the search order",
          [user(BETA, "122.0.2365.8"), user(CANARY, "124.0.2450.1")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "3,1"}),
    State("WEBVIEW2_RELEASE_CHANNELS=0,1,2,3 with only the internal channel",
          [user(INTERNAL, "125.0.2500.0")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "0,1,2,3"}),
    State("WEBVIEW2_RELEASE_CHANNELS=1, stable and internal installed",
          [machine(), user(INTERNAL, "125.0.2500.0")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "1"}),
    State("WEBVIEW2_RELEASE_CHANNELS=4, stable and internal installed",
          [machine(), user(INTERNAL, "125.0.2500.0")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "4"}),
    State("WEBVIEW2_RELEASE_CHANNELS=3 with only the internal channel",
          [user(INTERNAL, "125.0.2500.0")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "3"}),
    State("WEBVIEW2_RELEASE_CHANNELS=0,3 with only the internal channel",
          [user(INTERNAL, "125.0.2500.0")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "0,3"}),
    State("WEBVIEW2_RELEASE_CHANNELS=2,3 with only the internal channel",
          [user(INTERNAL, "125.0.2500.0")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "2,3"}),
    State("WEBVIEW2_RELEASE_CHANNELS=3,2,1,0 with only the internal channel",
          [user(INTERNAL, "125.0.2500.0")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "3,2,1,0"}),
    State("WEBVIEW2_RELEASE_CHANNELS=0,1,2 with only the internal channel",
          [user(INTERNAL, "125.0.2500.0")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "0,1,2"}),
    State("WEBVIEW2_RELEASE_CHANNELS=4,0, stable and internal installed",
          [machine(), user(INTERNAL, "125.0.2500.0")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "4,0"}),
    State("WEBVIEW2_RELEASE_CHANNELS=2, 3 with a space",
          [machine(), user(CANARY, "124.0.2450.1")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "2, 3"}),
    State("release channels and reversed order",
          [machine(), user(BETA, "122.0.2365.8"), user(DEV, "123.0.2420.6")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "0,1",
                     "WEBVIEW2_CHANNEL_SEARCH_KIND": "1"}),
    State("completion fails, then the entry fails at once", [machine()],
          scenario=["entry_result 0 80004005",
                    "environment_result 80070005"]),
    State("entry fails at once, then completion fails", [machine()],
          scenario=["entry_result 80004005 0",
                    "environment_result 80070005"]),
    State("only the 64-bit registry view",
          [install(HKLM64, STABLE, ebw("m\\120.0.2210.91"))]),
    State("EBWebView a DWORD, good user install",
          [machine(value_type="dword"), user()]),
    State("per-machine library not a library, good per-user",
          [machine(library="junk"), user()]),
    State("per-machine library without the entry, good per-user",
          [machine(library="no-export"), user()]),
    State("browser folder variable, absolute",
          [machine()], files=[("fixed\\130", "double")],
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "C:\\fixed\\130"}),
    State("browser folder variable, relative to the program",
          [machine()], files=[("app\\runtime", "double")],
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "runtime"}),
    State("browser folder variable, rooted on the drive",
          [machine()], files=[("fixed\\130", "double")],
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "\\fixed\\130"}),
    State("browser folder rooted on the drive, library in both places",
          [machine()], files=[("fixed\\130", "double"),
                              ("app\\fixed\\130", "double")],
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "\\fixed\\130"}),
    State("browser folder rooted on the drive, current folder on C:",
          [machine()], files=[("fixed\\130", "double")], cwd_on_c=True,
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "\\fixed\\130"}),
    State("browser folder drive-relative, library in both places",
          [machine()], files=[("fixed\\130", "double"),
                              ("app\\fixed\\130", "double")],
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "C:fixed\\130"}),
    State("browser folder with .. elements",
          [machine()], files=[("fixed\\130", "double")],
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER":
                     "..\\fixed\\.\\130"}),
    State("relative EBWebView value, current folder C:\\",
          [install(HKLM32, STABLE, "wv\\m\\120.0.2210.91", library=None)],
          files=[("wv\\m\\120.0.2210.91", "double")], cwd_on_c=True),
    State("browser folder without client library: no fall-back", [machine()],
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "C:\\fixed\\none"}),
    State("browser folder policy by file name",
          [machine()], files=[("fixed\\130", "double")],
          registry=policy(HKCU, "BrowserExecutableFolder", "Kolvera.exe",
                          "C:\\fixed\\130")),
    State("browser folder policy for all apps, HKLM",
          [machine()], files=[("fixed\\130", "double")],
          registry=policy(HKLM32, "BrowserExecutableFolder", "*",
                          "C:\\fixed\\130")),
    State("user data folder variable", [machine()],
          variables={"WEBVIEW2_USER_DATA_FOLDER": "C:\\data\\from-variable"}),
    State("user data folder variable, relative", [machine()],
          variables={"WEBVIEW2_USER_DATA_FOLDER": "relative-data"}),
    State("user data folder policy by file name", [machine()],
          registry=policy(HKCU, "UserDataFolder", "Kolvera.exe",
                          "C:\\data\\from-policy")),
    State("user data folder policy for all apps is ignored", [machine()],
          registry=policy(HKLM32, "UserDataFolder", "*", "C:\\data\\all")),
    State("no AppData: relative profile folder passed on", [machine()],
          unset=["AppData"]),
]


# Kolvera.exe started elevated, in states with overrides a standard user can
# write. It must do what the platform's loader does, non-elevated, in the
# same state without those overrides (State.without_user_overrides), while
# the HKLM policies still apply.
ELEVATED_STATES = [
    State("HKCU browser folder policy by file name",
          [machine()], files=[("fixed\\user", "double")],
          user_policies=policy(HKCU, "BrowserExecutableFolder", "Kolvera.exe",
                               "C:\\fixed\\user")),
    State("HKCU browser folder policy for all apps",
          [machine()], files=[("fixed\\user", "double")],
          user_policies=policy(HKCU, "BrowserExecutableFolder", "*",
                               "C:\\fixed\\user")),
    State("browser folder variable",
          [machine()], files=[("fixed\\user", "double")],
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "C:\\fixed\\user"}),
    State("browser folder variable, no runtime there",
          [machine()],
          variables={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "C:\\fixed\\none"}),
    State("user data folder variable", [machine()],
          variables={"WEBVIEW2_USER_DATA_FOLDER": "C:\\data\\user"}),
    State("HKCU user data folder policy by file name", [machine()],
          user_policies=policy(HKCU, "UserDataFolder", "Kolvera.exe",
                               "C:\\data\\user")),
    State("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1",
          [machine(), machine(DEV, "123.0.2420.6")],
          variables={"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE": "1"}),
    State("WEBVIEW2_CHANNEL_SEARCH_KIND=1",
          [machine(), user(CANARY, "124.0.2450.1")],
          variables={"WEBVIEW2_CHANNEL_SEARCH_KIND": "1"}),
    State("WEBVIEW2_RELEASE_CHANNELS=2",
          [machine(), user(DEV, "123.0.2420.6")],
          variables={"WEBVIEW2_RELEASE_CHANNELS": "2"}),
    State("HKCU ReleaseChannels policy for all apps",
          [machine(), user(DEV, "123.0.2420.6")],
          user_policies=policy(HKCU, "ReleaseChannels", "*", "2")),
    State("HKCU ChannelSearchKind policy by file name",
          [machine(), user(CANARY, "124.0.2450.1")],
          user_policies=policy(HKCU, "ChannelSearchKind", "Kolvera.exe", "1")),
    State("HKCU ReleaseChannelPreference policy for all apps",
          [machine(), machine(DEV, "123.0.2420.6")],
          user_policies=policy(HKCU, "ReleaseChannelPreference", "*", "1")),
    State("HKLM and HKCU browser folder policies disagree",
          [machine()], files=[("fixed\\130", "double"),
                              ("fixed\\user", "double")],
          registry=policy(HKLM32, "BrowserExecutableFolder", "*",
                          "C:\\fixed\\130"),
          user_policies=policy(HKCU, "BrowserExecutableFolder", "Kolvera.exe",
                               "C:\\fixed\\user")),
    State("HKLM user data folder policy, variable elsewhere", [machine()],
          registry=policy(HKLM32, "UserDataFolder", "Kolvera.exe",
                          "C:\\data\\machine"),
          variables={"WEBVIEW2_USER_DATA_FOLDER": "C:\\data\\user"}),
    State("HKLM ReleaseChannels policy, variable and HKCU elsewhere",
          [machine(), user(BETA, "122.0.2365.8"), user(DEV, "123.0.2420.6")],
          registry=policy(HKLM32, "ReleaseChannels", "*", "2"),
          user_policies=policy(HKCU, "ReleaseChannels", "Kolvera.exe", "1"),
          variables={"WEBVIEW2_RELEASE_CHANNELS": "1"}),
]


def reg_value(value, value_type):
    if value_type == "dword":
        return "dword:00000078"
    return base.reg_text(value)


class Machine:
    """Sets up states in one prefix, resetting files and registry between."""

    def __init__(self, wine, args):
        self.wine = wine
        self.args = args
        self.drive_c = wine.drive_c
        self.app = os.path.join(self.drive_c, "app")

    def path(self, windows_path):
        assert windows_path.upper().startswith("C:\\")
        return os.path.join(self.drive_c, *windows_path[3:].split("\\"))

    def put_library(self, folder, kind):
        base.place_client_library(
            folder, kind, self.drive_c,
            {"double": self.args.runtime_double,
             "kept": self.args.kept_runtime_double})

    def set_up(self, state):
        for folder in ("wv", "fixed", "app", "data",
                       os.path.join("Program Files (x86)", "Microsoft")):
            shutil.rmtree(os.path.join(self.drive_c, folder),
                          ignore_errors=True)
        os.makedirs(self.app)
        registry = base.CLEAN_REGISTRY
        for root, channel, folder, library, value_type in state.installs:
            registry += ("[%s\\Microsoft\\EdgeUpdate\\ClientState\\%s]\n"
                         '"EBWebView"=%s\n'
                         % (root, channel, reg_value(folder, value_type)))
            if library and folder:
                self.put_library(self.path(folder.rstrip("\\")), library)
        for folder, library in state.files:
            self.put_library(os.path.join(self.drive_c, *folder.split("\\")),
                             library)
        self.wine.regedit(registry + state.registry + state.user_policies)

    def start(self, state, program, arguments, scenario_lines, limited=True):
        """Runs `program` as C:\\app\\Kolvera.exe, with the limited token
        unless `limited` is false (Wine starts every process elevated);
        returns the process, the record path."""
        target = os.path.join(self.app, "Kolvera.exe")
        shutil.copy(program, target)
        record_path = os.path.join(self.app, "record.jsonl")
        scenario = os.path.join(self.app, "scenario.txt")
        if os.path.exists(record_path):
            os.remove(record_path)
        with open(scenario, "w") as f:
            f.write("\n".join(list(state.scenario) + scenario_lines) + "\n")
        env = dict(self.wine.env, KOLVERA_TEST_SCENARIO="Z:" + scenario,
                   KOLVERA_TEST_RECORD="Z:" + record_path, **state.variables)
        # Both programs run with the limited token, as a user's programs
        # do: the platform's loader predates the rule that an elevated host
        # ignores the overrides a standard user can write, and Wine starts
        # every process elevated.
        command = ["wine"]
        if limited or state.unset:
            command += [self.args.launcher]
            command += ["--limited-token"] if limited else []
            command += [n + "=" for n in state.unset] + ["--"]
        command += ["C:\\app\\Kolvera.exe"] + arguments
        # The current folder is on another drive than the program, so a
        # folder taken from the wrong base shows.
        process = subprocess.Popen(command, env=env,
                                   cwd=self.drive_c if state.cwd_on_c
                                   else tempfile.gettempdir(),
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        return process, record_path


def read_record(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def double_view(record):
    """What the double saw, in order, without its own counters."""
    seen = []
    for event in record:
        kind = event.get("ev")
        if kind == "loaded":
            seen.append(["loaded", event["path"]])
        elif kind == "unloaded" and event.get("dynamic"):
            seen.append(["unloaded"])
        elif kind == "call" and event.get("obj") == "runtime":
            a = event.get("a", {})
            seen.append(["call", event["m"]] + (
                [a["flag"], a["runtimeType"], a["userDataFolder"],
                 a["options"], a["handler"]] if a else []))
        elif kind == "call" and event.get("m") == "CreateCoreWebView2Environment" \
                "WithOptions":
            seen.append(["call", "loader entry"])
        elif kind == "returned":
            seen.append(["returned", event["result"]])
        elif kind == "invoke" and event.get("handler") == "environment_completed":
            seen.append(["completed", event["result"], event["environment"],
                         event["refs"]])
    return seen


def environment_pointer(record):
    pointers = [e["pointer"] for e in record if e.get("ev") == "invoke"
                and e.get("handler") == "environment_completed"]
    return pointers[-1] if pointers else None


def run_platform(machine, state, loader):
    process, record_path = machine.start(
        state, machine.args.host, ["Z:" + os.path.abspath(loader)], [])
    try:
        out, err = process.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return {"error": "the host did not end"}
    record = read_record(record_path)
    lines = [json.loads(line) for line in
             out.decode("utf-8", "replace").splitlines() if line.startswith("{")]
    received = []
    for line in lines:
        if line["ev"] == "returned" and line["result"] != "00000000":
            received.append("returned " + line["result"])
        elif line["ev"] == "completed":
            outcome = "completed " + line["result"]
            if line["environment"] != "0x0":
                outcome += (" with the double's environment"
                            if line["environment"] == environment_pointer(record)
                            else " with another environment")
            received.append(outcome)
    return {"received": received, "double": double_view(record),
            "status": process.returncode,
            "stderr": err.decode("utf-8", "replace")[-400:]}


def not_started(platform):
    """Whether the host failed before its loader did anything."""
    return ("error" not in platform and platform["status"] != 0
            and not platform["received"] and not platform["double"])


def first_attempt(record, retried):
    """The record of the program's first attempt when it tried again: what
    the host, which asks once, can be compared with. The program's next
    attempt starts a second or more after the one before (the client
    library's own immediate calls of its entry do not), so the record is cut
    before it, without the load and entry call that open it."""
    if not retried:
        return record
    previous = None
    for i, event in enumerate(record):
        if event.get("ev") != "attempt":
            continue
        if previous is not None and event["ms"] - previous >= 900:
            kept = record[:i]
            while kept and kept[-1].get("ev") in ("loaded", "call"):
                kept.pop()
            return kept
        previous = event["ms"]
    return record


def run_program(machine, state, expect_box, limited=True):
    process, record_path = machine.start(state, machine.args.exe, [],
                                         ["close"], limited)
    box = None
    if expect_box:
        box = base.read_error_box(machine.args.reader, machine.wine.env, 15000)
    try:
        _, err = process.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
        return {"error": "Kolvera.exe did not end"}
    run = base.Run(process.returncode, err, read_record(record_path), box)
    received = []
    retried = False
    for line in run.log:
        if line.startswith("Result: "):
            received.append("returned " + line[len("Result: "):].lower())
        elif line.startswith("Creating environment failed with "):
            code = line[len("Creating environment failed with "):][:8]
            received.append("completed " + code.lower())
            if line.endswith(" s"):
                retried = True
                break
    record = first_attempt(run.record, retried)
    controllers = [e for e in record if e.get("ev") == "call"
                   and e.get("obj") == "environment"
                   and e.get("m") == "CreateCoreWebView2Controller"]
    for _ in controllers:
        received.append("completed 00000000 with the double's environment")
    return {"received": received, "double": double_view(record),
            "status": run.returncode, "box": box, "log": run.log,
            "retried": retried, "navigated": len(run.calls("Navigate"))}


def expected_program_end(platform):
    """The exit status and box ("startup", "fatal" or None) the program must
    show for what the platform's loader gave the host; None for the status
    when it depends on the later attempts."""
    last = platform["received"][-1] if platform["received"] else ""
    if last.startswith("returned "):
        return 0, "startup"
    if last.startswith("completed ") and " with " not in last:
        return 1, "fatal"
    return 0, None


def summary(received, double=None):
    """What the host received and, when the double's entry was called, the
    runtime folder and the profile folder it was given."""
    text = "; ".join(received) if received else "(nothing)"
    calls = [e for e in double or [] if e[:2] == [
        "call", "CreateWebViewEnvironmentWithOptionsInternal"]]
    folders = [e[1].rsplit("\\EBWebView\\", 1)[0] for e in double or []
               if e[0] == "loaded"]
    if calls and folders:
        text += " (runtime %s, profile %s)" % (folders[-1], calls[-1][4])
    return text


def compare(platform, program):
    """Differences between the two runs, as text; empty when they agree."""
    problems = []
    for run, name in ((platform, "platform host"), (program, "Kolvera.exe")):
        if "error" in run:
            problems.append(name + ": " + run["error"])
    if problems:
        return problems
    if platform["status"] != 0:
        problems.append("the platform host failed: %s" % platform["stderr"])
    if len(platform["received"]) != 1:
        problems.append("the host received %d results" %
                        len(platform["received"]))
    if platform["received"] != program["received"]:
        problems.append("received: platform %s, Kolvera.exe %s" %
                        (platform["received"], program["received"]))
    if platform["double"] != program["double"]:
        problems.append("double: platform %s\n    Kolvera.exe %s" %
                        (platform["double"], program["double"]))
    for entry in platform["double"] + program["double"]:
        if entry[0] == "completed" and entry[3] is None:
            problems.append("the double could not read its reference count")
            break
    status, box = expected_program_end(platform)
    if program["retried"]:
        # Tried again: it ends working, refused (the start-up box) or
        # failing for good (its box).
        if program["log"][-1].startswith("Result: "):
            status, box = 0, "startup"
        else:
            status, box = (1, "fatal") if program["status"] == 1 else (0, None)
    found = program["box"] and program["box"].get("found") and \
        program["box"].get("caption") == "Kolvera"
    if program["status"] != status:
        problems.append("Kolvera.exe exit status %s, expected %s (log %s)" %
                        (program["status"], status, program["log"]))
    if box == "startup":
        if not (found and program["box"].get("text") == base.ERROR_BOX_TEXT):
            problems.append("no start-up error box: %s" % program["box"])
    elif box == "fatal":
        lines = program["box"].get("text", "").split("\n") if found else []
        if lines[:1] != ["Не удалось запустить Kolvera."] or \
                not any(line.startswith("Код ошибки: ") for line in lines):
            problems.append("no fatal failure box: %s" % program["box"])
    elif program["navigated"] != 1:
        problems.append("Kolvera.exe did not navigate")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("exe", "host", "runtime-double", "kept-runtime-double",
                 "reader", "launcher"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--report")
    parser.add_argument("--only", nargs="*")
    args = parser.parse_args()
    for name in ("exe", "host", "runtime_double", "kept_runtime_double",
                 "reader", "launcher"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    loader = os.environ.get(LOADER_VARIABLE, "")
    if not loader:
        print("SKIPPED: the differential test against the platform's loader "
              "needs its WebView2Loader.dll: set %s to its full path (.ci/run "
              "does when ../shared/platform-oracle/WebView2Loader.dll is "
              "beside the clone) and run this test again." % LOADER_VARIABLE)
        return SKIPPED
    if not os.path.isfile(loader):
        print("FAILED: %s=%s is not a file" % (LOADER_VARIABLE, loader))
        return 1

    started = time.monotonic()
    states = [s for s in STATES if not args.only or s.name in args.only]
    elevated_states = [s for s in ELEVATED_STATES
                       if not args.only or s.name in args.only]
    base.ARGS = args
    wine = base.WinePrefix.__new__(base.WinePrefix)
    for name in STATE_VARIABLES:
        os.environ.pop(name, None)
    table = []
    failures = 0
    try:
        base.WinePrefix.__init__(wine)
        # Wine's desktop process ends a while after the last window of the
        # prefix and a program started just then waits about 20 s for it: a
        # window kept open for the whole run keeps every start quick.
        subprocess.Popen(["wine", "notepad.exe"], env=wine.env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        machine = Machine(wine, args)
        # (state the platform's loader sees, the program's state, whether
        # the program runs elevated)
        runs = [(state, state, False) for state in states]
        runs += [(state.without_user_overrides(), state, True)
                 for state in elevated_states]
        for platform_state, program_state, elevated in runs:
            times = [time.monotonic()]
            machine.set_up(platform_state)
            times.append(time.monotonic())
            platform = run_platform(machine, platform_state, loader)
            if not_started(platform):
                # Wine has once failed to start the host at all (no output,
                # no call into the double); that says nothing about either
                # loader, so the run is made once more.
                platform = run_platform(machine, platform_state, loader)
            if program_state is not platform_state:
                machine.set_up(program_state)
            times.append(time.monotonic())
            # A box comes after a refusal, and may come after any failed
            # completion; the reader's wait ends at the box or the timeout.
            expect_box = bool(platform.get("received")) and (
                platform["received"][-1].startswith("returned ") or
                " with " not in platform["received"][-1])
            program = run_program(machine, program_state, expect_box,
                                  limited=not elevated)
            times.append(time.monotonic())
            problems = compare(platform, program)
            failures += bool(problems)
            row = {"state": program_state.name, "elevated": elevated,
                   "platform": summary(platform.get("received", []),
                                       platform.get("double")),
                   "kolvera": summary(program.get("received", []),
                                      program.get("double")),
                   "agree": not problems, "problems": problems,
                   "platform_double": platform.get("double"),
                   "kolvera_double": program.get("double")}
            table.append(row)
            print("%-6s %s%s (set-up %.1f s, platform %.1f s, Kolvera %.1f s)"
                  "\n       platform: %s\n       Kolvera:  %s" %
                  ("ok" if not problems else "DIFFER",
                   "elevated: " if elevated else "", program_state.name,
                   times[1] - times[0], times[2] - times[1],
                   times[3] - times[2], row["platform"], row["kolvera"]),
                  flush=True)
            for problem in problems:
                print("       - " + problem, flush=True)
    finally:
        wine.close()
    elapsed = time.monotonic() - started
    print("\n%d states, %d differ, %.0f s" % (len(table), failures, elapsed))
    if args.report:
        os.makedirs(os.path.dirname(os.path.abspath(args.report)),
                    exist_ok=True)
        with open(args.report, "w", encoding="utf-8") as f:
            json.dump({"loader": os.path.basename(loader), "seconds": elapsed,
                       "states": table}, f, ensure_ascii=False, indent=1)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
