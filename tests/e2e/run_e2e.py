#!/usr/bin/env python3
"""End-to-end tests of Kolvera.exe under Wine in a virtual X display.

Each test copies the executable into a folder of its own, puts the WebView2
test double beside it as WebView2Loader.dll (or leaves it out), writes a
scenario for the double, runs the program and checks its standard error,
exit status and the double's record of every call.

One fresh Wine prefix serves the whole run. Usage:
  run_e2e.py --exe Kolvera.exe --double WebView2Loader.dll --tools DIR
             --artifacts DIR [--display :N] [unittest options]
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from pe32_dll import write_pe32_dll
from virtual_display import start_virtual_display

APP_URL = "https://app.kolvera.com"
BRIDGE_SCRIPT = "window.external={invoke:s=>window.chrome.webview.postMessage(s)}"
STARTUP_ERROR_TEXT = ("Не удалось запустить Kolvera.\n"
                      "Установите Microsoft Edge WebView2 Runtime:\n")
WS_OVERLAPPEDWINDOW = 0x00CF0000
# The system's own text for E_ACCESSDENIED: Windows and Wine word it
# differently; the program must write whichever the system gives.
ACCESS_DENIED_TEXTS = ("Access is denied.", "Access denied.")
LOG_LINE = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")

ARGS = None
ENV = None          # environment for every Wine process of the run
APPDATA = None      # the prefix's AppData folder as Windows sees it
LOCALAPPDATA = None  # and its LocalAppData folder


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def hex_units(text):
    """A message for the double: its UTF-16 code units, four hex digits each.

    Takes a str that may hold lone surrogates (as Python keeps them)."""
    if text == "":
        return "-"
    data = text.encode("utf-16-le", "surrogatepass")
    return "".join("%04x" % int.from_bytes(data[i:i + 2], "little")
                   for i in range(0, len(data), 2))


def limited_token(command):
    """`command` with the program started under the limited token, as a
    user's programs run: Wine starts every process elevated, and an elevated
    Kolvera uses no WebView2Loader.dll (runtime_start_test.py covers that).
    The program is the command's last word unless the launcher starts it."""
    launcher = os.path.join(ARGS.tools, "launcher.exe")
    if launcher in command:
        at = command.index(launcher) + 1
        return command[:at] + ["--limited-token"] + command[at:]
    return command[:-1] + [launcher, "--limited-token", "--",
                           windows_path(command[-1])]


