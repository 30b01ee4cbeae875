#!/usr/bin/env python3
"""Closing the window: by the program's own close, by Alt+F4, and while
the browser control is still being made."""
import sys
import unittest

import harness
from harness import Run, press_alt_f4_on_kolvera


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


if __name__ == "__main__":
    sys.exit(harness.main())
