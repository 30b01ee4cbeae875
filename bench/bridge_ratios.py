#!/usr/bin/env python3
"""Runs bridge_bench once and prints the ratios that its goals are set in.

Usage: bridge_ratios.py [path to bridge_bench] [extra benchmark flags...]

Each benchmark is repeated and the median CPU time of the repetitions is
used, so a burst of other load on the machine moves the ratios less; the
minimum is shown beside it. The repetitions of all benchmarks run in a
random interleaved order, so that a ratio's two benchmarks are sampled over
the same stretch of time and a slow minute of the machine does not fall on
one of them alone. The goals, all from the same run:

  host_path / simdjson_dom   at most 1.4 on S and 1.3 on L (D is shown)
  convert/utf16_to_utf8/L    at most 8 times memcpy/L
  convert/utf8_to_utf16/L    shown against memcpy/L, no goal

The exit status is 0 when every goal is met, 2 when one is missed and 1 when
a benchmark failed. Build the benchmark the way the program is built
(MinSizeRel) to measure what ships; the message path is optimised the same
way in every build type, the harness and the reference parsers are not.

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

# (numerator, denominator, goal or None)
RATIOS = [
    ("host_path/S", "simdjson_dom/S", 1.4),
    ("host_path/L", "simdjson_dom/L", 1.3),
    ("host_path/D", "simdjson_dom/D", None),
    ("ours/S", "simdjson_dom/S", None),
    ("ours/L", "simdjson_dom/L", None),
    ("ours/D", "simdjson_dom/D", None),
    ("convert/utf16_to_utf8/L", "memcpy/L", 8.0),
    ("convert/utf16_to_utf8_nul/L", "memcpy/L", None),
    ("convert/utf8_to_utf16/L", "memcpy/L", None),
]


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "build", "native", "bench", "bridge_bench")
    binary = sys.argv[1] if len(sys.argv) > 1 else default
    flags = sys.argv[2:] or ["--benchmark_repetitions=9",
                             "--benchmark_enable_random_interleaving=true"]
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
    print(f"{'benchmark':<30}{'median':>12}{'min':>12}  (us CPU time)")
    # Interleaved runs come in a random order; the table is by name.
    for name, values in sorted(times.items()):
        print(f"{name:<30}{statistics.median(values):>12.1f}{min(values):>12.1f}")
    print()
    ok = True
    for name, ref, goal in RATIOS:
        mine, theirs = times.get(name), times.get(ref)
        if not mine or not theirs:
            if goal is not None:
                print(f"{name} / {ref}: missing")
                ok = False
            continue
        ratio = statistics.median(mine) / statistics.median(theirs)
        best = min(mine) / min(theirs)
        if goal is None:
            verdict = ""
        elif ratio <= goal:
            verdict = f"ok (goal <= {goal})"
        else:
            verdict = f"MISSED (goal <= {goal})"
            ok = False
        print(f"{name + ' / ' + ref:<46}{ratio:>8.3f}  (min/min {best:.3f})  {verdict}")
    return 0 if ok else 2


if __name__ == "__main__":
    sys.exit(main())
