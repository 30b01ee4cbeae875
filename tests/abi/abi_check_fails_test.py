#!/usr/bin/env python3
"""Shows that the WebView2 declaration check catches a wrong declaration.

Builds the committed check (webview2_abi_check_win.cpp) against copies of
runtime/webview2_abi_win.h with one fault each, put ahead of the real header
on the include path: a wrong interface id, a wrong parameter type or enum
value must stop the build with the check's message; two slots in the wrong
order must build and make the check fail when run. The unchanged header
passes both ways, so a failure comes from the fault alone.

Usage: abi_check_fails_test.py --compiler CXX --source DIR [--emulator WINE]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HEADER = os.path.join("runtime", "webview2_abi_win.h")
CHECK = os.path.join("tests", "abi", "webview2_abi_check_win.cpp")
FLAGS = ["-std=c++20", "-Wall", "-Wextra", "-Werror", "-DUNICODE",
         "-D_UNICODE", "-DWIN32_LEAN_AND_MEAN", "-DNOMINMAX"]

GET_BOUNDS = "get_Bounds(RECT* bounds) = 0;"
PUT_BOUNDS = "put_Bounds(RECT bounds) = 0;"

# (name, replacements in the header, message the build must stop with; None
# when the build succeeds and running the check must fail instead)
FAULTS = [
    ("wrong_interface_id", [("0x4d00c0d1,", "0x4d00c0d2,")],
     "ICoreWebView2Controller: interface id"),
    ("wrong_parameter_type",
     [(PUT_BOUNDS, "put_Bounds(RECT* bounds) = 0;")],
     "ICoreWebView2Controller::put_Bounds: types"),
    ("wrong_enum_value", [("COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,",
                           "COREWEBVIEW2_PERMISSION_STATE_ALLOW = 2,")],
     "COREWEBVIEW2_PERMISSION_STATE_ALLOW"),
    ("slots_swapped", [(GET_BOUNDS, "@@"), (PUT_BOUNDS, GET_BOUNDS),
                       ("@@", PUT_BOUNDS)], None),
]


def build(args, include_dir, output, syntax_only):
    command = [args.compiler, *FLAGS, "-I", include_dir, "-I", args.source,
               os.path.join(args.source, CHECK)]
    command += ["-fsyntax-only"] if syntax_only else ["-static", "-o", output]
    return subprocess.run(command, capture_output=True, text=True)


def run(args, exe):
    command = ([args.emulator] if args.emulator else []) + [exe]
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--emulator")
    args = parser.parse_args()
    with open(os.path.join(args.source, HEADER), encoding="utf-8") as f:
        original = f.read()
    failures = []
    work = tempfile.mkdtemp(prefix="kolvera-abi-check-")
    try:
        for name, replacements, message in [("unchanged", [], None)] + FAULTS:
            include_dir = os.path.join(work, name)
            os.makedirs(os.path.join(include_dir, "runtime"))
            text = original
            for old, new in replacements:
                if text.count(old) != 1:
                    failures.append("%s: %r not found once in the header"
                                    % (name, old))
                text = text.replace(old, new)
            with open(os.path.join(include_dir, HEADER), "w",
                      encoding="utf-8") as f:
                f.write(text)
            exe = os.path.join(include_dir, "check.exe")
            built = build(args, include_dir, exe, syntax_only=message is not None)
            if message is not None:
                if built.returncode == 0 or message not in built.stderr:
                    failures.append("%s: the build did not stop with %r:\n%s"
                                    % (name, message, built.stderr[-2000:]))
                else:
                    print("%s: build stopped with %r" % (name, message))
                continue
            if built.returncode != 0:
                failures.append("%s: build failed:\n%s"
                                % (name, built.stderr[-2000:]))
                continue
            ran = run(args, exe)
            expect_ok = name == "unchanged"
            if (ran.returncode == 0) != expect_ok:
                failures.append("%s: check exited %d:\n%s"
                                % (name, ran.returncode, ran.stdout))
            elif not expect_ok and not (
                    "ICoreWebView2Controller::get_Bounds: vtable offset 48, "
                    "expected 40" in ran.stdout):
                failures.append("%s: mismatch not named:\n%s"
                                % (name, ran.stdout))
            else:
                print("%s: %s" % (name, ran.stdout.strip().splitlines()[-1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
