#!/usr/bin/env python3
"""Runs bridge_bench once and prints ours/simdjson_dom for S, L and D.

Usage: bridge_ratios.py [path to bridge_bench] [extra benchmark flags...]

Each benchmark is repeated and the median CPU time of the repetitions is
used, so a burst of other load on the machine moves the ratios less; the
minimum is shown beside it. The bar is a ratio of at most 0.8 on every input.

The same binary's small-message time (S) moves by up to a quarter with the
size of the process environment, which shifts the stack: comparing two
builds is fair only when both run from paths of the same length with the
same environment, over several environment sizes (e.g. PAD=x, PAD=xxxx...).
"""
import json
import os
import statistics
import subprocess
import sys

BAR = 0.8


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "build", "native", "bench", "bridge_bench")
    binary = sys.argv[1] if len(sys.argv) > 1 else default
    flags = sys.argv[2:] or ["--benchmark_repetitions=9"]
    run = subprocess.run(
        [binary, "--benchmark_format=json", *flags],
        capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        return run.returncode
    sys.stderr.write(run.stderr)  # the input sizes
    times = {}
    for bench in json.loads(run.stdout)["benchmarks"]:
        if bench.get("run_type", "iteration") != "iteration":
            continue
        if bench.get("error_occurred"):
            print(f"{bench['run_name']}: {bench.get('error_message')}")
            return 1
        times.setdefault(bench["run_name"], []).append(bench["cpu_time"])
    unit = "us"
    print(f"{'benchmark':<16}{'median':>12}{'min':>12}  ({unit} CPU time)")
    for name, values in times.items():
        print(f"{name:<16}{statistics.median(values):>12.1f}{min(values):>12.1f}")
    ok = True
    for key in "SLD":
        ours = times.get(f"ours/{key}")
        ref = times.get(f"simdjson_dom/{key}")
        if not ours or not ref:
            print(f"{key}: missing")
            ok = False
            continue
        ratio = statistics.median(ours) / statistics.median(ref)
        best = min(ours) / min(ref)
        verdict = "ok" if ratio <= BAR else "ABOVE 0.8"
        ok = ok and ratio <= BAR
        print(f"ours/simdjson_dom {key}: {ratio:.3f} (min/min {best:.3f}) {verdict}")
    return 0 if ok else 2


if __name__ == "__main__":
    sys.exit(main())
