#!/usr/bin/env python3
"""Starts whose creation fails are tried again, unless no attempt can mend
the code."""
import sys
import unittest

import harness
from harness import (APP_URL, hex_units, Run, read_error_box, check_fatal_box,
                     check_error_box, RESTART_LINE, check_invariants,
                     retry_line)


def attempt_times(prog):
    return [e["ms"] for e in prog.record() if e["ev"] == "attempt"]


def every_attempt(stage, code):
    """The lines of a start whose three attempts all fail with `code`."""
    return [retry_line(stage, code, 1), retry_line(stage, code, 3),
            retry_line(stage, code)]


class StartRetry(unittest.TestCase):
    """A start whose creation fails is tried again, unless its code is one
    that no attempt can mend."""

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
        # E_UNEXPECTED, also what a browser that crashed at start gives.
        ("controller_unexpected", "controller_result 8000ffff 0",
         [retry_line("controller", "8000ffff", 1)], 2),
        # A controller that hands over no view is closed and tried again.
        ("view_refused", "view_result 80004005 0",
         [retry_line("controller", "80004005", 1)], 2),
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
                check_invariants(self, prog)

    # (name, scenario, log lines, starts, box kind, code)
    FATAL = [
        ("e_fail_every_time", "environment_result 80004005",
         every_attempt("environment", "80004005"), 3, "runtime", "80004005"),
        ("controller_refused_every_time", "controller_call_result 80010108",
         every_attempt("controller", "80010108"), 3, "runtime", "80010108"),
        ("unknown_code_every_time", "environment_result 8badf00d",
         every_attempt("environment", "8badf00d"), 3, "runtime", "8badf00d"),
        # A completion that reports success but hands over no object.
        ("no_environment_every_time", "environment_null",
         every_attempt("environment", "80004003"), 3, "runtime", "80004003"),
        ("no_controller_every_time", "controller_null",
         every_attempt("controller", "80004003"), 3, "runtime", "80004003"),
        # After its attempts, E_UNEXPECTED keeps the box of its documented
        # meaning: the runtime has no rights on the profile folder.
        ("no_rights_for_the_runtime", "controller_result 8000ffff",
         every_attempt("controller", "8000ffff"), 3, "profile", "8000ffff"),
        ("no_view_every_time", "view_result 8000ffff",
         every_attempt("controller", "8000ffff"), 3, "profile", "8000ffff"),
        ("uninstalled", "controller_result 8007064e",
         every_attempt("controller", "8007064e"), 3, "runtime", "8007064e"),
        ("transient_then_access_denied", "controller_result 80080005 80070005",
         [retry_line("controller", "80080005", 1),
          retry_line("controller", "80070005")], 2, "profile", "80070005"),
        # What no attempt can mend ends at once.
        ("other_options", "environment_result 8007139f",
         [retry_line("environment", "8007139f")], 1, "in_use", "8007139f"),
        ("disk_full", "controller_result 80070070",
         [retry_line("controller", "80070070")], 1, "disk", "80070070"),
        ("policy", "environment_result 800704ec",
         [retry_line("environment", "800704ec")], 1, "policy", "800704ec"),
        ("file_in_the_way", "environment_result 80070050",
         [retry_line("environment", "80070050")], 1, "profile", "80070050"),
        ("path_not_there", "environment_result 80070003",
         [retry_line("environment", "80070003")], 1, "profile", "80070003"),
        ("name_no_folder_can_have", "controller_result 8007007b",
         [retry_line("controller", "8007007b")], 1, "profile", "8007007b"),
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
                check_invariants(self, prog)

    def test_no_runtime_from_the_environment_gets_the_start_up_box(self):
        # As when the entry refuses at once: nothing to try again, and the
        # box says where to get the runtime.
        prog = Run("retry_no_runtime", "environment_result 80070002\n")
        box = read_error_box(prog, "e2e-error-box-no-runtime-completed.png")
        self.assertEqual(prog.status, 0)
        self.assertEqual(prog.log_messages(),
                         [retry_line("environment", "80070002")])
        self.assertEqual(len(prog.calls(
            "CreateCoreWebView2EnvironmentWithOptions")), 1)
        check_error_box(self, box)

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
        check_invariants(self, prog)


if __name__ == "__main__":
    sys.exit(harness.main())
