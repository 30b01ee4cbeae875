#!/usr/bin/env python3
"""Every log line also goes to the log file under LocalAppData."""
import os
import re
import shutil
import sys
import unittest

import harness
from harness import (ARGS, windows_path, hex_units, Run, read_error_box,
                     check_fatal_box, check_error_box, failure_line)


FILE_LINE = re.compile(rb"^\[(\d+)\] (.*\n)$")


class LogFile(unittest.TestCase):
    """Every log line also goes to %LOCALAPPDATA%\\<exe>\\logs\\<base>.log."""

    def start(self, prog, local, limited=True):
        """Starts the program with LOCALAPPDATA set to `local`, with the
        limited token (not elevated) unless `limited` is false."""
        prog.limited = limited
        return prog.start(["wine", os.path.join(ARGS.tools, "launcher.exe"),
                           "LOCALAPPDATA=" + windows_path(local), "--",
                           windows_path(prog.exe)])

    def local(self, name):
        folder = os.path.join(ARGS.artifacts, "e2e-runs", "local_" + name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    @staticmethod
    def logs(local):
        return os.path.join(local, "Kolvera.exe", "logs")

    @staticmethod
    def file_lines(path):
        """(process id, line as standard error has it) for each line."""
        with open(path, "rb") as f:
            data = f.read()
        lines = data.splitlines(keepends=True)
        out = []
        for line in lines:
            m = FILE_LINE.match(line)
            assert m, "not a log file line: %r" % line
            out.append((int(m.group(1)), m.group(2)))
        return out

    def test_each_line_as_standard_error_has_it_with_the_process_id(self):
        local = self.local("written")
        prog = Run("log_file_written", "process_failed 2\nnew_browser_version\n"
                   "close\n")
        self.start(prog, local)
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(len(prog.log_messages()), 2)
        lines = self.file_lines(os.path.join(self.logs(local), "Kolvera.log"))
        self.assertEqual(b"".join(line for _, line in lines), prog.stderr)
        self.assertEqual(len({pid for pid, _ in lines}), 1)
        self.assertFalse(os.path.exists(os.path.join(self.logs(local),
                                                     "Kolvera.old.log")))

    def test_elevated_writes_no_file(self):
        # Elevated, the program takes no loader file and finds no runtime
        # here: it logs its two lines and shows the start-up box.
        local = self.local("elevated")
        prog = Run("log_file_elevated", "close\n", limited=False)
        box = read_error_box(
            prog, "e2e-error-box-log-file-elevated.png",
            ["wine", os.path.join(ARGS.tools, "launcher.exe"),
             "LOCALAPPDATA=" + windows_path(local), "--",
             windows_path(prog.exe)])
        check_error_box(self, box)
        self.assertEqual(prog.status, 0)
        self.assertEqual(prog.log_messages()[-1], "Result: 80070002")
        self.assertEqual(len(prog.log_messages()), 2)
        self.assertEqual(os.listdir(local), [])

    def test_a_file_that_cannot_be_made_changes_nothing_else(self):
        local = self.local("blocked")
        with open(os.path.join(local, "Kolvera.exe"), "w") as f:
            f.write("a file where the folder should be\n")
        prog = Run("log_file_blocked", "process_failed 2\nclose\n")
        self.start(prog, local)
        self.assertEqual(prog.wait(), 0)
        self.assertEqual(prog.log_messages(),
                         [failure_line(2, "no action needed")])

    def test_a_full_file_is_kept_as_the_old_one_and_a_new_one_begun(self):
        local = self.local("rotated")
        os.makedirs(self.logs(local))
        full = b"[1] 2025/01/31 09:05:07 " + b"x" * 100 + b"\n"
        full = full * ((1024 * 1024 - 60) // len(full))
        full += b"y" * (1024 * 1024 - 60 - len(full))
        with open(os.path.join(self.logs(local), "Kolvera.log"), "wb") as f:
            f.write(full)
        with open(os.path.join(self.logs(local), "Kolvera.old.log"), "wb") as f:
            f.write(b"older still\n")
        prog = Run("log_file_rotated", "process_failed 2\nclose\n")
        self.start(prog, local)
        self.assertEqual(prog.wait(), 0)
        with open(os.path.join(self.logs(local), "Kolvera.old.log"), "rb") as f:
            self.assertEqual(f.read(), full)
        lines = self.file_lines(os.path.join(self.logs(local), "Kolvera.log"))
        self.assertEqual(b"".join(line for _, line in lines), prog.stderr)

    def test_two_instances_write_one_file_each_line_under_its_process_id(self):
        # Both instances' lines reach the one file, whole and told apart by
        # the process id. That no line is lost or mixed while the file is
        # begun anew under another writer is the unit test's to show
        # (log_file_win_test: writers that start together on a small cap):
        # these lines never take the file past 1 MiB.
        local = self.local("two")
        count = 150
        progs = []
        for i in range(2):
            messages = " ".join(hex_units("not json %d.%d" % (i, n))
                                for n in range(count))
            progs.append(Run("log_file_instance_%d" % i,
                             "message %s\nwait 300\nclose\n" % messages))
        for prog in progs:
            self.start(prog, local)
        for prog in progs:
            self.assertEqual(prog.wait(timeout=60), 0)
        lines = self.file_lines(os.path.join(self.logs(local), "Kolvera.log"))
        pids = sorted({pid for pid, _ in lines})
        self.assertEqual(len(pids), 2)
        # Each process's lines, in its order, are exactly its standard error.
        by_process = sorted(b"".join(line for pid, line in lines if pid == p)
                            for p in pids)
        self.assertEqual(by_process, sorted(prog.stderr for prog in progs))
        for prog in progs:
            self.assertEqual(len(prog.log_messages()), count)

    def test_the_fatal_box_names_the_log_file(self):
        local = self.local("fatal")
        prog = Run("log_file_fatal", "environment_result 8007139f\n")
        command = ["wine", os.path.join(ARGS.tools, "launcher.exe"),
                   "LOCALAPPDATA=" + windows_path(local), "--",
                   windows_path(prog.exe)]
        box = read_error_box(prog, "e2e-fatal-box-log-file.png", command)
        self.assertEqual(prog.status, 1)
        check_fatal_box(self, box, "in_use", "8007139f",
                        windows_path(local) + "\\Kolvera.exe\\logs\\Kolvera.log")
        lines = self.file_lines(os.path.join(self.logs(local), "Kolvera.log"))
        self.assertEqual(b"".join(line for _, line in lines), prog.stderr)


if __name__ == "__main__":
    sys.exit(harness.main())
