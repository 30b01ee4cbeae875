"""The harness of the end-to-end suite: Kolvera.exe under Wine in a virtual
X display, with the WebView2 test double in place of the loader and runtime.

Each behaviour file (`*_test.py` beside this one that uses this module)
holds the tests of one behaviour and ends with

    if __name__ == "__main__":
        sys.exit(harness.main())

so that it runs alone:
  closing_test.py --exe Kolvera.exe --double WebView2Loader.dll --tools DIR
                  --artifacts DIR [--display :N --wine-prefix DIR]
                  [unittest options]
Without --display and --wine-prefix it makes a virtual display and a fresh
Wine prefix of its own and removes them at the end; run_e2e.py, which runs
every behaviour file, prepares them and passes them in.

Each test copies the executable into a folder of its own (Run), puts the
test double beside it as WebView2Loader.dll (or leaves it out), writes a
scenario for the double, runs the program and checks its standard error,
exit status and the double's record of every call.

A check that must hold in every run goes into INVARIANTS; tests call
check_invariants(self, prog) on a finished run.
"""
import argparse
import contextlib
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

APP_URL = "https://app.kolvera.com"
BRIDGE_SCRIPT = "window.external={invoke:s=>window.chrome.webview.postMessage(s)}"
STARTUP_ERROR_TEXT = ("Не удалось запустить Kolvera.\n"
                      "Установите Microsoft Edge WebView2 Runtime:\n")
LOG_LINE = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")

# Filled in place by main() (the same objects, so that `from harness import
# ARGS, ENV` sees them): the paths given on the command line, and the
# environment of every Wine process of the run.
ARGS = argparse.Namespace()
ENV = {}
_FOLDERS = {}  # the prefix's AppData and LocalAppData as Windows sees them


def appdata():
    return _FOLDERS["APPDATA"]


def local_appdata():
    return _FOLDERS["LOCALAPPDATA"]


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


def unloaded_refs(prog):
    return next(e for e in prog.record() if e["ev"] == "unloaded")["refs"]


# The display: screenshots and the user's keys.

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


# The boxes the program shows.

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


def check_box_frame(test, box):
    test.assertTrue(box["found"])
    test.assertEqual(box["caption"], "Kolvera")
    test.assertNotIn("\r", box["text"])
    test.assertEqual(box["icon"]["closest"], "error")
    test.assertFalse(box["owner"])


def default_log_file():
    """Where a program started under the limited token, as Run starts it,
    writes its log lines when nothing else is said."""
    return local_appdata() + "\\Kolvera.exe\\logs\\Kolvera.log"


def check_fatal_box(test, box, kind, code, log_file=None):
    """The box of a fatal failure: its kind's sentence, the code, the log
    file (by default the one of a run under the limited token)."""
    log_file = log_file or default_log_file()
    check_box_frame(test, box)
    sentence = FATAL_SENTENCES[kind]
    if kind == "profile":
        sentence += appdata() + "\\Kolvera.exe"
    expected = ["Не удалось запустить Kolvera.", sentence, "Код ошибки: " + code]
    expected.append("Журнал: " + log_file)
    test.assertEqual(box["text"].split("\n"), expected)


def check_error_box(test, box):
    check_box_frame(test, box)
    lines = box["text"].split("\n")
    test.assertEqual(len(lines), 3, box["text"])
    test.assertEqual(box["text"][:len(STARTUP_ERROR_TEXT)], STARTUP_ERROR_TEXT)
    test.assertRegex(lines[2], r"^https://[a-z0-9.-]+/fwlink/p/\?LinkId=2124703$")
    test.assertLess(box["icon"]["difference"], 0.02)


# Log lines of the start retry and the load retry, which several behaviours
# see.

def retry_line(stage, code, seconds=None):
    line = "Creating %s failed with %s" % (stage, code)
    return line + ("; trying again in %d s" % seconds if seconds else "")


