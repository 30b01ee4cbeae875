#!/usr/bin/env python3
"""Starts that fail for good: their log lines, boxes and exit statuses;
no runtime or no usable loader; started without standard handles or with
standard error on a file."""
import os
import re
import subprocess
import sys
import unittest

import harness
from harness import (ARGS, ENV, windows_path, Run, read_error_box,
                     check_fatal_box, check_error_box)
from pe32_dll import write_pe32_dll


# The system's own text for E_ACCESSDENIED: Windows and Wine word it
# differently; the program must write whichever the system gives.
ACCESS_DENIED_TEXTS = ("Access is denied.", "Access denied.")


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


if __name__ == "__main__":
    sys.exit(harness.main())
