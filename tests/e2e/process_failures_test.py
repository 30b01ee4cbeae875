#!/usr/bin/env python3
"""A process of the browser control fails or the browser exits: the log
lines, the reload, the restart in the same window, and the limits."""
import sys
import unittest

import harness
from harness import (APP_URL, BRIDGE_SCRIPT, hex_units, Run, methods,
                     subsequence, unloaded_refs, read_error_box,
                     check_box_frame, default_log_file, check_fatal_box,
                     check_error_box, KEEPS_STOPPING_TEXT, TOO_OFTEN,
                     failure_line, RESTART_LINE, EXIT_NOT_REPORTED_LINE,
                     check_invariants)


# Every call of a start, launch or restart, in this order.
START_SEQUENCE = [
    "CreateCoreWebView2EnvironmentWithOptions",
    "add_NewBrowserVersionAvailable", "add_BrowserProcessExited",
    "CreateCoreWebView2Controller", "get_CoreWebView2",
    "add_WebMessageReceived", "add_PermissionRequested", "add_ProcessFailed",
    "add_NavigationStarting", "add_NavigationCompleted", "MoveFocus", "AddScriptToExecuteOnDocumentCreated", "put_Bounds",
    "get_Settings", "put_AreDefaultContextMenusEnabled",
    "put_AreDevToolsEnabled"]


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
                check_invariants(self, prog)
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
        check_invariants(self, prog)

    def test_resize_while_the_new_controller_is_pending(self):
        prog = Run("browser_exit_resize", "\n".join([
            "browser_exit after 600", "wait 100", "resize 900 600",
            "move 60 40", "await_navigate 2", "close"]) + "\n")
        self.assertEqual(prog.run(timeout=60), 0)
        navigate = prog.calls("Navigate")[-1]["s"]
        self.assertEqual(navigate["window"][2] - navigate["window"][0], 900)
        self.assertEqual(navigate["window"][:2], [60, 40])
        self.assertEqual(navigate["view"], navigate["client"])
        check_invariants(self, prog)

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
                check_invariants(self, prog)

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
                check_invariants(self, prog)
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

    def test_exit_while_the_new_controller_never_completes(self):
        # The restarted browser exits while its controller is on its way,
        # and that creation never completes: the wait for it is bounded and
        # ends as a restart that fails, unless the user closed the window.
        restart = ("controller_never 2\nbrowser_exit before\n"
                   "await_call CreateCoreWebView2Controller 2\n"
                   "browser_exit alone\n")
        prog = Run("exit_creation_never", restart)
        box = read_error_box(prog, "e2e-fatal-box-creation-never.png")
        self.assertEqual(prog.status, 1)
        self.assertEqual(prog.log_messages(), [
            RESTART_LINE, "Creating controller failed with 800705b4: not "
            "completed after the browser process exited"])
        check_fatal_box(self, box, "runtime", "800705b4")
        check_invariants(self, prog)

        prog = Run("exit_creation_never_close", restart + "wait 100\nclose\n")
        self.assertEqual(prog.run(), 0)
        self.assertEqual(prog.log_messages(), [RESTART_LINE])
        check_invariants(self, prog)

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
        check_invariants(self, prog)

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


if __name__ == "__main__":
    sys.exit(harness.main())
