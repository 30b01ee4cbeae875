#!/usr/bin/env python3
"""Runs the end-to-end suite: every behaviour file beside this one.

A behaviour file is a `*_test.py` in this folder that imports harness.py;
the runner finds them itself, so a new behaviour needs only its file.
(runtime_start_test.py and loader_differential_test.py do not use the
harness: they are suites of their own, registered with ctest apart.)

Usage:
  run_e2e.py --exe Kolvera.exe --double WebView2Loader.dll --tools DIR
             --artifacts DIR [--jobs N] [--display :N] [--list]
             [selection] [unittest options]

The selection names behaviour files (closing_test), classes (Closing) or
tests (Closing.test_alt_f4_closes_with_status_0), with or without the
file's name in front; without one, every file runs. unittest's options
(-k PATTERN, -f, -b, -q, ...) go to every file that runs. --list prints the
id of every test and runs nothing.

Each file runs as a process of its own (as it runs alone) on one of N
groups side by side (--jobs), each group with its own Wine prefix and
virtual display, so that no group sees another's windows or boxes. A group
takes the next file when it is done with one, the longest first: by the
times of the last whole run, kept in the artifacts folder, or by the
file's size when there are none. --display runs one group on that display.
"""
import argparse
import ast
import glob
import importlib
import json
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
# Groups side by side when --jobs is not given. The suite waits mostly on
# Wine and timers, not on the processor: on two busy cores two groups took
# about a third less time than one, and passed as reliably.
DEFAULT_JOBS = 2
TIMES_FILE = "e2e-times.json"
# unittest options that take a value, so that the value is not taken for a
# test name.
VALUE_OPTIONS = {"-k", "--durations"}


