#!/usr/bin/env python3
"""Feeds the cases of a case file to bridge_replay and compares its output.

usage: check_bridge_replay.py <bridge_replay> <case file>...

Each case file is one run of the tool; its format is described at the top of
replay_cases.txt. The tool's exit status must be 1 when some case of the run
expects a "bridge_replay: " line and 0 otherwise.
"""
import os
import re
import subprocess
import sys

LOG_STAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "


def read_cases(path):
    inputs, patterns = [], []
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            if raw.startswith(b"< "):
                inputs.append(raw[2:])
            elif raw.startswith(b"<x "):
                inputs.append(bytes.fromhex(raw[3:].decode("ascii")))
            elif raw.startswith(b"> log: "):
                text = raw[len(b"> log: "):].decode("utf-8")
                patterns.append(("log line " + text + "...",
                                 re.compile(LOG_STAMP + re.escape(text) + ".*")))
            elif raw.startswith(b">* "):
                text = raw[3:].decode("utf-8")
                patterns.append((text + "...", re.compile(re.escape(text) + ".*")))
            elif raw.startswith(b"> "):
                text = raw[2:].decode("utf-8")
                patterns.append((text, re.compile(re.escape(text))))
    return inputs, patterns


def check(tool, case_file):
    """Runs the tool on one case file; returns the failures found."""
    inputs, patterns = read_cases(case_file)
    run = subprocess.run([tool], input=b"".join(i + b"\n" for i in inputs),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=60)
    lines = run.stdout.decode("utf-8", errors="replace").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    failures = []
    for number in range(max(len(lines), len(patterns))):
        got = lines[number] if number < len(lines) else "<missing>"
        if number >= len(patterns):
            failures.append(f"output line {number + 1}: unexpected {got!r}")
        elif not patterns[number][1].fullmatch(got):
            failures.append(f"output line {number + 1}: expected "
                            f"{patterns[number][0]!r}, got {got!r}")
    malformed = any(d.startswith("bridge_replay: ") for d, _ in patterns)
    if run.returncode != (1 if malformed else 0):
        failures.append(f"exit status {run.returncode}")
    if run.stderr:
        failures.append("standard error not empty: " +
                        run.stderr.decode("utf-8", errors="replace"))
    name = os.path.basename(case_file)
    for failure in failures:
        print(f"{name}: {failure}")
    print(f"{name}: {len(inputs)} input lines, {len(failures)} failures")
    return failures


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool = sys.argv[1]
    failures = [f for case_file in sys.argv[2:] for f in check(tool, case_file)]
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