WEB_ERROR_NAMES = [
    "unknown", "certificate common name is incorrect", "certificate expired",
    "client certificate contains errors", "certificate revoked",
    "certificate is invalid", "server unreachable", "timeout",
    "invalid server response", "connection aborted", "connection reset",
    "disconnected", "cannot connect", "host name not resolved",
    "operation canceled", "redirect failed", "unexpected error",
    "authentication required", "proxy authentication required"]
CERTIFICATE_STATUSES = {1, 2, 3, 4, 5}


def load_failed_line(status, delay=None):
    name = (WEB_ERROR_NAMES[status] if 0 <= status < len(WEB_ERROR_NAMES)
            else "unknown status")
    tail = ("trying again in %d s" % delay if delay is not None
            else "trying again when the network comes back"
            if status in CERTIFICATE_STATUSES else "not trying again")
    return "Loading %s failed: status %d (%s); %s" % (APP_URL, status, name,
                                                       tail)


def trying_line(attempt):
    return "Trying %s again (attempt %d)" % (APP_URL, attempt)


# Log lines of the browser's recovery, which several behaviours see.

KIND_NAMES = ["browser process exited", "render process exited",
              "render process unresponsive", "frame render process exited",
              "utility process exited", "sandbox helper process exited",
              "GPU process exited", "PPAPI plugin process exited",
              "PPAPI broker process exited", "unknown process exited"]
TOO_OFTEN = "more than 3 times within 300 s, "


def failure_line(kind, action):
    """The log line of one process failure, as the program writes it."""
    name = KIND_NAMES[kind] if 0 <= kind < len(KIND_NAMES) else "unknown kind"
    return "Browser process failure: kind %d (%s), %s" % (kind, name, action)


RESTART_LINE = failure_line(0, "starting the browser control again")
EXIT_NOT_REPORTED_LINE = ("Browser process exit not reported in time; "
                          "starting anyway")


# Invariants: what must hold whatever the scenario.

def check_no_call_on_closed_objects(test, prog):
    """Only Close and remove_* may reach an object whose browser exited."""
    stray = [(e["obj"], e["m"]) for e in prog.calls() if e.get("closed")
             and e["m"] != "Close" and not e["m"].startswith("remove_")]
    test.assertEqual(stray, [])


def check_no_call_on_released_objects(test, prog):
    """No call reaches an object after the program let go of it."""
    stray = [(e["obj"], e["m"]) for e in prog.calls() if e.get("released")]
    test.assertEqual(stray, [])


CREATION_METHODS = ("CreateCoreWebView2EnvironmentWithOptions",
                    "CreateWebViewEnvironmentWithOptionsInternal",
                    "CreateCoreWebView2Controller")


def check_nothing_starts_once_the_window_goes(test, prog):
    """No creation starts and no box is made once the window is being
    destroyed."""
    entries = prog.record()
    destroyed = [i for i, e in enumerate(entries)
                 if e["ev"] == "window_destroy"]
    late = [e.get("m", e["ev"]) for e in entries[destroyed[0]:]
            if e["ev"] == "box" or e["ev"] == "call" and
            e["m"] in CREATION_METHODS] if destroyed else []
    test.assertEqual(late, [])
    test.assertEqual([e for e in entries if e["ev"] == "box"
                      and e["windowGone"]], [])


def check_double_found_no_fault(test, prog):
    """The double met no call it could not take and read the whole
    scenario."""
    test.assertEqual([e for e in prog.record()
                      if e["ev"] in ("error", "scenario_error")], [])


INVARIANTS = [check_no_call_on_closed_objects,
              check_no_call_on_released_objects,
              check_nothing_starts_once_the_window_goes,
              check_double_found_no_fault]


def check_invariants(test, prog):
    """Every shared invariant, on a finished run."""
    for check in INVARIANTS:
        check(test, prog)


FATAL_BOX_FIRST_LINE = "Не удалось запустить Kolvera."


