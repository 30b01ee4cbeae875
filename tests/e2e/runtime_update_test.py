#!/usr/bin/env python3
"""A newer WebView2 Runtime is installed while the program runs."""
import sys
import unittest

import harness
from harness import Run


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


if __name__ == "__main__":
    sys.exit(harness.main())