def uses_harness(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in ast.walk(tree):
        if isinstance(node, ast.Import) and any(
                a.name == "harness" for a in node.names):
            return True
        if isinstance(node, ast.ImportFrom) and node.module == "harness":
            return True
    return False


def behaviour_files():
    """The behaviour files' module names, in name order."""
    paths = sorted(glob.glob(os.path.join(HERE, "*_test.py")))
    return [os.path.basename(p)[:-3] for p in paths if uses_harness(p)]


def test_classes(name):
    """The test classes a behaviour file defines, by class name."""
    module = importlib.import_module(name)
    return {key: value for key, value in vars(module).items()
            if isinstance(value, type) and issubclass(value, unittest.TestCase)
            and value.__module__ == name}


def test_ids(name):
    loader = unittest.TestLoader()

    def ids(suite):
        for test in suite:
            if isinstance(test, unittest.TestSuite):
                yield from ids(test)
            else:
                yield test.id()
    return list(ids(loader.loadTestsFromModule(importlib.import_module(name))))


def split_options(words):
    """(test names, unittest options) of the words after the runner's own."""
    names, options = [], []
    takes_value = False
    for word in words:
        if takes_value or word.startswith("-"):
            options.append(word)
            takes_value = not takes_value and word in VALUE_OPTIONS
        else:
            names.append(word)
    return names, options


def select(names, files):
    """{file: the names to give it, or [] for all of it} for a selection;
    raises ValueError for a name that no behaviour file has."""
    if not names:
        return {name: [] for name in files}
    owner = {cls: name for name in files for cls in test_classes(name)}
    chosen = {}
    for full in names:
        parts = full.split(".")
        if parts[0] in files:
            name, rest = parts[0], parts[1:]
        elif parts[0] in owner:
            name, rest = owner[parts[0]], parts
        else:
            raise ValueError("no behaviour file has a test named %s" % full)
        if not rest:
            chosen[name] = None
        elif chosen.get(name, []) is not None:
            chosen.setdefault(name, []).append(".".join(rest))
    return {name: rest or [] for name, rest in chosen.items()}


def longest_first(files, artifacts):
    try:
        with open(os.path.join(artifacts, TIMES_FILE)) as f:
            times = json.load(f)
    except (OSError, ValueError):
        times = {}
    if all(name in times for name in files):
        return sorted(files, key=lambda name: -times[name])
    return sorted(files, key=lambda name: -os.path.getsize(
        os.path.join(HERE, name + ".py")))


class FileResult:
    def __init__(self, name, group, status, output, seconds):
        self.name = name
        self.group = group
        self.status = status
        self.output = output
        self.seconds = seconds
        ran = re.search(r"^Ran (\d+) tests? in", output, re.MULTILINE)
        self.tests = int(ran.group(1)) if ran else 0
        self.failed = sorted(set(re.findall(
            r"^(?:FAIL|ERROR): \S+ \((?:__main__\.)?([^)]+)\)", output,
            re.MULTILINE)))


class Runner:
    """Runs the chosen files on `jobs` groups, printing each file's output
    when it ends."""

    def __init__(self, args, chosen, options, jobs):
        self.args = args
        self.chosen = chosen
        self.options = options
        self.jobs = jobs
        self.todo = queue.Queue()
        for name in longest_first(list(chosen), args.artifacts):
            self.todo.put(name)
        self.results = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.children = set()
        self.setup_errors = []

    def command(self, name, display, prefix):
        python = [sys.executable] + (["-B"] if sys.flags.dont_write_bytecode
                                     else [])
        return python + [
            os.path.join(HERE, name + ".py"), "--exe", self.args.exe,
            "--double", self.args.double, "--tools", self.args.tools,
            "--artifacts", self.args.artifacts, "--display", display,
            "--wine-prefix", prefix] + self.chosen[name] + self.options

    def run_file(self, group, name, display, prefix):
        started = time.monotonic()
        # The output goes to a file, not a pipe: the Wine server that a file
        # starts inherits it and outlives the file by a few seconds.
        log = os.path.join(self.args.artifacts, "e2e-output", name + ".txt")
        os.makedirs(os.path.dirname(log), exist_ok=True)
        with open(log, "wb") as out:
            child = subprocess.Popen(self.command(name, display, prefix),
                                     stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT)
            with self.lock:
                self.children.add(child)
            child.wait()
        with open(log, "rb") as f:
            output = f.read().decode("utf-8", "replace")
        with self.lock:
            self.children.discard(child)
            result = FileResult(name, group, child.returncode, output,
                                time.monotonic() - started)
            self.results.append(result)
            sys.stderr.write("\n==== %s (group %d): %s, %s, %.1f s\n%s"
                             % (name, group, "OK" if result.status == 0
                                else "FAILED", tests(result.tests),
                                result.seconds, output))
            sys.stderr.flush()

    def group(self, index, done):
        try:
            with harness.wine_prefix(self.args.display) as (display, prefix):
                while not self.stopping.is_set():
                    try:
                        name = self.todo.get_nowait()
                    except queue.Empty:
                        return
                    self.run_file(index, name, display, prefix)
        except Exception as error:  # a prefix or display that did not come
            with self.lock:
                self.setup_errors.append("group %d: %r" % (index, error))
        finally:
            done.set()

    def run(self):
        # The groups say they are done by events, polled with sleeps: a
        # Thread.join that a signal interrupts may not wait again.
        done = [threading.Event() for _ in range(self.jobs)]
        for i in range(self.jobs):
            threading.Thread(target=self.group, args=(i + 1, done[i])).start()
        try:
            while not all(event.is_set() for event in done):
                time.sleep(0.5)
        except BaseException:
            # Interrupted (ctest's time-out, Ctrl+C): end the files now; the
            # groups then remove their prefixes and displays.
            self.stopping.set()
            with self.lock:
                for child in self.children:
                    child.kill()
            while not all(event.is_set() for event in done):
                time.sleep(0.5)
            raise


def write_times(artifacts, results):
    path = os.path.join(artifacts, TIMES_FILE)
    with open(path, "w") as f:
        json.dump({r.name: round(r.seconds, 1) for r in results}, f, indent=1,
                  sort_keys=True)


def counted(count, word):
    return "%d %s%s" % (count, word, "" if count == 1 else "s")


def tests(count):
    return counted(count, "test")


def summary(results, setup_errors, left, jobs, seconds):
    lines = ["", "==== end-to-end suite: %s on %s, %.1f s"
             % (counted(len(results), "file"), counted(jobs, "group"),
                seconds)]
    for r in sorted(results, key=lambda r: r.name):
        lines.append("  %-28s %9s %6.1f s  group %d  %s"
                     % (r.name, tests(r.tests), r.seconds, r.group,
                        "OK" if r.status == 0 else "FAILED"))
        lines += ["      failed: " + test for test in r.failed]
    lines += ["  set-up failed: " + error for error in setup_errors]
    lines += ["  not run: " + name for name in left]
    ok = (not setup_errors and not left and
          all(r.status == 0 for r in results))
    lines.append("Ran %d tests in %.1fs" % (sum(r.tests for r in results),
                                              seconds))
    lines.append("OK" if ok else "FAILED")
    return ok, "\n".join(lines) + "\n"


def main():
    files = behaviour_files()
    if "--list" in sys.argv[1:]:
        for name in files:
            for test in test_ids(name):
                print(test)
        return 0
    parser = argparse.ArgumentParser(
        description="Runs every behaviour file of the end-to-end suite.")
    parser.add_argument("--jobs", type=int, default=DEFAULT_JOBS,
                        help="groups side by side (default %d)" % DEFAULT_JOBS)
    parser.add_argument("--display",
                        help="an X display to use (one group) instead of "
                             "virtual ones")
    args, rest = harness.parse_arguments(parser, sys.argv[1:])
    for name in ["exe", "double", "tools", "artifacts"]:
        setattr(args, name, getattr(harness.ARGS, name))
    names, options = split_options(rest)
    try:
        chosen = select(names, files)
    except ValueError as error:
        parser.error(str(error))
    jobs = 1 if args.display else max(1, min(args.jobs, len(chosen)))

    # ctest ends a test that runs too long with SIGTERM: clean up as for
    # Ctrl+C.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    started = time.monotonic()
    runner = Runner(args, chosen, options, jobs)
    runner.run()
    seconds = time.monotonic() - started
    left = sorted(set(chosen) - {r.name for r in runner.results})
    if not names and not options and not left:
        write_times(args.artifacts, runner.results)
    ok, text = summary(runner.results, runner.setup_errors, left, jobs,
                       seconds)
    sys.stderr.write(text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
