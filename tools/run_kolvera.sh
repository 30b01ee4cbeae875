#!/usr/bin/env bash
# Builds Kolvera.exe and runs it under Wine. With an X display the program
# runs until it is closed. Without one it runs in a virtual display for a
# few seconds, a screenshot is saved to artifacts/kolvera-run.png, and the
# program is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
# The program alone: its tests need more than this command installs.
cmake --preset windows -DKOLVERA_BUILD_TESTS=OFF >/dev/null
cmake --build build/windows --target Kolvera
ls -l build/windows/Kolvera.exe

export WINEDEBUG=${WINEDEBUG:--all}
if [ -n "${DISPLAY:-}" ]; then
  status=0
  wine build/windows/Kolvera.exe || status=$?
  echo "Kolvera.exe exited with status $status"
  exit 0
fi

export DISPLAY=:77
Xvfb "$DISPLAY" -screen 0 1600x1000x24 >/dev/null 2>&1 &
xvfb_pid=$!
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
sleep 1
wine build/windows/Kolvera.exe &
sleep "${KOLVERA_RUN_SECONDS:-30}"
mkdir -p artifacts
if command -v import >/dev/null; then
  import -window root artifacts/kolvera-run.png && echo "Screenshot: artifacts/kolvera-run.png"
fi
