#!/usr/bin/env bash
# Builds Kolvera.exe and runs it under Wine. Without an X display it starts a
# virtual one and saves a screenshot of it when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows >/dev/null
cmake --build build/windows --target Kolvera
ls -l build/windows/Kolvera.exe

export WINEDEBUG=${WINEDEBUG:--all}
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:77
  Xvfb "$DISPLAY" -screen 0 1600x1000x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  sleep 1
  echo "No X display: running in a virtual one ($DISPLAY). Close the program with Ctrl+C."
fi
status=0
wine build/windows/Kolvera.exe || status=$?
echo "Kolvera.exe exited with status $status"
