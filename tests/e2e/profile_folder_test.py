#!/usr/bin/env python3
"""Where the browser profile goes: the executable's name, a long path, the
AppData folder from the environment."""
import os
import shutil
import subprocess
import sys
import unittest

import harness
from harness import ARGS, ENV, appdata, windows_path, Run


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


if __name__ == "__main__":
    sys.exit(harness.main())
