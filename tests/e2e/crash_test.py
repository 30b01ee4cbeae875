#!/usr/bin/env python3
"""Kolvera.exe crashing: the line, the dump, the exit status, and the box
at the next start.

The test double crashes the process from a message the program's loop
dispatches: in the double's own code (a null pointer written, a recursion
that overflows the stack, abort) or, handing the program a web message
without its arguments object, in the program's code. Wine's crash dialog
is turned off for these tests, so that a crash the program does not handle
ends the run instead of waiting on the dialog.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest

import harness
from harness import ARGS, ENV, windows_path

CRASH_LINE = re.compile(r"^Kolvera crashed: (exception ([0-9A-F]{8})|abort) "
                        r"at ([^+]+)\+0x([0-9a-f]+)$")
DUMP_NAME = re.compile(r"^Kolvera-\d{8}-\d{6}-(\d+)\.dmp$")
BOX_TEXT = "Kolvera неожиданно завершилась при прошлом запуске."
# From the crash to the end of the process: Wine's dump writer takes about
# ten seconds on a loaded machine; the handler's own bound is a minute.
END_BOUND = 50
ABORT_CODE = 0x40000015
CRASH_DIALOG = r"HKCU\Software\Wine\WineDbg"
# The installed runtime an elevated run takes, as the updater registers it.
RUNTIME_KEY = (r"HKLM\SOFTWARE\Wow6432Node\Microsoft\EdgeUpdate\ClientState"
               r"\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
RUNTIME_FOLDER = (r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application"
                  r"\120.0.2210.91")


def reg(*args):
    subprocess.run(["wine", "reg"] + list(args) + ["/f"], env=ENV, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def setUpModule():
    reg("add", CRASH_DIALOG, "/v", "ShowCrashDialog", "/t", "REG_DWORD",
        "/d", "0")


def tearDownModule():
    reg("delete", CRASH_DIALOG, "/v", "ShowCrashDialog")


class Crashed:
    """What a finished run left: exit status, log messages, the double's
    record, seconds from the double's last record line to the end, and the
    box read at its start."""

    def __init__(self, prog, status, seconds, box):
        self.status = status
        self.messages = prog.log_messages()
        self.record = prog.record()
        self.seconds = seconds if self.record else None
        self.box = box

    def crashing(self):
        entries = [e for e in self.record if e["ev"] == "crashing"]
        return entries[0] if entries else None


def read_dump(path):
    """(exception code, thread id, address) from a minidump's exception
    stream, checking its header."""
    with open(path, "rb") as f:
        data = f.read()
    signature, _, count, directory = struct.unpack_from("<4sIII", data, 0)
    assert signature == b"MDMP", signature
    for i in range(count):
        kind, size, offset = struct.unpack_from("<III", data, directory + 12 * i)
        if kind == 6:
            thread, = struct.unpack_from("<I", data, offset)
            code, = struct.unpack_from("<I", data, offset + 8)
            address, = struct.unpack_from("<Q", data, offset + 24)
            return code, thread, address
    raise AssertionError("no exception stream in " + path)


class CrashTest(unittest.TestCase):

    def folder(self, name):
        path = os.path.join(ARGS.artifacts, "e2e-runs", "crash", name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def start(self, name, local, scenario, with_loader=True, limited=True,
              box=False):
        """Runs the program with LOCALAPPDATA at `local`; with `box`, reads
        and dismisses the box it shows at start."""
        prog = harness.Run(os.path.join("crash", name), scenario,
                           with_loader=with_loader, limited=limited)
        prog.start(["wine", os.path.join(ARGS.tools, "launcher.exe"),
                    "LOCALAPPDATA=" + windows_path(local), "--",
                    windows_path(prog.exe)])
        found = self.read_box(20000 if box else 1500)
        status = prog.wait(timeout=120)
        ended = time.time()
        seconds = (ended - os.path.getmtime(prog.record_path)
                   if os.path.exists(prog.record_path) else None)
        return Crashed(prog, status, seconds,
                       found if found.get("found", True) else None)

    def read_box(self, wait_ms):
        """The box the reader found within `wait_ms` and dismissed, or
        {"found": False}."""
        out_path = os.path.join(ARGS.artifacts, "e2e-runs", "crash",
                                "reader.out")
        with open(out_path, "wb") as out:
            subprocess.run(["wine", os.path.join(ARGS.tools,
                                                 "message_box_reader.exe"),
                            str(wait_ms)], env=ENV,
                           stdin=subprocess.DEVNULL, stdout=out,
                           stderr=subprocess.DEVNULL, timeout=120)
        with open(out_path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
        return json.loads(lines[0]) if lines else {"found": False}

    def dumps(self, local):
        logs = os.path.join(local, "Kolvera.exe", "logs")
        return sorted(n for n in os.listdir(logs) if n.endswith(".dmp"))

    def linux_path(self, path):
        self.assertTrue(path.startswith("Z:\\"), path)
        return path[2:].replace("\\", "/")

    def check_crash(self, run, kind, module, code, status):
        """The crash line naming `module` (and, for the double's own code,
        an offset inside the crashing function), then the dump's line; the
        dump's exception stream; the status; the time to the end."""
        crashing = run.crashing()
        self.assertIsNotNone(crashing, run.record)
        self.assertEqual(run.status, status, run.messages)
        self.assertLess(run.seconds, END_BOUND)
        self.assertGreaterEqual(len(run.messages), 2, run.messages)
        match = CRASH_LINE.match(run.messages[-2])
        self.assertTrue(match, run.messages)
        self.assertEqual(match.group(1), kind)
        self.assertEqual(match.group(3), module)
        if crashing["offset"] is not None:
            start = int(crashing["offset"], 16)
            self.assertTrue(
                start <= int(match.group(4), 16) < start + 0x100,
                (run.messages[-2], crashing["offset"]))
        self.assertTrue(run.messages[-1].startswith("Crash dump: "),
                        run.messages)
        dump = self.linux_path(run.messages[-1][len("Crash dump: "):])
        self.assertRegex(os.path.basename(dump), DUMP_NAME)
        dump_code, thread, address = read_dump(dump)
        self.assertEqual(dump_code, code)
        self.assertEqual(thread, crashing["thread"])
        self.assertNotEqual(address, 0)
        return dump

    def test_each_crash_leaves_its_line_its_dump_and_its_status(self):
        rows = [
            # kind, route, line's kind, module, dump's code, exit status
            ("null_write", "posted", "exception C0000005",
             "WebView2Loader.dll", 0xC0000005, 5),
            ("stack_overflow", "timer", "exception C00000FD",
             "WebView2Loader.dll", 0xC00000FD, 0xFD),
            ("abort", "timer", "abort", "WebView2Loader.dll", ABORT_CODE, 3),
            ("bad_argument", "posted", "exception C0000005", "Kolvera.exe",
             0xC0000005, 5),
        ]
        for kind, route, line_kind, module, code, status in rows:
            with self.subTest(kind=kind, route=route):
                name = kind + "_" + route
                local = self.folder("local_" + name)
                run = self.start(name, local, "crash %s %s\n" % (kind, route))
                dump = self.check_crash(run, line_kind, module, code, status)
                self.assertEqual(len(run.messages), 2, run.messages)
                # The same lines reach the log file, beside the dump.
                with open(os.path.join(os.path.dirname(dump), "Kolvera.log"),
                          encoding="utf-8") as f:
                    logged = [line.split(" ", 3)[3] for line in
                              f.read().splitlines()]
                self.assertEqual(logged, run.messages)

    def test_dumps_kept_and_the_next_start_tells_once(self):
        local = self.folder("local_repeated")
        dumps = []
        for attempt in range(4):
            # Every start after a crash shows the box of the last one.
            run = self.start("repeated_%d" % attempt, local,
                             "crash null_write posted\n", box=attempt > 0)
            self.check_crash(run, "exception C0000005", "WebView2Loader.dll",
                             0xC0000005, 5)
            if attempt > 0:
                self.assertIsNotNone(run.box)
                self.assertIn(BOX_TEXT, run.box["text"])
                self.assertIn(dumps[-1], run.box["text"])
                self.assertEqual(len(run.messages), 3, run.messages)
                self.assertTrue(run.messages[0].endswith(": " + dumps[-1]))
            else:
                self.assertEqual(len(run.messages), 2, run.messages)
            dumps.append(run.messages[-1][len("Crash dump: "):])
        names = [path.rsplit("\\", 1)[1] for path in dumps]
        self.assertEqual(self.dumps(local), sorted(names[1:]))

        run = self.start("repeated_told", local, "close\n", box=True)
        self.assertEqual(run.status, 0)
        self.assertIsNotNone(run.box)
        self.assertIn(dumps[-1], run.box["text"])
        self.assertEqual(len(run.messages), 1, run.messages)
        self.assertTrue(run.messages[0].endswith(": " + dumps[-1]),
                        run.messages)
        # Told once: the start after that shows no box and says nothing.
        run = self.start("repeated_quiet", local, "close\n")
        self.assertEqual(run.status, 0)
        self.assertIsNone(run.box)
        self.assertEqual(run.messages, [])
        self.assertEqual(len(self.dumps(local)), 3)

    def test_elevated_writes_no_dump(self):
        # Elevated, the program takes no loader file: the double is the
        # installed runtime's client library.
        drive_c = os.path.join(ENV["WINEPREFIX"], "drive_c")
        library = os.path.join(
            drive_c, *RUNTIME_FOLDER[3:].split("\\"), "EBWebView", "x64",
            "EmbeddedBrowserWebView.dll")
        os.makedirs(os.path.dirname(library), exist_ok=True)
        shutil.copy(ARGS.double, library)
        reg("add", RUNTIME_KEY, "/v", "EBWebView", "/d", RUNTIME_FOLDER)
        try:
            local = self.folder("local_elevated")
            run = self.start("elevated", local, "crash null_write posted\n",
                             with_loader=False, limited=False)
        finally:
            # Other behaviour files in this prefix expect no runtime.
            reg("delete", RUNTIME_KEY)
            shutil.rmtree(os.path.join(drive_c, "Program Files (x86)",
                                       "Microsoft", "EdgeWebView"))
        self.assertEqual(run.status, 5)
        self.assertIsNotNone(run.crashing(), run.record)
        crash_lines = [m for m in run.messages if CRASH_LINE.match(m)]
        self.assertEqual(len(crash_lines), 1, run.messages)
        self.assertEqual(CRASH_LINE.match(crash_lines[0]).group(3),
                         "EmbeddedBrowserWebView.dll")
        self.assertFalse([m for m in run.messages if "dump" in m.lower()])
        self.assertEqual(os.listdir(local), [])


if __name__ == "__main__":
    sys.exit(harness.main())