def check_run(test, prog, status, end, lines):
    """Every shared invariant, and how the run must end, on a finished run
    whose boxes the double answered (scenario "dismiss_boxes").

    `end`: "close" (the user closed the window), "fatal" (a fatal failure),
    "startup" (a refused start) or "gave_up" (the browser kept dying);
    `lines`: the log lines the scenario itself causes, in order."""
    check_invariants(test, prog)
    entries = prog.record()
    shown = [e["text"] for e in entries if e["ev"] == "box_shown"]
    # A fatal failure, and giving up on a browser that keeps dying, end
    # with their box and status 1; nothing else with 1.
    test.assertEqual(status, 1 if end in ("fatal", "gave_up") else 0)
    # No line says something failed beyond what the scenario causes.
    test.assertEqual(prog.log_messages(), lines)
    if end == "close":
        # No box, and the program ends promptly after the close.
        test.assertEqual([e for e in entries if e["ev"] == "box"], [])
        close = [e["ms"] for e in entries
                 if e["ev"] == "action" and e["name"] == "close"]
        unloaded = [e["ms"] for e in entries if e["ev"] == "unloaded"]
        test.assertEqual((len(close), len(unloaded)), (1, 1))
        test.assertLess(unloaded[0] - close[0], 2000)
    else:
        first = {"fatal": FATAL_BOX_FIRST_LINE, "startup": STARTUP_ERROR_TEXT,
                 "gave_up": KEEPS_STOPPING_TEXT}[end]
        test.assertEqual(len(shown), 1, shown)
        test.assertTrue(shown[0].startswith(first), shown)


# The Wine prefix and the display.

def parse_arguments(parser, argv):
    """Adds the paths every run needs to `parser`, parses `argv` and keeps
    them in ARGS (absolute). Returns the parsed arguments and the rest."""
    parser.add_argument("--exe", required=True)
    parser.add_argument("--double", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--artifacts", required=True)
    parsed, rest = parser.parse_known_args(argv)
    for name in ["exe", "double", "tools", "artifacts"]:
        setattr(ARGS, name, os.path.abspath(getattr(parsed, name)))
    os.makedirs(ARGS.artifacts, exist_ok=True)
    return parsed, rest


def wine_environment(display, prefix):
    return dict(os.environ, DISPLAY=display, WINEPREFIX=prefix,
                WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


@contextlib.contextmanager
def wine_prefix(display=None):
    """A fresh Wine prefix set up for the suite, on `display` or on a
    virtual display of its own; yields (display, prefix). Ends its Wine
    processes and removes both at the end."""
    xvfb = None
    if not display:
        xvfb, display = start_virtual_display()
    prefix = tempfile.mkdtemp(prefix="kolvera-e2e-wine-")
    env = wine_environment(display, prefix)
    try:
        subprocess.run(["wineboot", "-i"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        for value, data in [("Managed", "N"), ("Decorated", "Y")]:
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver",
                            "/v", value, "/d", data, "/f"], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        yield display, prefix
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(prefix, ignore_errors=True)


def use_wine_prefix(display, prefix):
    """Makes every run of this process use the prefix on the display."""
    ENV.clear()
    ENV.update(wine_environment(display, prefix))
    for name in ["APPDATA", "LOCALAPPDATA"]:
        _FOLDERS[name] = subprocess.run(
            ["wine", "cmd", "/c", "echo", "%" + name + "%"], env=ENV,
            capture_output=True, text=True, check=True).stdout.strip()


def main(argv=None):
    """Runs the tests of the calling behaviour file (its __main__ module);
    argv: the options of the module docstring, then unittest's."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--display",
                        help="an X display to use instead of a new one")
    parser.add_argument("--wine-prefix",
                        help="a prepared Wine prefix (with --display) to use "
                             "and keep, instead of a fresh one")
    parsed, rest = parse_arguments(parser,
                                   sys.argv[1:] if argv is None else argv)
    with contextlib.ExitStack() as stack:
        if parsed.wine_prefix:
            if not parsed.display:
                parser.error("--wine-prefix needs --display")
            display, prefix = parsed.display, parsed.wine_prefix
        else:
            display, prefix = stack.enter_context(wine_prefix(parsed.display))
        use_wine_prefix(display, prefix)
        program = unittest.main(module="__main__", argv=[sys.argv[0]] + rest,
                                exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
