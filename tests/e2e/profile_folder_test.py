#!/usr/bin/env python3
"""Where the browser profile goes: the executable's name, a long path, the
AppData folder from the environment, and the folder a setting chooses
instead, as the box of a profile that cannot be written names it."""
import os
import shutil
import subprocess
import sys
import unittest

import harness
from harness import (ARGS, ENV, appdata, windows_path, Run, read_error_box,
                     check_box_frame, default_log_file)


class ProfileFolder(unittest.TestCase):
    def test_other_executable_name_gets_its_own_folder(self):
        prog = Run("other_name", "close\n", exe_name="Other.exe")
        self.assertEqual(prog.run(), 0)
        entry = prog.calls("CreateCoreWebView2EnvironmentWithOptions")[0]
        self.assertEqual(entry["a"]["userDataFolder"], appdata() + "\\Other.exe")

    def test_long_executable_path_keeps_the_file_name(self):
        # Past 259 characters the system would cut the path, and the last
        # element would no longer be the file name. No other token can start
        # a program at such a path, so it runs elevated, on the built-in
        # start: the double as the runtime in a folder beside it, pinned by
        # the machine's policy (a relative folder continues the program's).
        prog = Run("long_path", "close\n", with_loader=False, limited=False)
        deep = os.path.join(prog.dir, "d" * 120, "e" * 120)
        library = os.path.join(deep, "runtime", "EBWebView", "x64")
        os.makedirs(library)
        shutil.move(os.path.join(prog.dir, "Kolvera.exe"), deep)
        shutil.copy(ARGS.double,
                    os.path.join(library, "EmbeddedBrowserWebView.dll"))
        prog.exe = os.path.join(deep, "Kolvera.exe")
        self.assertGreater(len(windows_path(prog.exe)), 259)
        policy = r"HKLM\Software\Policies\Microsoft\Edge\WebView2"
        subprocess.run(["wine", "reg", "add",
                        policy + r"\BrowserExecutableFolder", "/v",
                        "Kolvera.exe", "/d", "runtime", "/f"], env=ENV,
                       check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(prog.run(), 0)
        finally:
            subprocess.run(["wine", "reg", "delete", policy, "/f"], env=ENV,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        entry = prog.calls("CreateWebViewEnvironmentWithOptionsInternal")[0]
        self.assertEqual(entry["a"]["userDataFolder"], appdata() + "\\Kolvera.exe")

    def test_appdata_from_environment(self):
        cases = [
            ("AppData", r"C:\Profiles\one", r"C:\Profiles\one\Kolvera.exe"),
            ("APPDATA", "C:/Profiles//two/", r"C:\Profiles\two\Kolvera.exe"),
            ("appdata", r"C:\Profiles\three\..\four\.", r"C:\Profiles\four\Kolvera.exe"),
        ]
        launcher = os.path.join(ARGS.tools, "launcher.exe")
        for i, (name, value, expected) in enumerate(cases):
            with self.subTest(name=name, value=value):
                prog = Run("appdata_%d" % i, "close\n")
                prog.start(["wine", launcher, "%s=%s" % (name, value), "--",
                            windows_path(prog.exe)])
                self.assertEqual(prog.wait(), 0)
                entry = prog.calls("CreateCoreWebView2EnvironmentWithOptions")[0]
                self.assertEqual(entry["a"]["userDataFolder"], expected)

    def test_the_box_names_the_folder_a_setting_chose(self):
        # WEBVIEW2_USER_DATA_FOLDER replaces the program's folder for the
        # runtime, so a profile that cannot be written is that one. Where
        # the runtime puts a relative path cannot be known: the box names
        # the setting and the path as written.
        launcher = os.path.join(ARGS.tools, "launcher.exe")
        prefix = "Не удаётся записать в папку профиля, заданную в " \
                 "WEBVIEW2_USER_DATA_FOLDER"
        rest = "; проверьте права на неё и её путь: "
        cases = [
            ("full", r"D:\Profiles\anna", prefix + rest + r"D:\Profiles\anna"),
            ("relative", r"profiles\anna",
             prefix + " относительным путём" + rest + r"profiles\anna"),
        ]
        for name, value, sentence in cases:
            with self.subTest(case=name):
                prog = Run("profile_override_" + name,
                           "environment_result 80070005\n")
                box = read_error_box(
                    prog, "e2e-fatal-box-profile-override-%s.png" % name,
                    ["wine", launcher, "WEBVIEW2_USER_DATA_FOLDER=" + value,
                     "--", windows_path(prog.exe)])
                self.assertEqual(prog.status, 1)
                check_box_frame(self, box)
                self.assertEqual(box["text"].split("\n"), [
                    "Не удалось запустить Kolvera.", sentence,
                    "Код ошибки: 80070005", "Журнал: " + default_log_file()])


if __name__ == "__main__":
    sys.exit(harness.main())
