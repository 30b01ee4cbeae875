#!/usr/bin/env python3
"""Every behaviour that meets an asynchronous completion, under each moment
the double can choose for it (its scenario's "timing"), as one table of
(scenario x timing); each run is checked by harness.check_run.

The timings: a timer after the delay, a posted message after the delay,
inside the call that asked for it, or, for a controller's creation, never
(until the parent window is destroyed, which completes a pending creation
with E_ABORT inside DestroyWindow, under every timing). A row runs only
under the timings that can change its outcome (docs/testing.md says why);
"slow" rows give the completions 600 ms, so that the user's close comes
while one is pending; "restarts" rows apply the timing to the browsers
after the first only."""
import concurrent.futures
import sys
import unittest

import harness
from harness import (Run, RESTART_LINE, TOO_OFTEN, check_run, failure_line,
                     load_failed_line, retry_line, trying_line)

RETRIED = retry_line("controller", "80080005", 1)
LOAD_FAILED = load_failed_line(12, 2)
TRYING = trying_line(2)


def timing_line(timing, slow=False, restarts=False):
    words = ["timing", timing]
    if timing in ("timer", "posted"):
        words.append("600" if slow else "40")
    if restarts:
        words.append("restarts")
    return " ".join(words) + "\n"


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
         "wait 100\nclose\n", "close", [RETRIED],
         ["timer", "posted", "inline"], False, False),
        ("close_during_retry", "controller_result 80080005 0\n"
         "actions_after controller\n"
         "await_call CreateCoreWebView2Controller 2\nclose\n", "close",
         [RETRIED], ["timer", "posted"], True, False),
        ("close_during_retry_wait", "controller_result 80080005 0\n"
         "actions_after controller\nwait 300\nclose\n", "close", [RETRIED],
         ["timer", "posted"], False, False),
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
         "close\n", "close", [LOAD_FAILED, TRYING], ["timer", "posted"],
         False, False),
        ("close_during_load_retry_wait", "navigation_results 12 ok\n"
         "wait 500\nclose\n", "close", [LOAD_FAILED], ["timer", "posted"],
         False, False),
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
                check_run(self, prog, status, end, lines)


if __name__ == "__main__":
    sys.exit(harness.main())
