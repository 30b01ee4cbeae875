#!/usr/bin/env python3
"""Loads of the app that fail for want of a network are tried again by the
program itself."""
import sys
import unittest

import harness
from harness import (APP_URL, hex_units, Run, methods, RESTART_LINE,
                     check_invariants, load_failed_line, trying_line,
                     CERTIFICATE_STATUSES)


RETRIED_STATUSES = {6, 7, 9, 10, 11, 12, 13}
APP_PAGE = APP_URL + "/chats/42?token=secret"


CERTIFICATE_TRYING_LINE = ("Trying %s again after its certificate error"
                           % APP_URL)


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

    def test_a_certificate_error_is_loaded_once_more_on_each_resume(self):
        # A captive portal answers with its own certificate: the clock never
        # loads the app again, each resume loads it once, and the new load's
        # certificate is checked again (a second error waits for the next
        # resume). Once the app is there, a resume does nothing.
        prog = Run("retry_certificate_resume", "\n".join([
            "navigation_results 2 4 ok",
            "wait 2500",
            "resume",
            "await_navigate 2",
            "wait 2500",
            "resume",
            "await_navigate 3",
            "wait 300",
            "resume",
            "wait 800",
            "close"]) + "\n")
        self.assertEqual(prog.run(timeout=60), 0)
        self.assertEqual(prog.log_messages(), [
            load_failed_line(2), CERTIFICATE_TRYING_LINE,
            load_failed_line(4), CERTIFICATE_TRYING_LINE])
        entries = prog.record()
        navigates = self.navigates(prog)
        self.assertEqual([c["a"]["uri"] for c in navigates], [APP_URL] * 3)
        self.assertEqual([(e["isSuccess"], e["status"])
                          for e in self.completions(prog)],
                         [(False, 2), (False, 4), (True, 0)])
        # Each load after the first follows a resume, one each.
        resumes = [i for i, e in enumerate(entries)
                   if e["ev"] == "action" and e["name"] == "resume"]
        loads = [entries.index(c) for c in navigates[1:]]
        self.assertLess(resumes[0], loads[0])
        self.assertLess(loads[0], resumes[1])
        self.assertLess(resumes[1], loads[1])
        check_invariants(self, prog)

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
        check_invariants(self, prog)


if __name__ == "__main__":
    sys.exit(harness.main())
