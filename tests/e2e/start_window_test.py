#!/usr/bin/env python3
"""The start and the window: what the program calls at start, where its
window is and how the view follows the user's window actions; a screen
smaller than the window."""
import os
import sys
import time
import unittest

import harness
from harness import (APP_URL, BRIDGE_SCRIPT, ARGS, appdata, windows_path, Run,
                     methods, subsequence, screenshot)


WS_OVERLAPPEDWINDOW = 0x00CF0000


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
        self.assertEqual(entry["userDataFolder"], appdata() + "\\Kolvera.exe")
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


if __name__ == "__main__":
    sys.exit(harness.main())
