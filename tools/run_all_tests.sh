#!/usr/bin/env bash
# Builds and runs every test of the project: the formatting check, the
# portable core natively and under the sanitizers, the bridge in a real
# JavaScript engine, a short fuzz run, and the Windows build (unit tests,
# resource checks and end-to-end tests) under Wine in a virtual X display.
# Expects the packages that the README's test command installs.
#
# Every stage runs even when an earlier one failed. The run ends with a
# table of the stages and one line counting what ran across all of them,
# "N passed, M failed" (", K skipped" when some were): each ctest test, the
# formatting check and each fuzz run count as one, and so does a build that
# failed (as failed). The exit status is 0 only when nothing failed.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

work=$(mktemp -d)
wine_prefix=""
cleanup() {
  if [ -n "$wine_prefix" ]; then
    WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
    rm -rf "$wine_prefix"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

passed=0
failed=0
skipped=0
table=()

stage() {
  current_stage=$*
  printf '\n=== %s ===\n' "$*"
}

# Adds what one stage (or a part of it) ran: record NAME PASSED FAILED SKIPPED.
record() {
  passed=$((passed + $2))
  failed=$((failed + $3))
  skipped=$((skipped + $4))
  local result="$2 of $(($2 + $3 + $4)) passed"
  [ "$3" -eq 0 ] || result+=", $3 FAILED"
  [ "$4" -eq 0 ] || result+=", $4 skipped"
  table+=("$(printf '%-46s %s' "$1" "$result")")
}

# Configures a preset and builds it (or the given targets). A failure counts
# as one failed test of the stage, whose tests are then not run.
build() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null &&
    cmake --build "build/$preset" -j "$jobs" "$@" && return 0
  echo "Configuring or building the preset $preset failed" >&2
  record "$current_stage (build)" 0 1 0
  return 1
}

# Runs the ctest tests of a build tree and counts them from ctest's JUnit
# report, so that every test registered with ctest is counted.
run_ctest() {
  local name=$1 dir=$2 report
  report="$work/$(basename "$dir").xml"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error \
    --output-junit "$report"
  local status=$?
  local tests=0 failures=0 skips=0 disabled=0
  if [ -f "$report" ]; then
    tests=$(sed -n 's/^[[:space:]]*tests="\([0-9]*\)".*/\1/p' "$report" | head -n1)
    failures=$(sed -n 's/^[[:space:]]*failures="\([0-9]*\)".*/\1/p' "$report" | head -n1)
    skips=$(sed -n 's/^[[:space:]]*skipped="\([0-9]*\)".*/\1/p' "$report" | head -n1)
    disabled=$(sed -n 's/^[[:space:]]*disabled="\([0-9]*\)".*/\1/p' "$report" | head -n1)
  fi
  tests=${tests:-0} failures=${failures:-0}
  skips=$((${skips:-0} + ${disabled:-0}))
  # ctest failing for a reason of its own (no tests, a broken tree) still
  # counts as a failure.
  if [ "$status" -ne 0 ] && [ "$failures" -eq 0 ]; then
    failures=1
    tests=$((tests + 1))
  fi
  record "$name" $((tests - failures - skips)) "$failures" "$skips"
}

# Runs a libFuzzer target for a while on a copy of its seeds (the fuzzer adds
# what it finds to its corpus; the seeds in the tree stay as they are). Only
# its summary is printed, or its whole report when it found a failure; the
# failing input is kept in build/fuzz. One run counts as one test.
fuzz() {
  local target=$1 seconds=${KOLVERA_FUZZ_SECONDS:-$2} seeds=$3 dict=${4:-}
  local corpus log status=0
  corpus=$(mktemp -d -p "$work")
  log="$work/$target.log"
  cp "$seeds"/* "$corpus"/
  build/fuzz/fuzz/"$target" -max_total_time="$seconds" -close_fd_mask=2 \
    ${dict:+-dict="$dict"} -artifact_prefix=build/fuzz/"$target"- \
    "$corpus" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs' "$log" |
      sed "s/^/$target: /"
    record "fuzzing $target" 1 0 0
  else
    # Everything but the progress lines: the start-up lines and the report.
    grep -vE '^#[0-9]+[[:space:]]' "$log"
    echo "$target failed with status $status (full output: build/fuzz/$target.log)"
    cp "$log" build/fuzz/"$target".log
    record "fuzzing $target" 0 1 0
  fi
}

stage "formatting"
if git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror; then
  echo "every C++ file is formatted"
  record "formatting (clang-format)" 1 0 0
else
  record "formatting (clang-format)" 0 1 0
fi

stage "native build and unit tests"
build native && run_ctest "native: unit tests, tools, JavaScript" build/native

stage "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build native-asan --target kolvera_unit_tests &&
  run_ctest "AddressSanitizer + UBSan" build/native-asan

stage "unit tests under ThreadSanitizer"
build native-tsan --target kolvera_unit_tests &&
  run_ctest "ThreadSanitizer" build/native-tsan

stage "fuzzing the page message reader and bridge (60 s), the text conversions (30 s)"
if build fuzz --target rpc_fuzz convert_fuzz; then
  fuzz rpc_fuzz 60 fuzz/seeds fuzz/rpc_fuzz.dict
  fuzz convert_fuzz 30 fuzz/convert_seeds
fi

stage "Windows build: unit tests, resource checks and end-to-end tests under Wine"
# A fresh Wine prefix, so that nothing from an earlier run or from the user's
# own prefix changes what the tests see.
export WINEDEBUG=-all
wine_prefix=$(mktemp -d)
export WINEPREFIX=$wine_prefix
wineboot -i >/dev/null 2>&1
build windows && run_ctest "Windows build under Wine" build/windows

printf '\n=== summary ===\n'
printf '%s\n' "${table[@]}"
if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