class Run:
    """One run of the program: its folder, scenario, output and record."""

    def __init__(self, name, scenario="", with_loader=True, exe_name="Kolvera.exe",
                 limited=True):
        self.limited = limited
        self.dir = os.path.join(ARGS.artifacts, "e2e-runs", name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.exe = os.path.join(self.dir, exe_name)
        shutil.copy(ARGS.exe, self.exe)
        if with_loader:
            loader = ARGS.double if with_loader is True else with_loader
            shutil.copy(loader, os.path.join(self.dir, "WebView2Loader.dll"))
        self.scenario_path = os.path.join(self.dir, "scenario.txt")
        with open(self.scenario_path, "w") as f:
            f.write(scenario)
        self.record_path = os.path.join(self.dir, "record.jsonl")
        self.env = dict(ENV)
        self.env["KOLVERA_TEST_SCENARIO"] = windows_path(self.scenario_path)
        self.env["KOLVERA_TEST_RECORD"] = windows_path(self.record_path)
        self.proc = None

    def start(self, command=None):
        command = command or ["wine", self.exe]
        if self.limited:
            command = limited_token(command)
        self.stderr_path = os.path.join(self.dir, "stderr.bin")
        self.stderr_file = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(command, cwd=self.dir, env=self.env,
                                     stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL,
                                     stderr=self.stderr_file)
        return self

    def wait(self, timeout=30):
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the program did not end within %ds" % timeout)
        finally:
            self.stderr_file.close()
        with open(self.stderr_path, "rb") as f:
            self.stderr = f.read()
        return status

    def run(self, timeout=30):
        return self.start().wait(timeout)

    def record(self):
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def wait_for(self, predicate, timeout=15):
        """Polls the record until an entry satisfies predicate."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for entry in self.record():
                if predicate(entry):
                    return entry
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("record never showed the expected entry")

    def calls(self, method=None):
        return [e for e in self.record() if e["ev"] == "call" and
                (method is None or e["m"] == method)]

    def log_messages(self):
        """The messages of the log lines, checking the line format."""
        if not self.stderr:
            return []
        assert self.stderr.endswith(b"\n"), self.stderr
        assert b"\r" not in self.stderr, self.stderr
        messages = []
        for line in self.stderr[:-1].split(b"\n"):
            m = LOG_LINE.match(line)
            assert m, "not a log line: %r" % line
            messages.append(m.group(1).decode("utf-8"))
        return messages


def methods(entries):
    return [e["m"] for e in entries if e["ev"] == "call"]


def subsequence(needle, haystack):
    it = iter(haystack)
    return all(any(x == y for y in it) for x in needle)


def screenshot(name):
    subprocess.run(["import", "-window", "root",
                    os.path.join(ARGS.artifacts, name)],
                   env=ENV, check=True, timeout=30)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], env=ENV, capture_output=True,
                          text=True, timeout=15)


def press_alt_f4_on_kolvera():
    found = xdotool("search", "--name", "^Kolvera$").stdout.split()
    assert found, "no X window named Kolvera"
    xdotool("windowactivate", "--sync", found[0])
    xdotool("windowfocus", "--sync", found[0])
    xdotool("key", "--window", found[0], "alt+F4")
    xdotool("key", "alt+F4")


def adjusted_outer_size(run):
    """Outer size for a 1100 x 760 client, from the frame the window shows."""
    last = run.calls("Navigate")[-1]["s"]
    w = last["window"]
    return w[2] - w[0], w[3] - w[1]


class NormalStart(unittest.TestCase):
    """A start with the double, then the user's window actions."""

    @classmethod
    def setUpClass(cls):
        cls.shot_done = os.path.join(ARGS.artifacts, "e2e-runs", "shot-done")
        if os.path.exists(cls.shot_done):
            os.remove(cls.shot_done)
        cls.prog = Run("normal_start", "\n".join([
            "mark screenshot",
            "await " + windows_path(cls.shot_done),
            "resize 900 600",
            "maximize",
            "restore",
            "minimize",
            "restore",
            "move 40 30",
            "deactivate",
            "activate",
            "close",
        ]) + "\n")
        cls.prog.start()
        cls.prog.wait_for(lambda e: e["ev"] == "action" and e["name"] == "mark")
        time.sleep(0.3)  # let the view paint
        screenshot("e2e-window.png")
        open(cls.shot_done, "w").close()
        cls.status = cls.prog.wait()
        cls.entries = cls.prog.record()

    def action(self, name):
        return [i for i, e in enumerate(self.entries)
                if e["ev"] == "action" and e["name"] == name]

    def last_bounds_before(self, index):
        bounds = [e for e in self.entries[:index]
                  if e["ev"] == "call" and e["m"] == "put_Bounds"]
        return bounds[-1]["a"]["bounds"] if bounds else None

    def test_exit_status_and_no_log_lines(self):
        self.assertEqual(self.status, 0)
        self.assertEqual(self.prog.log_messages(), [])

    def test_start_calls_in_order(self):
        order = methods(self.entries)
        essential = [
            "CreateCoreWebView2EnvironmentWithOptions",
            "CreateCoreWebView2Controller", "get_CoreWebView2",
            "add_WebMessageReceived", "add_PermissionRequested", "MoveFocus",
            "AddScriptToExecuteOnDocumentCreated", "put_Bounds",
            "get_Settings", "put_AreDefaultContextMenusEnabled",
            "put_AreDevToolsEnabled", "put_Bounds", "Navigate"]
        self.assertTrue(subsequence(essential, order), order)
        navigate = order.index("Navigate")
        start = order[:navigate]
        # Nothing the program is not meant to call, before the first action.
        self.assertEqual([e for e in self.entries if e.get("notimpl")], [])
        for once in ["get_CoreWebView2", "add_WebMessageReceived",
                     "add_PermissionRequested", "get_Settings",
                     "AddScriptToExecuteOnDocumentCreated"]:
            self.assertEqual(start.count(once), 1, once)
        # The handlers are registered before any focus or bounds call.
        self.assertLess(order.index("add_PermissionRequested"),
                        order.index("MoveFocus"))

    def test_loader_arguments(self):
        entry = self.prog.calls("CreateCoreWebView2EnvironmentWithOptions")[0]["a"]
        self.assertIsNone(entry["browserExecutableFolder"])
        self.assertEqual(entry["userDataFolder"], APPDATA + "\\Kolvera.exe")
        self.assertFalse(entry["options"])
        self.assertTrue(entry["handler"])

    def test_window_created_centred(self):
        s = self.prog.calls("CreateCoreWebView2Controller")[0]["s"]
        self.assertEqual(s["caption"], "Kolvera")
        self.assertEqual(s["class"], "webview")
        self.assertEqual(s["window"], [250, 120, 1350, 880])
        self.assertEqual(s["style"] & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW)
        self.assertTrue(s["visible"])
        self.assertTrue(s["active"])

    def test_window_class_carries_the_executable_icon(self):
        s = self.prog.calls("CreateCoreWebView2Controller")[0]["s"]
        self.assertEqual(s["classIcon"], "exe")
        self.assertEqual(s["classIconSmall"], "exe")

    def test_client_size_and_view_bounds_at_navigate(self):
        s = self.prog.calls("Navigate")[0]["s"]
        self.assertEqual(s["client"], [0, 0, 1100, 760])
        # setClientSize keeps the top-left corner where creation put it.
        self.assertEqual(s["window"][:2], [250, 120])
        self.assertEqual(s["view"], [0, 0, 1100, 760])
        self.assertEqual(self.prog.calls("Navigate")[0]["a"]["uri"], APP_URL)
        self.assertEqual(len(self.prog.calls("Navigate")), 1)

    def test_first_bounds_equal_client_after_embed(self):
        calls = self.prog.calls()
        first = next(c for c in calls if c["m"] == "put_Bounds")
        self.assertEqual(first["a"]["bounds"], first["s"]["client"])

    def test_bridge_script_before_navigate(self):
        scripts = self.prog.calls("AddScriptToExecuteOnDocumentCreated")
        self.assertEqual([c["a"]["script"] for c in scripts], [BRIDGE_SCRIPT])
        self.assertLess(scripts[0]["n"], self.prog.calls("Navigate")[0]["n"])

    def test_settings_off(self):
        for name in ["put_AreDefaultContextMenusEnabled",
                     "put_AreDevToolsEnabled"]:
            calls = self.prog.calls(name)
            self.assertEqual([c["a"]["value"] for c in calls], [0], name)

    def test_pending_focus_moves_into_view_on_ready(self):
        focus = self.prog.calls("MoveFocus")[0]
        self.assertEqual(focus["a"]["reason"], 0)
        self.assertEqual(focus["focusBefore"], "window")
        self.assertEqual(focus["s"]["focus"], "view")

    def test_bounds_follow_client_after_each_action(self):
        for name in ["resize", "maximize", "restore", "minimize"]:
            for index in self.action(name):
                s = self.entries[index]["s"]
                self.assertEqual(self.last_bounds_before(index), s["client"],
                                 name)
                if name != "minimize":
                    self.assertEqual(s["view"], s["client"], name)
        resized = self.entries[self.action("resize")[0]]["s"]
        self.assertEqual(resized["window"][2] - resized["window"][0], 900)
        maximized = self.entries[self.action("maximize")[0]]["s"]
        self.assertTrue(maximized["zoomed"])
        self.assertEqual(maximized["client"][2], 1600)
        minimized = self.entries[self.action("minimize")[0]]["s"]
        self.assertTrue(minimized["iconic"])
        self.assertEqual(self.last_bounds_before(self.action("minimize")[0]),
                         [0, 0, 0, 0])

    def test_move_notifies_the_view(self):
        index = self.action("move")[0]
        previous = self.action("restore")[-1]
        between = methods(self.entries[previous + 1:index + 1])
        self.assertIn("NotifyParentWindowPositionChanged", between)
        self.assertEqual(self.entries[index]["s"]["window"][:2], [40, 30])

    def test_activation_moves_focus_into_view(self):
        deactivate = self.action("deactivate")[0]
        activate = self.action("activate")[0]
        self.assertFalse(self.entries[deactivate]["s"]["active"])
        self.assertNotIn("MoveFocus", methods(
            self.entries[deactivate - 0:deactivate + 1]))
        focus = [e for e in self.entries[deactivate + 1:activate + 1]
                 if e["ev"] == "call" and e["m"] == "MoveFocus"]
        self.assertEqual([f["a"]["reason"] for f in focus], [0])
        self.assertEqual(self.entries[activate]["s"]["focus"], "view")

    def test_minimizing_does_not_move_focus(self):
        index = self.action("minimize")[0]
        previous = self.action("restore")[0]
        self.assertNotIn("MoveFocus", methods(self.entries[previous + 1:index + 1]))

    def test_screenshot_saved(self):
        self.assertTrue(os.path.getsize(os.path.join(ARGS.artifacts,
                                                     "e2e-window.png")) > 0)


class PageMessages(unittest.TestCase):
    """Messages from the page: echo, reply scripts, log lines."""

    MESSAGES = [
        '{"id":1}',
        '{"id":2,"method":"anything","params":[1,"a"]}',
        '{"id":3,"method":"\ud800"}',          # a lone surrogate inside
        '{"id":4}\x00tail',                     # U+0000: the bridge stops there
        'not json',
        '{"ID":-3}',
    ]

    @classmethod
    def setUpClass(cls):
        tokens = " ".join(hex_units(m) for m in cls.MESSAGES)
        cls.prog = Run("page_messages",
                       "message %s\nmessage ! %s\nwait 200\nclose\n"
                       % (tokens, hex_units('{"id":9}')))
        cls.status = cls.prog.run()
        cls.entries = cls.prog.record()

    def test_exit_status(self):
        self.assertEqual(self.status, 0)

    def test_echo_carries_exact_utf16_in_order(self):
        echoes = [c["a"]["text"] for c in self.prog.calls("PostWebMessageAsString")]
        strings = [c for c in echoes if c is not None]
        # The echo is a NUL-terminated text: a message holding U+0000 comes
        # back up to it, every other unit (lone surrogates too) unchanged.
        self.assertEqual(strings, [m.split("\x00")[0] for m in self.MESSAGES] +
                         ['{"id":9}'])
        # Each echo is sent while its own message is being handled.
        for i, entry in enumerate(self.entries):
            if entry["ev"] == "deliver" and entry["isString"]:
                following = next(e for e in self.entries[i + 1:]
                                 if e["ev"] == "call" and
                                 e["m"] == "PostWebMessageAsString")
                self.assertEqual(following["a"]["text"],
                                 entry["text"].split("\x00")[0])

    def test_replies_after_echoes_in_order_once_each(self):
        first_burst_end = next(i for i, e in enumerate(self.entries)
                               if e["ev"] == "action")
        scripts = [(i, e["a"]["script"]) for i, e in enumerate(self.entries)
                   if e["ev"] == "call" and e["m"] == "ExecuteScript"]
        expected = ["window._rpc[%s].resolve(null); window._rpc[%s] = undefined"
                    % (n, n) for n in ["1", "2", "3", "4", "-3", "9"]]
        self.assertEqual([s for _, s in scripts], expected)
        # The first burst's replies run after all of its echoes.
        for index, _ in scripts[:5]:
            self.assertGreater(index, first_burst_end)
        for c in self.prog.calls("ExecuteScript"):
            self.assertFalse(c["a"]["handler"])

    def test_invalid_and_non_string_messages_log_parse_failure(self):
        messages = self.prog.log_messages()
        self.assertEqual(len(messages), 2, messages)
        for m in messages:
            self.assertTrue(m.startswith("invalid RPC message: "), m)

    def test_references_held_once_and_arguments_released(self):
        # The double keeps one reference of its own to each object.
        unloaded = [e for e in self.entries if e["ev"] == "unloaded"]
        self.assertEqual(len(unloaded), 1)
        refs = unloaded[0]["refs"]
        for name in ["environment", "controller", "view"]:
            self.assertEqual(refs[name], 2, name)
        self.assertEqual(refs["web_message_args"], 0)
        self.assertEqual([e for e in self.entries if e["ev"] == "error"], [])

    def test_non_string_message_gets_no_reply(self):
        # Replies: five valid strings of the first burst and the one after
        # the non-string message; nothing for the non-string itself.
        self.assertEqual(len(self.prog.calls("ExecuteScript")), 6)


class Permissions(unittest.TestCase):
    """Answers to permission requests: (kind, address) -> state."""

    CASES = [
        (6, APP_URL + "/", 1),
        (6, APP_URL + "/chat?x=1", 1),
        (6, "HTTPS://APP.KOLVERA.COM:443/", 1),
        (6, APP_URL + ":8443/", 0),
        (6, "http://app.kolvera.com/", 0),
        (6, "https://kolvera.com/", 0),
        (6, "https://app.kolvera.com.evil.example/", 0),
        (6, "not-an-address", 0),
        (6, "-", 0),
        (1, APP_URL + "/", 0),
        (2, APP_URL + "/", 0),
        (3, APP_URL + "/", 0),
        (4, APP_URL + "/", 0),
        (13, APP_URL + "/", 0),
        (99, APP_URL + "/", 0),
    ]

    def test_table(self):
        lines = ["permission %d %s" % (kind, uri) for kind, uri, _ in self.CASES]
        prog = Run("permissions", "\n".join(lines) + "\nclose\n")
        self.assertEqual(prog.run(), 0)
        answers = [e for e in prog.record()
                   if e["ev"] == "delivered" and e["kind"] == "permission"]
        self.assertEqual(len(answers), len(self.CASES))
        puts = prog.calls("put_State")
        self.assertEqual(len(puts), len(self.CASES))
        for (kind, uri, state), answer in zip(self.CASES, answers):
            with self.subTest(kind=kind, uri=uri):
                self.assertEqual(answer["state"], state)
        self.assertEqual(prog.log_messages(), [])


# The sentence of each kind of fatal failure in its box (the profile's
# ends with the profile folder).
FATAL_SENTENCES = {
    "profile": "Не удаётся записать в папку профиля; проверьте права на неё "
               "и её путь: ",
    "disk": "Диск заполнен; освободите место и запустите Kolvera снова.",
    "in_use": "Профиль Kolvera занят другой программой с другими "
              "настройками; закройте её и запустите Kolvera снова.",
    "policy": "Политика администратора запрещает компонент браузера "
              "Microsoft Edge WebView2; обратитесь к администратору.",
    "runtime": "Не удалось запустить Microsoft Edge WebView2 Runtime; "
               "запустите Kolvera снова.",
}
KEEPS_STOPPING_TEXT = (
    "Компонент браузера Microsoft Edge WebView2 постоянно останавливается.\n"
    "Запустите Kolvera снова, а если это повторится, переустановите "
    "Microsoft Edge WebView2 Runtime:\n"
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703")


def check_box_frame(test, box):
    test.assertTrue(box["found"])
    test.assertEqual(box["caption"], "Kolvera")
    test.assertNotIn("\r", box["text"])
    test.assertEqual(box["icon"]["closest"], "error")
    test.assertFalse(box["owner"])


def default_log_file():
    """Where a program started under the limited token, as Run starts it,
    writes its log lines when nothing else is said."""
    return LOCALAPPDATA + "\\Kolvera.exe\\logs\\Kolvera.log"


def check_fatal_box(test, box, kind, code, log_file=None):
    """The box of a fatal failure: its kind's sentence, the code, the log
    file (by default the one of a run under the limited token)."""
    log_file = log_file or default_log_file()
    check_box_frame(test, box)
    sentence = FATAL_SENTENCES[kind]
    if kind == "profile":
        sentence += APPDATA + "\\Kolvera.exe"
    expected = ["Не удалось запустить Kolvera.", sentence, "Код ошибки: " + code]
    expected.append("Журнал: " + log_file)
    test.assertEqual(box["text"].split("\n"), expected)


class Failures(unittest.TestCase):
    """Every start-up step failing for good: its log line, its box and exit
    status 1."""

    CASES = [
        ("environment_result 80070005", "Creating environment failed with 80070005",
         "profile"),
        ("environment_result 8badf00d", "Creating environment failed with 8badf00d",
         "runtime"),
        ("environment_null", "Creating environment failed with 80004003", "runtime"),
        ("controller_call_result 80070005",
         "Creating controller failed with 80070005", "profile"),
        ("controller_result 80070005", "Creating controller failed with 80070005",
         "profile"),
        ("controller_null", "Creating controller failed with 80004003", "runtime"),
        # The settings' codes say nothing of the profile: the runtime's box.
        ("settings_result 80070005", ACCESS_DENIED_TEXTS, "runtime"),
        ("context_menus_result 8badf00d", "winapi error #2343432205", "runtime"),
        ("dev_tools_result 80070005", ACCESS_DENIED_TEXTS, "runtime"),
        ("dev_tools_result 8badf00d", "winapi error #2343432205", "runtime"),
    ]

    def test_fatal_rows(self):
        for i, (scenario, line, kind) in enumerate(self.CASES):
            with self.subTest(scenario=scenario):
                prog = Run("failure_%d" % i, scenario + "\n")
                box = read_error_box(prog, "e2e-fatal-box-%d.png" % i)
                self.assertEqual(prog.status, 1)
                messages = prog.log_messages()
                self.assertEqual(len(messages), 1, messages)
                if isinstance(line, tuple):
                    self.assertIn(messages[0], line)
                else:
                    self.assertEqual(messages[0], line)
                code = re.search(r"([0-9a-f]{8})$", scenario)
                check_fatal_box(self, box, kind,
                                code.group(1) if code else "80004003")
                self.assertEqual(prog.calls("Navigate"), [])
                # Tried once: none of these is transient.
                self.assertEqual(len(prog.calls(
                    "CreateCoreWebView2EnvironmentWithOptions")), 1)

    def test_entry_refused_shows_error_box(self):
        prog = Run("entry_refused", "entry_result 80070002\n")
        box = read_error_box(prog, "e2e-error-box-refused.png")
        self.assertEqual(prog.status, 0)
        self.assertEqual(prog.log_messages(), ["Result: 80070002"])
        check_error_box(self, box)
        self.assertEqual(prog.calls("CreateCoreWebView2Controller"), [])


def read_error_box(prog, screenshot_name, command=None):
    """Runs the program and, beside it, the reader of its message box."""
    prog.start(command)
    reader = subprocess.Popen(
        ["wine", os.path.join(ARGS.tools, "message_box_reader.exe"), "20000"],
        env=ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL)
    line = reader.stdout.readline().decode("ascii")
    with open(os.path.join(prog.dir, "message_box.json"), "w") as f:
        f.write(line)
    if json.loads(line or '{"found":false}').get("found"):
        screenshot(screenshot_name)
    reader.stdin.write(b"ok\n")
    reader.stdin.close()
    reader.wait(timeout=30)
    reader.stdout.close()
    prog.status = prog.wait()
    return json.loads(line or '{"found":false}')


def check_error_box(test, box):
    test.assertTrue(box["found"])
    test.assertEqual(box["caption"], "Kolvera")
    lines = box["text"].split("\n")
    test.assertEqual(len(lines), 3, box["text"])
    test.assertEqual(box["text"][:len(STARTUP_ERROR_TEXT)], STARTUP_ERROR_TEXT)
    test.assertRegex(lines[2], r"^https://[a-z0-9.-]+/fwlink/p/\?LinkId=2124703$")
    test.assertNotIn("\r", box["text"])
    test.assertEqual(box["icon"]["closest"], "error")
    test.assertLess(box["icon"]["difference"], 0.02)
    test.assertFalse(box["owner"])


class MissingRuntime(unittest.TestCase):
    def test_no_loader_no_runtime_shows_error_box(self):
        prog = Run("missing_runtime", with_loader=False)
        box = read_error_box(prog, "e2e-error-box.png")
        self.assertEqual(prog.status, 0)
        # With no loader the built-in start finds no runtime and refuses at
        # once, like the loader does.
        self.assertEqual(prog.log_messages(), ["Result: 80070002"])
        check_error_box(self, box)

    def test_loader_without_entry_shows_error_box(self):
        prog = Run("loader_without_entry", with_loader=os.path.join(
            ARGS.tools, "loader_without_entry.dll"))
        box = read_error_box(prog, "e2e-error-box-no-entry.png")
        self.assertEqual(prog.status, 0)
        self.assertEqual(prog.log_messages(), [
            "Error calling Webview2Loader: WebView2Loader.dll has no "
            "CreateCoreWebView2EnvironmentWithOptions"])
        check_error_box(self, box)

    def test_unloadable_loader_is_named_then_builtin_start(self):
        # A loader file that is there but does not load: one line naming it
        # and the Windows error, then the built-in start, which finds no
        # runtime here.
        def write_junk(path):
            with open(path, "wb") as f:
                f.write(b"MZ but not a library\n" * 40)
        cases = [("not_a_dll", write_junk), ("32_bit_dll", write_pe32_dll)]
        for name, make in cases:
            with self.subTest(loader=name):
                prog = Run("unloadable_loader_" + name, with_loader=False)
                make(os.path.join(prog.dir, "WebView2Loader.dll"))
                box = read_error_box(prog, "e2e-error-box-%s.png" % name)
                self.assertEqual(prog.status, 0)
                messages = prog.log_messages()
                self.assertEqual(len(messages), 2, messages)
                self.assertEqual(messages[1], "Result: 80070002")
                m = re.match(r"^WebView2 loader unusable: (.+): error (\d+): (.+)$",
                             messages[0])
                self.assertTrue(m, messages[0])
                self.assertEqual(m.group(1).lower(), (windows_path(prog.dir) +
                                 "\\WebView2Loader.dll").lower())
                self.assertNotEqual(m.group(2), "0")
                self.assertFalse(m.group(3).startswith("winapi error #"),
                                 messages[0])
                check_error_box(self, box)


class NoStandardError(unittest.TestCase):
    """Started the way the desktop starts it: no standard handles."""

    def test_no_standard_handles_error_box_and_status_0(self):
        # The system's C runtime answers a call on a descriptor that is not
        # open by its invalid-parameter handler, which on Windows may end
        # the process before the error box; Wine's only returns -1. Wine's
        # relay trace of the runtime's descriptor calls shows such a call.
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug",
                        "/v", "RelayInclude", "/d",
                        "msvcrt._setmode;msvcrt._write;msvcrt._fileno", "/f"],
                       env=ENV, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        prog = Run("no_standard_handles", with_loader=False)
        prog.env["WINEDEBUG"] = "+relay"
        box = read_error_box(prog, "e2e-error-box-no-handles.png", [
            "wine", os.path.join(ARGS.tools, "launcher.exe"),
            "--no-standard-handles", "--", windows_path(prog.exe)])
        self.assertEqual(prog.status, 0)
        check_error_box(self, box)
        trace = prog.stderr.decode("ascii", "replace")
        self.assertIn("RelayInclude", trace)  # the trace was on
        refused = re.findall(r"Ret  msvcrt\.\w+\(\) retval=ffffffff", trace)
        self.assertEqual(refused, [])

    def test_standard_error_on_a_file_gets_every_line_exactly(self):
        prog = Run("stderr_file", with_loader=False)
        write_pe32_dll(os.path.join(prog.dir, "WebView2Loader.dll"))
        log = os.path.join(prog.dir, "log.txt")
        box = read_error_box(prog, "e2e-error-box-stderr-file.png", [
            "wine", os.path.join(ARGS.tools, "launcher.exe"), "--stderr-file",
            windows_path(log), "--", windows_path(prog.exe)])
        self.assertEqual(prog.status, 0)
        check_error_box(self, box)
        with open(log, "rb") as f:
            prog.stderr = f.read()
        messages = prog.log_messages()  # LF only, every line whole
        self.assertEqual(len(messages), 2, messages)
        self.assertTrue(messages[0].startswith("WebView2 loader unusable: "))
        self.assertEqual(messages[1], "Result: 80070002")


class Closing(unittest.TestCase):
    def test_alt_f4_closes_with_status_0(self):
        prog = Run("alt_f4", "mark ready\nwait 10000\n")
        prog.start()
        prog.wait_for(lambda e: e["ev"] == "action" and e["name"] == "mark")
        press_alt_f4_on_kolvera()
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(prog.log_messages(), [])

    def test_close_while_embed_waits(self):
        prog = Run("close_while_waiting",
                   "controller_never\nactions_after controller\nwait 100\nclose\n")
        self.assertEqual(prog.run(), 0)
        self.assertEqual(prog.calls("get_CoreWebView2"), [])
        self.assertEqual(prog.calls("AddScriptToExecuteOnDocumentCreated"), [])
        self.assertEqual(prog.calls("put_Bounds"), [])

    def test_alt_f4_while_embed_waits(self):
        prog = Run("alt_f4_while_waiting",
                   "controller_never\nactions_after controller\nmark waiting\n")
        prog.start()
        prog.wait_for(lambda e: e["ev"] == "action" and e["name"] == "mark")
        press_alt_f4_on_kolvera()
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(prog.calls("get_Settings"), [])
        # No error box either: the program ended without one.
        self.assertFalse(any(e["ev"] == "call" and e["m"] == "Navigate"
                             for e in prog.record()))


class ProfileFolder(unittest.TestCase):
    def test_other_executable_name_gets_its_own_folder(self):
        prog = Run("other_name", "close\n", exe_name="Other.exe")
        self.assertEqual(prog.run(), 0)
        entry = prog.calls("CreateCoreWebView2EnvironmentWithOptions")[0]
        self.assertEqual(entry["a"]["userDataFolder"], APPDATA + "\\Other.exe")

    def test_long_executable_path_keeps_the_file_name(self):
        # Past 259 characters the system would cut the path, and the last
        # element would no longer be the file name. No other token can start
        # a program at such a path, so it runs elevated, on the built-in
        # start: the double as the runtime in a folder beside it, pinned by
        # the machine's policy (a relative folder continues the program's).
        prog = Run("long_path", "close\n", with_loader=False, limited=False)
        deep = os.path.join(prog.dir, "d" * 120, "e" * 120)
        library = os.path.join(deep, "runtime", "EBWebView", "x64")
        os.makedirs(library)
        shutil.move(os.path.join(prog.dir, "Kolvera.exe"), deep)
        shutil.copy(ARGS.double,
                    os.path.join(library, "EmbeddedBrowserWebView.dll"))
        prog.exe = os.path.join(deep, "Kolvera.exe")
        self.assertGreater(len(windows_path(prog.exe)), 259)
        policy = r"HKLM\Software\Policies\Microsoft\Edge\WebView2"
        subprocess.run(["wine", "reg", "add",
                        policy + r"\BrowserExecutableFolder", "/v",
                        "Kolvera.exe", "/d", "runtime", "/f"], env=ENV,
                       check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(prog.run(), 0)
        finally:
            subprocess.run(["wine", "reg", "delete", policy, "/f"], env=ENV,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        entry = prog.calls("CreateWebViewEnvironmentWithOptionsInternal")[0]
        self.assertEqual(entry["a"]["userDataFolder"], APPDATA + "\\Kolvera.exe")

    def test_appdata_from_environment(self):
        cases = [
            ("AppData", r"C:\Profiles\one", r"C:\Profiles\one\Kolvera.exe"),
            ("APPDATA", "C:/Profiles//two/", r"C:\Profiles\two\Kolvera.exe"),
            ("appdata", r"C:\Profiles\three\..\four\.", r"C:\Profiles\four\Kolvera.exe"),
        ]
        launcher = os.path.join(ARGS.tools, "launcher.exe")
        for i, (name, value, expected) in enumerate(cases):
            with self.subTest(name=name, value=value):
                prog = Run("appdata_%d" % i, "close\n")
                prog.start(["wine", launcher, "%s=%s" % (name, value), "--",
                            windows_path(prog.exe)])
                self.assertEqual(prog.wait(), 0)
                entry = prog.calls("CreateCoreWebView2EnvironmentWithOptions")[0]
                self.assertEqual(entry["a"]["userDataFolder"], expected)


class SmallScreen(unittest.TestCase):
    def test_window_larger_than_screen_gets_negative_position(self):
        prog = Run("small_screen", "close\n")
        prog.start(["wine", "explorer", "/desktop=kolvera-small,1000x700",
                    prog.exe])
        # The virtual desktop's explorer takes about ten seconds to start and
        # close around the program, and more on a busy machine.
        prog.wait(timeout=90)
        s = prog.calls("CreateCoreWebView2Controller")[0]["s"]
        # floor((1000 - 1100) / 2) and floor((700 - 760) / 2), not clamped.
        # The size is the system's to limit (at most the screen plus frame).
        self.assertEqual(s["window"][:2], [-50, -30])
        self.assertEqual(prog.calls("Navigate")[0]["s"]["window"][:2],
                         [-50, -30])


# The log line of one process failure, as the program writes it.
KIND_NAMES = ["browser process exited", "render process exited",
              "render process unresponsive", "frame render process exited",
              "utility process exited", "sandbox helper process exited",
              "GPU process exited", "PPAPI plugin process exited",
              "PPAPI broker process exited", "unknown process exited"]
TOO_OFTEN = "more than 3 times within 300 s, "


def failure_line(kind, action):
    name = KIND_NAMES[kind] if 0 <= kind < len(KIND_NAMES) else "unknown kind"
    return "Browser process failure: kind %d (%s), %s" % (kind, name, action)


RESTART_LINE = failure_line(0, "starting the browser control again")
EXIT_NOT_REPORTED_LINE = ("Browser process exit not reported in time; "
                          "starting anyway")
# Every call of a start, launch or restart, in this order.
START_SEQUENCE = [
    "CreateCoreWebView2EnvironmentWithOptions",
    "add_NewBrowserVersionAvailable", "add_BrowserProcessExited",
    "CreateCoreWebView2Controller", "get_CoreWebView2",
    "add_WebMessageReceived", "add_PermissionRequested", "add_ProcessFailed",
    "add_NavigationStarting", "add_NavigationCompleted", "MoveFocus", "AddScriptToExecuteOnDocumentCreated", "put_Bounds",
    "get_Settings", "put_AreDefaultContextMenusEnabled",
    "put_AreDevToolsEnabled"]


def check_no_call_on_closed_objects(test, prog):
    """Only Close and remove_* may reach an object whose browser exited."""
    stray = [(e["obj"], e["m"]) for e in prog.calls() if e.get("closed")
             and e["m"] != "Close" and not e["m"].startswith("remove_")]
    test.assertEqual(stray, [])


def unloaded_refs(prog):
    return next(e for e in prog.record() if e["ev"] == "unloaded")["refs"]


class ProcessFailures(unittest.TestCase):
    """A process of the browser control fails: what the program does."""

    def test_each_kind_gets_its_action(self):
        # Kind 1 reloads until the renderer died more than 3 times within 5
        # minutes; the others are only logged. Kind 0 is tested below.
        kinds = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 1, 1, 1]
        prog = Run("process_failed_kinds", "".join(
            "process_failed %d\n" % k for k in kinds) + "close\n")
        self.assertEqual(prog.run(), 0)
        expected = []
        render_exits = 0
        for kind in kinds:
            if kind == 1:
                render_exits += 1
                expected.append(failure_line(1, "reloading the page")
                                if render_exits <= 3 else
                                failure_line(1, TOO_OFTEN + "leaving the error page"))
            else:
                expected.append(failure_line(kind, "no action needed"))
        self.assertEqual(prog.log_messages(), expected)
        # Each Reload right after the failure that asked for it.
        entries = prog.record()
        reloads = [i for i, e in enumerate(entries)
                   if e["ev"] == "call" and e["m"] == "Reload"]
        raised = [i for i, e in enumerate(entries) if e["ev"] == "raise"]
        self.assertEqual(len(raised), len(kinds))
        self.assertEqual(reloads, [raised[i] + 2 for i in range(len(kinds))
                                   if kinds[i] == 1][:3])
        # Nothing else changed: no second start, no close.
        self.assertEqual(len(prog.calls("CreateCoreWebView2EnvironmentWithOptions")), 1)
        self.assertEqual(prog.calls("Close"), [])

    # (name, scenario lines before the actions, exit order, log lines)
    BROWSER_EXITS = [
        ("exit_reported_after", "", "after 400",
         [RESTART_LINE]),
        ("exit_reported_before", "", "before",
         [RESTART_LINE]),
        ("exit_never_reported", "", "none",
         [RESTART_LINE, EXIT_NOT_REPORTED_LINE]),
        # The second failure report comes once the new view is ready.
        ("no_environment5", "no_environment5\n", "none 800",
         [RESTART_LINE]),
        # The exit is reported and the view reports nothing: the same
        # recovery, from the exit report.
        ("exit_reported_alone", "", "alone", [RESTART_LINE]),
        # The old environment reports its exit after the restart that did
        # not wait for it: that report must not start the control again.
        ("exit_reported_after_the_wait", "", "after 3500",
         [RESTART_LINE, EXIT_NOT_REPORTED_LINE]),
    ]

    def test_browser_exit_starts_again_in_the_same_window(self):
        message = '{"id":5,"method":"ping"}'
        for name, setup, order, lines in self.BROWSER_EXITS:
            with self.subTest(case=name):
                prog = Run("browser_" + name, setup + "\n".join([
                    "browser_exit " + order,
                    "await_navigate 2",
                    "message " + hex_units(message),
                    "process_failed 1",
                    # Past the late failure report.
                    "wait 900",
                    "close"]) + "\n")
                self.assertEqual(prog.run(timeout=60), 0)
                # The new view's failures reach the program too.
                self.assertEqual(prog.log_messages(), lines + [
                    failure_line(1, "reloading the page")])
                entries = prog.record()
                exit_at = next(i for i, e in enumerate(entries)
                               if e["ev"] == "browser_exit")
                before = methods(entries[:exit_at])
                # The calls on the browser's objects (not on event arguments).
                after = [e for e in entries[exit_at:] if e["ev"] == "call"
                         and not e["obj"].endswith("_args")]
                launch = START_SEQUENCE + ["put_Bounds", "Navigate"]
                restart = START_SEQUENCE + ["Navigate"]
                if "no_environment5" in setup:
                    launch.remove("add_BrowserProcessExited")
                    restart.remove("add_BrowserProcessExited")
                self.assertTrue(subsequence(launch, before), before)
                # The dead controller is closed, then the whole start runs
                # again on the new browser's objects, each step once.
                self.assertEqual(after[0]["obj"], "controller")
                self.assertEqual(after[0]["m"], "Close")
                new_calls = [e["m"] for e in after
                             if e["obj"].endswith("#2") or e["obj"] == "loader"]
                self.assertEqual(new_calls[:len(restart)], restart)
                for once in restart:
                    self.assertEqual(new_calls.count(once), 1, once)
                self.assertEqual(len(prog.calls("Close")), 1)
                # One start more, whatever the number of failure reports.
                loader = prog.calls("CreateCoreWebView2EnvironmentWithOptions")
                self.assertEqual(len(loader), 2)
                self.assertEqual(loader[1]["a"], loader[0]["a"])
                self.assertEqual(len([e for e in entries if e["ev"] == "raise"
                                      and e["event"] == "process_failed"
                                      and e["kind"] == 0]),
                                 0 if order == "alone" else 2)
                # A reported exit that is waited for comes before the new
                # environment.
                if order.startswith("after") and \
                        EXIT_NOT_REPORTED_LINE not in lines:
                    exited = next(i for i, e in enumerate(entries)
                                  if e["ev"] == "raise"
                                  and e["event"] == "browser_exited")
                    self.assertLess(exited, entries.index(loader[1]))
                controller = [e for e in after
                              if e["m"] == "CreateCoreWebView2Controller"][0]
                self.assertTrue(controller["a"]["parentIsWindowUnderTest"])
                self.assertEqual(controller["s"]["caption"], "Kolvera")
                # Same settings, bridge script and address; the view covers
                # the client area and has the focus.
                settings = [e["a"]["value"] for e in after
                            if e["m"].startswith("put_Are")]
                self.assertEqual(settings, [0, 0])
                scripts = [e["a"]["script"] for e in after
                           if e["m"] == "AddScriptToExecuteOnDocumentCreated"]
                self.assertEqual(scripts, [BRIDGE_SCRIPT])
                navigate = [e for e in after if e["m"] == "Navigate"]
                self.assertEqual([n["a"]["uri"] for n in navigate], [APP_URL])
                self.assertEqual(navigate[0]["s"]["view"],
                                 navigate[0]["s"]["client"])
                self.assertEqual(navigate[0]["s"]["focus"], "view")
                # The page of the new view is answered and echoed exactly.
                echoes = [e for e in after if e["m"] == "PostWebMessageAsString"]
                self.assertEqual([(e["obj"], e["a"]["text"]) for e in echoes],
                                 [("view#2", message)])
                replies = [e for e in after if e["m"] == "ExecuteScript"]
                self.assertEqual([(e["obj"], e["a"]["script"]) for e in replies],
                                 [("view#2", "window._rpc[5].resolve(null); "
                                   "window._rpc[5] = undefined")])
                self.assertEqual([e["obj"] for e in prog.calls("Reload")],
                                 ["view#2"])
                check_no_call_on_closed_objects(self, prog)
                # The dead objects are let go: only the double's own
                # reference is left.
                refs = unloaded_refs(prog)
                for dead in ["environment", "controller", "view"]:
                    self.assertEqual(refs[dead], 1, dead)

    def test_reply_for_the_dead_view_does_not_reach_the_new_one(self):
        # The page's message arrives, then the browser dies and the whole
        # restart runs before the program's queue runs the reply it made.
        prog = Run("stale_reply", "no_environment5\ninline_restarts\n"
                   "browser_exit before 40 %s\nawait_navigate 2\nwait 300\n"
                   "close\n" % hex_units('{"id":6}'))
        self.assertEqual(prog.run(), 0)
        self.assertEqual(prog.log_messages(), [RESTART_LINE])
        echoes = prog.calls("PostWebMessageAsString")
        self.assertEqual([(e["obj"], e["a"]["text"]) for e in echoes],
                         [("view", '{"id":6}')])
        self.assertEqual(len(prog.calls("Navigate")), 2)
        self.assertEqual(prog.calls("ExecuteScript"), [])
        check_no_call_on_closed_objects(self, prog)

    def test_resize_while_the_new_controller_is_pending(self):
        prog = Run("browser_exit_resize", "\n".join([
            "browser_exit after 600", "wait 100", "resize 900 600",
            "move 60 40", "await_navigate 2", "close"]) + "\n")
        self.assertEqual(prog.run(timeout=60), 0)
        navigate = prog.calls("Navigate")[-1]["s"]
        self.assertEqual(navigate["window"][2] - navigate["window"][0], 900)
        self.assertEqual(navigate["window"][:2], [60, 40])
        self.assertEqual(navigate["view"], navigate["client"])
        check_no_call_on_closed_objects(self, prog)

    def test_limits_and_failed_restarts_end_as_a_failed_start(self):
        # (name, scenario, exit status, log lines, error box shown)
        cases = [
            ("dies_after_every_navigate", "browser_dies_after_navigate after\n",
             0, [RESTART_LINE] * 3 + [failure_line(0, TOO_OFTEN + "giving up")],
             "keeps_stopping"),
            ("restart_refused", "entry_result 0 80070002\nbrowser_exit after\n",
             0, [RESTART_LINE, "Result: 80070002"], "startup"),
            ("restart_environment_fails",
             "environment_result 0 80070005\nbrowser_exit after\n",
             1, [RESTART_LINE, "Creating environment failed with 80070005"],
             "fatal"),
        ]
        for name, scenario, status, lines, box_kind in cases:
            with self.subTest(case=name):
                prog = Run("limit_" + name, scenario)
                box = read_error_box(prog, "e2e-error-box-%s.png" % name)
                if box_kind == "startup":
                    check_error_box(self, box)
                elif box_kind == "keeps_stopping":
                    check_box_frame(self, box)
                    self.assertEqual(box["text"], KEEPS_STOPPING_TEXT +
                                     "\nЖурнал: " + default_log_file())
                else:
                    check_fatal_box(self, box, "profile", "80070005")
                self.assertEqual(prog.status, status)
                self.assertEqual(prog.log_messages(), lines)
                check_no_call_on_closed_objects(self, prog)

    def test_close_during_restart_exits_cleanly(self):
        # While waiting for the exit report, and while the new environment
        # or controller is on its way. With posted completions, as the
        # runtime delivers them, the completion due reaches the program
        # after its window is gone.
        cases = [("waiting_for_exit", "browser_exit none\nwait 300\nclose\n"),
                 ("controller_pending",
                  "no_environment5\nbrowser_exit none\nwait 10\nclose\n"),
                 ("environment_posted",
                  "posted_completions 600\nno_environment5\n"
                  "browser_exit none\nwait 10\nclose\n"),
                 # The exit report, due during the wait for it.
                 ("exit_report_posted",
                  "posted_completions 600\nbrowser_exit after 300\n"
                  "wait 10\nclose\n"),
                 ("controller_posted",
                  "posted_completions 600\nno_environment5\n"
                  "browser_exit none\nwait 10\n"
                  "await_call CreateCoreWebView2Controller 2\nclose\n")]
        for name, scenario in cases:
            with self.subTest(case=name):
                prog = Run("close_during_" + name, scenario)
                self.assertEqual(prog.run(), 0)
                self.assertEqual(prog.log_messages(), [RESTART_LINE])
                check_no_call_on_closed_objects(self, prog)
                # Nothing of a new view is made for a window that is gone,
                # and no box is shown.
                entries = prog.record()
                closed_at = next(i for i, e in enumerate(entries)
                                 if e["ev"] == "action" and e["name"] == "close")
                late = [(e["obj"], e["m"]) for e in entries[closed_at:]
                        if e["ev"] == "call"]
                self.assertEqual(late, [])
                self.assertLessEqual(
                    len(prog.calls("CreateCoreWebView2EnvironmentWithOptions")),
                    2)

    def test_browser_exit_inside_the_view_setup(self):
        # The browser dies inside the first put_Bounds, while the view is
        # being set up: the dropped view is not used afterwards, and the
        # restart brings the program up. The completions come through
        # posted messages: from a timer's callback the system would swallow
        # the fault of a dropped view's use.
        prog = Run("exit_inside_setup", "posted_completions 40\n"
                   "no_environment5\nexit_inside_bounds none\nclose\n")
        self.assertEqual(prog.run(), 0)
        self.assertEqual(prog.log_messages(), [RESTART_LINE])
        self.assertEqual(
            len(prog.calls("CreateCoreWebView2EnvironmentWithOptions")), 2)
        self.assertEqual([e["obj"] for e in prog.calls("Navigate")],
                         ["view#2"])
        self.assertEqual([e["obj"] for e in prog.calls("get_Settings")],
                         ["view#2"])
        check_no_call_on_closed_objects(self, prog)

    def test_exception_while_recovering_ends_with_status_1(self):
        # The restart's start throws (memory running out, say) after the
        # old objects are dropped: from the failure report, from the exit
        # report and from the timer of the wait for it.
        thrown = "Browser recovery failed with exception: std::bad_alloc"
        cases = [
            ("from_failure_report", "no_environment5\nbrowser_exit none\n",
             [RESTART_LINE, thrown]),
            ("from_exit_report", "browser_exit after 300\n",
             [RESTART_LINE, thrown]),
            ("from_wait_timer", "browser_exit none\n",
             [RESTART_LINE, EXIT_NOT_REPORTED_LINE, thrown]),
        ]
        for name, scenario, lines in cases:
            with self.subTest(case=name):
                prog = Run("recovery_throws_" + name,
                           "entry_throws 2\n" + scenario + "wait 5000\nclose\n")
                self.assertEqual(prog.run(), 1)
                self.assertEqual(prog.log_messages(), lines)


WEB_ERROR_NAMES = [
    "unknown", "certificate common name is incorrect", "certificate expired",
    "client certificate contains errors", "certificate revoked",
    "certificate is invalid", "server unreachable", "timeout",
    "invalid server response", "connection aborted", "connection reset",
    "disconnected", "cannot connect", "host name not resolved",
    "operation canceled", "redirect failed", "unexpected error",
    "authentication required", "proxy authentication required"]
RETRIED_STATUSES = {6, 7, 9, 10, 11, 12, 13}
APP_PAGE = APP_URL + "/chats/42?token=secret"


def load_failed_line(status, delay=None):
    name = (WEB_ERROR_NAMES[status] if 0 <= status < len(WEB_ERROR_NAMES)
            else "unknown status")
    tail = ("trying again in %d s" % delay if delay is not None
            else "not trying again")
    return "Loading %s failed: status %d (%s); %s" % (APP_URL, status, name,
                                                       tail)


def trying_line(attempt):
    return "Trying %s again (attempt %d)" % (APP_URL, attempt)


class NavigationRetry(unittest.TestCase):
    """The app cannot be reached: the program loads it again by itself."""

    def navigates(self, prog):
        return prog.calls("Navigate")

    def completions(self, prog):
        return [e for e in prog.record() if e["ev"] == "navigation_completed"]

    def test_statuses_and_origins(self):
        # Each case is a navigation the page starts, failing as given; the
        # next one starts 300 ms later, which also ends any schedule, so no
        # retry's load is expected here, only the decision's log line.
        cases = [(APP_PAGE, str(s), s) for s in range(19)] + [
            (APP_PAGE, "19", 19),                     # a status not listed
            (APP_PAGE, "http", 0),                    # the server answered
            ("https://other.example/", "12", None),   # other origins: silent
            ("http://app.kolvera.com/", "12", None),
            ("https://app.kolvera.com:8443/", "12", None),
        ]
        scenario = ["navigation_results ok " +
                    " ".join(result for _, result, _ in cases) + " ok"]
        for uri, _, _ in cases:
            scenario += ["page_navigate " + uri, "wait 300"]
        # The last failure's schedule ends with this navigation too.
        scenario += ["page_navigate " + APP_URL, "wait 300", "close"]
        prog = Run("retry_statuses", "\n".join(scenario) + "\n")
        self.assertEqual(prog.run(timeout=60), 0)
        expected = [load_failed_line(s, 2 if s in RETRIED_STATUSES else None)
                    for _, _, s in cases if s is not None]
        self.assertEqual(prog.log_messages(), expected)
        # Only the program's own first load: no retry went out.
        self.assertEqual([c["a"]["uri"] for c in self.navigates(prog)],
                         [APP_URL])
        # Every navigation's result was heard.
        self.assertTrue(all(e["handler"] for e in self.completions(prog)))

    def test_failed_address_loaded_again_after_2_then_5_seconds(self):
        # The page goes to a deep address, which fails twice; the third load
        # succeeds and the page's messages work again.
        message = '{"id":7,"method":"ping"}'
        prog = Run("retry_schedule", "\n".join([
            "navigation_results ok 12 13 ok",
            "page_navigate " + APP_PAGE,
            "await_navigate 3",
            "wait 300",
            "message " + hex_units(message),
            "wait 300",
            "close"]) + "\n")
        self.assertEqual(prog.run(timeout=60), 0)
        self.assertEqual(prog.log_messages(), [
            load_failed_line(12, 2), trying_line(2),
            load_failed_line(13, 5), trying_line(3)])
        navigates = self.navigates(prog)
        self.assertEqual([c["a"]["uri"] for c in navigates],
                         [APP_URL, APP_PAGE, APP_PAGE])
        failures = [e for e in self.completions(prog) if not e["isSuccess"]]
        self.assertEqual([f["status"] for f in failures], [12, 13])
        for failure, retry, delay in zip(failures, navigates[1:], [2, 5]):
            waited = (retry["t"] - failure["t"]) / 1000
            self.assertLess(abs(waited - delay), 1.5, (delay, waited))
        # The page's message after the successful load: echoed and answered.
        entries = prog.record()
        last_load = max(i for i, e in enumerate(entries)
                        if e["ev"] == "navigation_completed")
        after = methods(entries[last_load:])
        self.assertIn("PostWebMessageAsString", after)
        self.assertIn("ExecuteScript", after)

    def test_resume_brings_the_attempt_forward(self):
        # After two failures the next attempt is 5 s away; the resume message
        # makes it at once. A resume with nothing pending does nothing.
        prog = Run("retry_resume", "\n".join([
            "navigation_results 12 12 ok",
            "await_navigate 2",
            "wait 500",
            "resume",
            "await_navigate 3",
            "wait 500",
            "resume",
            "wait 800",
            "close"]) + "\n")
        self.assertEqual(prog.run(timeout=60), 0)
        self.assertEqual(prog.log_messages(), [
            load_failed_line(12, 2), trying_line(2),
            load_failed_line(12, 5), trying_line(3)])
        entries = prog.record()
        navigates = self.navigates(prog)
        self.assertEqual(len(navigates), 3)
        second_failure = [e for e in entries
                          if e["ev"] == "navigation_completed"][1]
        self.assertLess((navigates[2]["t"] - second_failure["t"]) / 1000, 3.5)
        resume = [i for i, e in enumerate(entries)
                  if e["ev"] == "action" and e["name"] == "resume"][0]
        third = entries.index(navigates[2])
        self.assertLess(resume, third)

    def test_a_navigation_of_the_page_ends_the_schedule(self):
        # F5 while a retry is pending: no retry of the first failure; the new
        # navigation's own failure starts a schedule of its own at 2 s.
        prog = Run("retry_page_navigation", "\n".join([
            "navigation_results 12 12 ok",
            "wait 500",
            "page_navigate " + APP_URL,
            "await_navigate 2",
            "wait 2500",
            "close"]) + "\n")
        self.assertEqual(prog.run(timeout=60), 0)
        self.assertEqual(prog.log_messages(), [
            load_failed_line(12, 2), load_failed_line(12, 2), trying_line(2)])
        self.assertEqual(len(self.navigates(prog)), 2)

    def test_failure_then_late_success_gives_no_second_load(self):
        prog = Run("retry_late_success", "\n".join([
            "navigation_results 9,ok",
            "wait 3500",
            "close"]) + "\n")
        self.assertEqual(prog.run(timeout=60), 0)
        self.assertEqual(prog.log_messages(), [load_failed_line(9, 2)])
        self.assertEqual([e["isSuccess"] for e in self.completions(prog)],
                         [False, True])
        self.assertEqual(len(self.navigates(prog)), 1)

    def test_abort_of_a_replaced_navigation_is_not_retried(self):
        # The first load never ends; the page's navigation replaces it, and
        # the first reports its abort (status 9), which is not a failure of
        # the page being shown.
        prog = Run("retry_replaced", "\n".join([
            "navigation_results hang ok",
            "wait 200",
            "page_navigate " + APP_URL,
            "wait 2800",
            "close"]) + "\n")
        self.assertEqual(prog.run(timeout=60), 0)
        self.assertEqual([(e["id"], e["status"]) for e in self.completions(prog)],
                         [(1, 9), (2, 0)])
        self.assertEqual(prog.log_messages(), [])
        self.assertEqual(len(self.navigates(prog)), 1)

    def test_without_connectivity_events_the_schedule_serves(self):
        # Without the Network List Manager (its library disabled) the
        # subscription fails: one line, at the first scheduled attempt only,
        # and the attempts come all the same.
        prog = Run("retry_no_connectivity_events", "\n".join([
            "navigation_results 12 12 ok",
            "await_navigate 3",
            "wait 300",
            "close"]) + "\n")
        prog.env["WINEDLLOVERRIDES"] += ";netprofm=d"
        self.assertEqual(prog.run(timeout=60), 0)
        messages = prog.log_messages()
        self.assertEqual(len(messages), 5, messages)
        self.assertEqual(messages[0], load_failed_line(12, 2))
        self.assertRegex(messages[1], r"^Network connectivity events not "
                         r"available \([0-9a-f]{8}\); trying again on the "
                         r"schedule alone$")
        self.assertEqual(messages[2:], [trying_line(2), load_failed_line(12, 5),
                                        trying_line(3)])

    def test_the_view_after_a_browser_recovery_follows_the_same_rule(self):
        # The browser dies while a retry is pending: the schedule goes with
        # the old view; the new view's load fails and is retried from 2 s,
        # on the new view.
        prog = Run("retry_after_recovery", "\n".join([
            "navigation_results 12 12 ok",
            "wait 300",
            "browser_exit before",
            "await_navigate 3",
            "wait 500",
            "close"]) + "\n")
        self.assertEqual(prog.run(timeout=60), 0)
        self.assertEqual(prog.log_messages(), [
            load_failed_line(12, 2), RESTART_LINE, load_failed_line(12, 2),
            trying_line(2)])
        self.assertEqual([c["obj"] for c in self.navigates(prog)],
                         ["view", "view#2", "view#2"])
        check_no_call_on_closed_objects(self, prog)


def attempt_times(prog):
    return [e["ms"] for e in prog.record() if e["ev"] == "attempt"]


def retry_line(stage, code, seconds=None):
    line = "Creating %s failed with %s" % (stage, code)
    return line + ("; trying again in %d s" % seconds if seconds else "")


class StartRetry(unittest.TestCase):
    """A start whose creation fails with a transient code is tried again."""

    ECHOED = '{"id":7}'

    # (name, scenario, log lines, starts in all)
    RECOVERING = [
        ("environment_server", "environment_result 80080005 0",
         [retry_line("environment", "80080005", 1)], 2),
        ("environment_timeout_then_disconnected",
         "environment_result 800705b4 80010108 0",
         [retry_line("environment", "800705b4", 1),
          retry_line("environment", "80010108", 3)], 3),
        ("environment_e_fail", "environment_result 80004005 0",
         [retry_line("environment", "80004005", 1)], 2),
        ("controller_version_removed", "controller_result 80070002 0",
         [retry_line("controller", "80070002", 1)], 2),
        ("controller_server_then_timeout", "controller_result 80080005 800705b4 0",
         [retry_line("controller", "80080005", 1),
          retry_line("controller", "800705b4", 3)], 3),
    ]

    def test_transient_failures_are_tried_again_and_the_app_works(self):
        for name, setup, lines, starts in self.RECOVERING:
            with self.subTest(case=name):
                prog = Run("retry_" + name, setup + "\nmessage %s\nwait 200\nclose\n"
                           % hex_units(self.ECHOED))
                self.assertEqual(prog.run(timeout=60), 0)
                self.assertEqual(prog.log_messages(), lines)
                loader = prog.calls("CreateCoreWebView2EnvironmentWithOptions")
                self.assertEqual(len(loader), starts)
                for call in loader[1:]:
                    self.assertEqual(call["a"], loader[0]["a"])
                # About 1 s, then about 3 s between the starts.
                times = attempt_times(prog)
                self.assertEqual(len(times), starts)
                for gap, least in zip(
                        [b - a for a, b in zip(times, times[1:])], [900, 2900]):
                    self.assertGreaterEqual(gap, least)
                # The app works: it navigates once, and the page's message
                # is echoed and answered.
                self.assertEqual([c["a"]["uri"] for c in prog.calls("Navigate")],
                                 [APP_URL])
                self.assertEqual([c["a"]["text"] for c in
                                  prog.calls("PostWebMessageAsString")],
                                 [self.ECHOED])
                self.assertEqual([c["a"]["script"] for c in
                                  prog.calls("ExecuteScript")],
                                 ["window._rpc[7].resolve(null); "
                                  "window._rpc[7] = undefined"])
                check_no_call_on_closed_objects(self, prog)

    # (name, scenario, log lines, starts, box kind, code)
    FATAL = [
        ("e_fail_every_time", "environment_result 80004005",
         [retry_line("environment", "80004005", 1),
          retry_line("environment", "80004005", 3),
          retry_line("environment", "80004005")], 3, "runtime", "80004005"),
        ("controller_refused_every_time", "controller_call_result 80010108",
         [retry_line("controller", "80010108", 1),
          retry_line("controller", "80010108", 3),
          retry_line("controller", "80010108")], 3, "runtime", "80010108"),
        ("transient_then_access_denied", "controller_result 80080005 80070005",
         [retry_line("controller", "80080005", 1),
          retry_line("controller", "80070005")], 2, "profile", "80070005"),
        ("file_not_found_at_environment", "environment_result 80070002",
         [retry_line("environment", "80070002")], 1, "runtime", "80070002"),
        ("other_options", "environment_result 8007139f",
         [retry_line("environment", "8007139f")], 1, "in_use", "8007139f"),
        ("disk_full", "controller_result 80070070",
         [retry_line("controller", "80070070")], 1, "disk", "80070070"),
        ("policy", "environment_result 800704ec",
         [retry_line("environment", "800704ec")], 1, "policy", "800704ec"),
        ("no_rights_for_the_runtime", "controller_result 8000ffff",
         [retry_line("controller", "8000ffff")], 1, "profile", "8000ffff"),
        ("file_in_the_way", "environment_result 80070050",
         [retry_line("environment", "80070050")], 1, "profile", "80070050"),
        ("uninstalled", "controller_result 8007064e",
         [retry_line("controller", "8007064e")], 1, "runtime", "8007064e"),
    ]

    def test_other_codes_and_the_last_attempt_end_with_a_box(self):
        for name, setup, lines, starts, kind, code in self.FATAL:
            with self.subTest(case=name):
                prog = Run("retry_fatal_" + name, setup + "\n")
                box = read_error_box(prog, "e2e-fatal-box-%s.png" % name)
                self.assertEqual(prog.status, 1)
                self.assertEqual(prog.log_messages(), lines)
                self.assertEqual(len(prog.calls(
                    "CreateCoreWebView2EnvironmentWithOptions")), starts)
                check_fatal_box(self, box, kind, code)
                self.assertEqual(prog.calls("Navigate"), [])

    def test_window_live_during_the_wait_and_a_close_ends_cleanly(self):
        # Actions start once the first controller is asked for; its failure
        # comes 40 ms later, the next start a second after that.
        live = Run("retry_window_live", "\n".join([
            "controller_result 80080005 0", "actions_after controller",
            "wait 200", "resize 900 600", "move 60 40", "await_navigate 1",
            "close"]) + "\n")
        self.assertEqual(live.run(timeout=60), 0)
        entries = live.record()
        resized = next(e for e in entries
                       if e["ev"] == "action" and e["name"] == "move")
        self.assertEqual(resized["s"]["window"][:2], [60, 40])
        self.assertEqual(resized["s"]["window"][2] - resized["s"]["window"][0],
                         900)
        second = [i for i, e in enumerate(entries) if e["ev"] == "attempt"][1]
        self.assertLess(entries.index(resized), second)
        navigate = live.calls("Navigate")[0]["s"]
        self.assertEqual(navigate["view"], navigate["client"])

        closed = Run("retry_close_during_wait", "controller_result 80080005 0\n"
                     "actions_after controller\nwait 300\nclose\n")
        self.assertEqual(closed.run(), 0)
        self.assertEqual(closed.log_messages(),
                         [retry_line("controller", "80080005", 1)])
        self.assertEqual(len(closed.calls(
            "CreateCoreWebView2EnvironmentWithOptions")), 1)
        self.assertEqual(closed.calls("Navigate"), [])

    def test_start_after_a_browser_exit_is_tried_again_too(self):
        prog = Run("retry_after_browser_exit",
                   "environment_result 0 80080005 0\nbrowser_exit after\n"
                   "await_navigate 2\nclose\n")
        self.assertEqual(prog.run(timeout=60), 0)
        self.assertEqual(prog.log_messages(), [
            RESTART_LINE, retry_line("environment", "80080005", 1)])
        self.assertEqual(len(prog.calls(
            "CreateCoreWebView2EnvironmentWithOptions")), 3)
        self.assertEqual(len(prog.calls("Navigate")), 2)
        check_no_call_on_closed_objects(self, prog)


# The moments the double may choose for what the runtime delivers later
# (its scenario key "timing"): a timer after the delay, a posted message
# after the delay, inside the call that asked for it, or, for a controller's
# creation, never (until the parent window is destroyed, which completes a
# pending creation with E_ABORT inside DestroyWindow, under every timing).
# "slow" rows give the completions 600 ms, so that the user's close comes
# while one is pending; "restarts" rows apply the timing to the browsers
# after the first only.
CREATION_WORDS = ("CreateCoreWebView2EnvironmentWithOptions",
                  "CreateWebViewEnvironmentWithOptionsInternal",
                  "CreateCoreWebView2Controller")
FATAL_BOX_FIRST_LINE = "Не удалось запустить Kolvera."


def timing_line(timing, slow=False, restarts=False):
    words = ["timing", timing]
    if timing in ("timer", "posted"):
        words.append("600" if slow else "40")
    if restarts:
        words.append("restarts")
    return " ".join(words) + "\n"


def check_run_invariants(test, prog, status, end, lines):
    """What every run must show, whatever its scenario and timing.

    `end`: "close" (the user closed the window), "fatal" (a fatal failure
    with its box), "startup" (a refused start with the start-up box) or
    "gave_up" (the browser kept dying: its box);
    `lines`: the log lines the scenario itself causes, in order."""
    entries = prog.record()
    boxes = [e for e in entries if e["ev"] == "box"]
    shown = [e["text"] for e in entries if e["ev"] == "box_shown"]
    test.assertEqual([e for e in entries
                      if e["ev"] in ("error", "scenario_error")], [])
    # A fatal failure ends with its box and status 1; nothing else with 1.
    test.assertEqual(status, 1 if end == "fatal" else 0)
    test.assertEqual(prog.log_messages(), lines)
    if end == "fatal":
        test.assertEqual(len(shown), 1, shown)
        test.assertEqual(shown[0].split("\n")[0], FATAL_BOX_FIRST_LINE)
    elif end in ("startup", "gave_up"):
        test.assertEqual(len(shown), 1, shown)
        test.assertTrue(shown[0].startswith(
            STARTUP_ERROR_TEXT if end == "startup" else KEEPS_STOPPING_TEXT),
            shown)
    else:
        # A close by the user: no box, and the program ends promptly.
        test.assertEqual(boxes, [])
        close = [e for e in entries
                 if e["ev"] == "action" and e["name"] == "close"]
        test.assertEqual(len(close), 1)
        unloaded = [e for e in entries if e["ev"] == "unloaded"]
        test.assertEqual(len(unloaded), 1)
        test.assertLess(unloaded[0]["ms"] - close[0]["ms"], 2000)
    # No call reaches an object after the program closed or let go of it.
    stray = [(e["obj"], e["m"]) for e in entries if e["ev"] == "call" and
             (e.get("released") or e.get("closed") and e["m"] != "Close"
              and not e["m"].startswith("remove_"))]
    test.assertEqual(stray, [])
    # Nothing starts once the window is going: no creation, no box.
    destroyed = [i for i, e in enumerate(entries)
                 if e["ev"] == "window_destroy"]
    if destroyed:
        late = [e.get("m", e["ev"]) for e in entries[destroyed[0]:]
                if e["ev"] == "box" or e["ev"] == "call" and
                e["m"] in CREATION_WORDS]
        test.assertEqual(late, [])
    test.assertTrue(all(not e["windowGone"] for e in boxes), boxes)


class TimingSweep(unittest.TestCase):
    """Every behaviour that meets an asynchronous completion, under each
    timing that can reach it, with the same invariants for every run."""

    # (name, scenario, end, log lines, timings, slow, restarts only)
    ROWS = [
        ("start", "await_navigate 1\nwait 100\nclose\n", "close", [],
         ["timer", "posted", "inline"], False, False),
        ("close_during_environment", "actions_after entry\nwait 10\nclose\n",
         "close", [], ["timer", "posted"], True, False),
        ("close_during_controller",
         "actions_after controller\nwait 10\nclose\n", "close", [],
         ["timer", "posted", "never"], True, False),
        ("restart", "browser_exit after 300\nawait_navigate 2\nwait 100\n"
         "close\n", "close", [RESTART_LINE], ["timer", "posted", "inline"],
         False, False),
        ("close_waiting_for_exit", "browser_exit none\nwait 300\nclose\n",
         "close", [RESTART_LINE], ["timer", "posted"], False, False),
        ("close_during_restart", "no_environment5\nbrowser_exit none\n"
         "await_call CreateCoreWebView2Controller 2\nclose\n", "close",
         [RESTART_LINE], ["timer", "posted", "never"], True, True),
        ("restart_fatal", "environment_result 0 80070005\nbrowser_exit after\n",
         "fatal", [RESTART_LINE, "Creating environment failed with 80070005"],
         ["timer", "posted", "inline"], False, False),
        ("start_retry", "controller_result 80080005 0\nawait_navigate 1\n"
         "wait 100\nclose\n", "close", [retry_line("controller", "80080005", 1)],
         ["timer", "posted", "inline"], False, False),
        ("close_during_retry", "controller_result 80080005 0\n"
         "actions_after controller\n"
         "await_call CreateCoreWebView2Controller 2\nclose\n", "close",
         [retry_line("controller", "80080005", 1)], ["timer", "posted"], True,
         False),
        ("close_during_retry_wait", "controller_result 80080005 0\n"
         "actions_after controller\nwait 300\nclose\n", "close",
         [retry_line("controller", "80080005", 1)], ["timer", "posted"], False, False),
        ("fatal", "environment_result 80070005\n", "fatal",
         ["Creating environment failed with 80070005"],
         ["timer", "posted", "inline"], False, False),
        ("gives_up", "browser_dies_after_navigate after\n", "gave_up",
         [RESTART_LINE] * 3 + [failure_line(0, TOO_OFTEN + "giving up")],
         ["timer", "posted", "inline"], False, False),
        # The dead view's late failure report comes while the box shows.
        ("restart_refused", "entry_result 0 80070002\nno_environment5\n"
         "browser_exit none\n", "startup", [RESTART_LINE, "Result: 80070002"],
         ["timer", "posted", "inline"], False, False),
        ("refused", "entry_result 80070002\n", "startup", ["Result: 80070002"],
         ["timer"], False, False),
        ("load_retry", "navigation_results 12 ok\nawait_navigate 2\nwait 300\n"
         "close\n", "close", [load_failed_line(12, 2), trying_line(2)],
         ["timer", "posted"], False, False),
        ("close_during_load_retry_wait", "navigation_results 12 ok\n"
         "wait 500\nclose\n", "close", [load_failed_line(12, 2)],
         ["timer", "posted"], False, False),
    ]

    def test_every_row_under_each_timing(self):
        runs = []
        for name, scenario, end, lines, timings, slow, restarts in self.ROWS:
            for timing in timings:
                prog = Run("sweep_%s_%s" % (name, timing),
                           "dismiss_boxes\n" +
                           timing_line(timing, slow, restarts) + scenario)
                runs.append((name, timing, end, lines, prog))

        def run(item):
            try:
                return item[4].run(timeout=30), None
            except AssertionError as error:
                return None, error

        # The runs wait on timers most of the time: several at once.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(run, runs))
        for (name, timing, end, lines, prog), (status, hung) in zip(runs,
                                                                   results):
            with self.subTest(row=name, timing=timing):
                self.assertIsNone(hung)
                check_run_invariants(self, prog, status, end, lines)


UPDATE_LINE = ("A newer WebView2 Runtime is installed; it is used from the next "
               "start or the next recovery of the browser process")


class RuntimeUpdate(unittest.TestCase):
    def test_a_newer_runtime_is_logged_and_nothing_else(self):
        prog = Run("runtime_update", "new_browser_version\nclose\n")
        self.assertEqual(prog.run(), 0)
        self.assertEqual(prog.log_messages(), [UPDATE_LINE])
        raised = [e for e in prog.record() if e["ev"] == "raised"
                  and e["event"] == "new_browser_version"]
        self.assertEqual([e["returned"] for e in raised], ["00000000"])
        self.assertEqual(prog.calls("Reload"), [])
        self.assertEqual(len(prog.calls("Navigate")), 1)
        self.assertEqual(len(prog.calls(
            "CreateCoreWebView2EnvironmentWithOptions")), 1)


FILE_LINE = re.compile(rb"^\[(\d+)\] (.*\n)$")


class LogFile(unittest.TestCase):
    """Every log line also goes to %LOCALAPPDATA%\\<exe>\\logs\\<base>.log."""

    def start(self, prog, local, limited=True):
        """Starts the program with LOCALAPPDATA set to `local`, with the
        limited token (not elevated) unless `limited` is false."""
        prog.limited = limited
        return prog.start(["wine", os.path.join(ARGS.tools, "launcher.exe"),
                           "LOCALAPPDATA=" + windows_path(local), "--",
                           windows_path(prog.exe)])

    def local(self, name):
        folder = os.path.join(ARGS.artifacts, "e2e-runs", "local_" + name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    @staticmethod
    def logs(local):
        return os.path.join(local, "Kolvera.exe", "logs")

    @staticmethod
    def file_lines(path):
        """(process id, line as standard error has it) for each line."""
        with open(path, "rb") as f:
            data = f.read()
        lines = data.splitlines(keepends=True)
        out = []
        for line in lines:
            m = FILE_LINE.match(line)
            assert m, "not a log file line: %r" % line
            out.append((int(m.group(1)), m.group(2)))
        return out

    def test_each_line_as_standard_error_has_it_with_the_process_id(self):
        local = self.local("written")
        prog = Run("log_file_written", "process_failed 2\nnew_browser_version\n"
                   "close\n")
        self.start(prog, local)
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(len(prog.log_messages()), 2)
        lines = self.file_lines(os.path.join(self.logs(local), "Kolvera.log"))
        self.assertEqual(b"".join(line for _, line in lines), prog.stderr)
        self.assertEqual(len({pid for pid, _ in lines}), 1)
        self.assertFalse(os.path.exists(os.path.join(self.logs(local),
                                                     "Kolvera.old.log")))

    def test_elevated_writes_no_file(self):
        # Elevated, the program takes no loader file and finds no runtime
        # here: it logs its two lines and shows the start-up box.
        local = self.local("elevated")
        prog = Run("log_file_elevated", "close\n", limited=False)
        box = read_error_box(
            prog, "e2e-error-box-log-file-elevated.png",
            ["wine", os.path.join(ARGS.tools, "launcher.exe"),
             "LOCALAPPDATA=" + windows_path(local), "--",
             windows_path(prog.exe)])
        check_error_box(self, box)
        self.assertEqual(prog.status, 0)
        self.assertEqual(prog.log_messages()[-1], "Result: 80070002")
        self.assertEqual(len(prog.log_messages()), 2)
        self.assertEqual(os.listdir(local), [])

    def test_a_file_that_cannot_be_made_changes_nothing_else(self):
        local = self.local("blocked")
        with open(os.path.join(local, "Kolvera.exe"), "w") as f:
            f.write("a file where the folder should be\n")
        prog = Run("log_file_blocked", "process_failed 2\nclose\n")
        self.start(prog, local)
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(prog.log_messages(),
                         [failure_line(2, "no action needed")])

    def test_a_full_file_is_kept_as_the_old_one_and_a_new_one_begun(self):
        local = self.local("rotated")
        os.makedirs(self.logs(local))
        full = b"[1] 2025/01/31 09:05:07 " + b"x" * 100 + b"\n"
        full = full * ((1024 * 1024 - 60) // len(full))
        full += b"y" * (1024 * 1024 - 60 - len(full))
        with open(os.path.join(self.logs(local), "Kolvera.log"), "wb") as f:
            f.write(full)
        with open(os.path.join(self.logs(local), "Kolvera.old.log"), "wb") as f:
            f.write(b"older still\n")
        prog = Run("log_file_rotated", "process_failed 2\nclose\n")
        self.start(prog, local)
        self.assertEqual(prog.wait(), 0)
        with open(os.path.join(self.logs(local), "Kolvera.old.log"), "rb") as f:
            self.assertEqual(f.read(), full)
        lines = self.file_lines(os.path.join(self.logs(local), "Kolvera.log"))
        self.assertEqual(b"".join(line for _, line in lines), prog.stderr)

    def test_two_instances_at_once_lose_no_line_and_mix_none(self):
        local = self.local("two")
        count = 150
        progs = []
        for i in range(2):
            messages = " ".join(hex_units("not json %d.%d" % (i, n))
                                for n in range(count))
            progs.append(Run("log_file_instance_%d" % i,
                             "message %s\nwait 300\nclose\n" % messages))
        for prog in progs:
            self.start(prog, local)
        for prog in progs:
            self.assertEqual(prog.wait(timeout=60), 0)
        lines = self.file_lines(os.path.join(self.logs(local), "Kolvera.log"))
        pids = sorted({pid for pid, _ in lines})
        self.assertEqual(len(pids), 2)
        # Each process's lines, in its order, are exactly its standard error.
        by_process = sorted(b"".join(line for pid, line in lines if pid == p)
                            for p in pids)
        self.assertEqual(by_process, sorted(prog.stderr for prog in progs))
        for prog in progs:
            self.assertEqual(len(prog.log_messages()), count)

    def test_the_fatal_box_names_the_log_file(self):
        local = self.local("fatal")
        prog = Run("log_file_fatal", "environment_result 8007139f\n")
        command = ["wine", os.path.join(ARGS.tools, "launcher.exe"),
                   "LOCALAPPDATA=" + windows_path(local), "--",
                   windows_path(prog.exe)]
        box = read_error_box(prog, "e2e-fatal-box-log-file.png", command)
        self.assertEqual(prog.status, 1)
        check_fatal_box(self, box, "in_use", "8007139f",
                        windows_path(local) + "\\Kolvera.exe\\logs\\Kolvera.log")
        lines = self.file_lines(os.path.join(self.logs(local), "Kolvera.log"))
        self.assertEqual(b"".join(line for _, line in lines), prog.stderr)


def main():
    global ARGS, ENV, APPDATA, LOCALAPPDATA
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--double", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--display")
    ARGS, rest = parser.parse_known_args()
    for name in ["exe", "double", "tools", "artifacts"]:
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    os.makedirs(ARGS.artifacts, exist_ok=True)

    xvfb = None
    display = ARGS.display
    if not display:
        xvfb, display = start_virtual_display()
    prefix = tempfile.mkdtemp(prefix="kolvera-e2e-wine-")
    ENV = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix,
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    try:
        subprocess.run(["wineboot", "-i"], env=ENV, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        for value, data in [("Managed", "N"), ("Decorated", "Y")]:
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver",
                            "/v", value, "/d", data, "/f"], env=ENV, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        APPDATA, LOCALAPPDATA = (
            subprocess.run(["wine", "cmd", "/c", "echo", "%" + name + "%"],
                           env=ENV, capture_output=True, text=True,
                           check=True).stdout.strip()
            for name in ["APPDATA", "LOCALAPPDATA"])
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False,
                                verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        subprocess.run(["wineserver", "-k"], env=ENV)
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(prefix, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
