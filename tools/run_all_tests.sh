#!/usr/bin/env bash
# Builds and runs every test of the project: the portable core natively and
# under the sanitizers, the bridge in a real JavaScript engine, a short fuzz
# run, and the Windows build (unit tests and end-to-end tests) under Wine in
# a virtual X display. Expects the packages that the README's test command
# installs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stage() { printf '\n=== %s ===\n' "$*"; }

stage "formatting"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

stage "native build and unit tests"
cmake --preset native >/dev/null
cmake --build build/native -j "$jobs"
ctest --test-dir build/native --output-on-failure

stage "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset native-asan >/dev/null
cmake --build build/native-asan -j "$jobs" --target kolvera_unit_tests
ctest --test-dir build/native-asan --output-on-failure

stage "unit tests under ThreadSanitizer"
cmake --preset native-tsan >/dev/null
cmake --build build/native-tsan -j "$jobs" --target kolvera_unit_tests
ctest --test-dir build/native-tsan --output-on-failure

stage "fuzzing the page message reader and bridge (60 s)"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs" --target rpc_fuzz
# The fuzzer adds what it finds to its corpus: it works on a copy, so the
# seeds in the tree stay as they are. A failing input is kept in build/fuzz.
fuzz_corpus=$(mktemp -d)
cp fuzz/seeds/* "$fuzz_corpus"/
fuzz_status=0
build/fuzz/fuzz/rpc_fuzz -max_total_time=60 -close_fd_mask=2 \
  -dict=fuzz/rpc_fuzz.dict -artifact_prefix=build/fuzz/ \
  "$fuzz_corpus" || fuzz_status=$?
rm -rf "$fuzz_corpus"
[ "$fuzz_status" -eq 0 ]
cmake --build build/fuzz -j "$jobs" --target convert_fuzz
fuzz_corpus=$(mktemp -d)
cp fuzz/convert_seeds/* "$fuzz_corpus"/
build/fuzz/fuzz/convert_fuzz -max_total_time=30 -artifact_prefix=build/fuzz/ \
  "$fuzz_corpus" || fuzz_status=$?
rm -rf "$fuzz_corpus"
[ "$fuzz_status" -eq 0 ]

stage "Windows build: unit tests, resource checks and end-to-end tests under Wine"
# A fresh Wine prefix, so that nothing from an earlier run or from the user's
# own prefix changes what the tests see.
export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d)
export WINEPREFIX
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1
cmake --preset windows >/dev/null
cmake --build build/windows -j "$jobs"
ctest --test-dir build/windows --output-on-failure
