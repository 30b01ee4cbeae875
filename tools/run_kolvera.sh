#!/usr/bin/env bash
# Builds Kolvera.exe and runs it under Wine, in a Wine prefix of the
# project's own (build/wine-prefix, made on first use), so that no Wine
# program of the user's own prefix is touched.
#
# With an X display the program runs there until its window is closed.
# Without one the script starts a private virtual display, waits until the
# program's window or its start-up error box is shown, saves a screenshot to
# build/windows/artifacts/kolvera-run.png, closes the program as a user would
# (OK on the box, or the window's close) and prints its exit status. Only
# what the script started is ended.
set -euo pipefail
cd "$(dirname "$0")/.."

# The program alone. Once configured, the build itself configures again
# when a CMake file changes.
[ -f build/windows/build.ninja ] || cmake --preset windows >/dev/null
cmake --build build/windows --target Kolvera
exe=build/windows/Kolvera.exe
echo "Built $exe ($(stat -c %s "$exe") bytes)"

headless=false
[ -z "${DISPLAY:-}" ] && headless=true
if $headless; then
  missing=()
  for tool in Xvfb:xvfb xdotool:xdotool xprop:x11-utils import:imagemagick; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Without an X display this needs: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

export WINEPREFIX="$PWD/build/wine-prefix"
export WINEDEBUG=${WINEDEBUG:--all}
# No Wine Mono or Gecko: the program needs neither, and their installers
# would ask on screen while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX (first run only, about 15 s;" \
    "Wine's messages go to build/wine-prefix.log)"
  mkdir -p build
  # Made without a display, and waited for: while Wine processes that
  # started without one last, the program would share their windowless
  # desktop.
  (unset DISPLAY; wineboot -i && wineserver -w) >build/wine-prefix.log 2>&1
fi

# Whether the prefix already has X11 driver value $1 set to $2.
x11_driver_value_is() {
  awk -v want="\"$1\"=\"$2\"" '
    /^\[/ { inside = index($0, "[Software\\\\Wine\\\\X11 Driver]") == 1 }
    inside && $0 == want { found = 1 }
    END { exit !found }' "$WINEPREFIX/user.reg" 2>/dev/null
}
x11_key='HKCU\Software\Wine\X11 Driver'

if ! $headless; then
  # On a real desktop the window manager frames the window.
  for value in Managed Decorated; do
    if grep -q "^\"$value\"=" "$WINEPREFIX/user.reg" 2>/dev/null; then
      wine reg delete "$x11_key" /v "$value" /f >/dev/null 2>&1 || true
    fi
  done
  echo "Running Kolvera.exe on display $DISPLAY; close its window to end it."
  status=0
  wine "$exe" || status=$?
  echo "Kolvera.exe exited with status $status"
  exit 0
fi

# A virtual display has no window manager: Wine draws the frames itself, so
# the screenshot shows the caption, as in the end-to-end tests.
if ! x11_driver_value_is Managed N || ! x11_driver_value_is Decorated Y; then
  wine reg add "$x11_key" /v Managed /d N /f >/dev/null 2>&1
  wine reg add "$x11_key" /v Decorated /d Y /f >/dev/null 2>&1
  # These ran without a display too.
  wineserver -w
fi

artifacts=build/windows/artifacts
screenshot=$artifacts/kolvera-run.png
log=$artifacts/kolvera-run.log
mkdir -p "$artifacts"
rm -f "$screenshot" "$log"
work=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  # The rest of this prefix's Wine processes end with its server; the
  # display goes only after them.
  if [ -n "$xvfb_pid" ]; then
    timeout 10 wineserver -w 2>/dev/null || wineserver -k 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Xvfb picks a free display number itself and writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp \
  3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if ! [ -s "$work/display" ]; then
  echo "The virtual display (Xvfb) did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
echo "Started a virtual display ($DISPLAY) for this run"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

started=$(now)
wine "$exe" 2>"$log" &
program_pid=$!

# Finds the program's top-level windows (both are captioned "Kolvera"): the
# main window is resizable, the message box is not.
main_window=""
box=""
find_windows() {
  local id functions
  for id in $(xdotool search --onlyvisible --name '^Kolvera$' 2>/dev/null); do
    functions=$(xprop -id "$id" _MOTIF_WM_HINTS 2>/dev/null |
      sed -n 's/^.*= *[^,]*, *\([0-9a-fx]*\),.*$/\1/p')
    if [ -n "$functions" ] && ((functions & 2)); then
      main_window=$id
    else
      box=$id
    fi
  done
}

# Waits until the error box is there, or the main window has been shown for
# a while without one, or the program has ended; 30 s at most.
main_since=""
while kill -0 "$program_pid" 2>/dev/null; do
  find_windows
  [ -n "$box" ] && break
  if [ -n "$main_window" ]; then
    [ -n "$main_since" ] || main_since=$(now)
    awk -v d="$(elapsed "$main_since")" 'BEGIN { exit !(d >= 3) }' && break
  fi
  if awk -v d="$(elapsed "$started")" 'BEGIN { exit !(d >= 30) }'; then
    echo "No window of Kolvera.exe appeared within 30 s" >&2
    break
  fi
  sleep 0.1
done

# The screenshot is taken once two captures in a row agree, so the window
# is fully painted.
take_screenshot() {
  import -window root "$work/a.png"
  for _ in $(seq 20); do
    import -window root "$work/b.png"
    cmp -s "$work/a.png" "$work/b.png" && break
    mv "$work/b.png" "$work/a.png"
  done
  mv "$work/a.png" "$screenshot"
}

if [ -n "$box" ]; then
  take_screenshot
  echo "Kolvera.exe shows its start-up error box (under Wine there is no" \
    "WebView2 Runtime); pressing its OK button"
  xdotool windowfocus --sync "$box" key Return
elif [ -n "$main_window" ]; then
  take_screenshot
  echo "Kolvera.exe shows its window; closing it (Alt+F4)"
  xdotool windowfocus --sync "$main_window" key alt+F4
fi

status=""
for _ in $(seq 100); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
killed=false
if kill -0 "$program_pid" 2>/dev/null; then
  echo "Kolvera.exe did not end within 10 s; ending it" >&2
  kill "$program_pid"
  killed=true
fi
wait "$program_pid" && status=0 || status=$?
program_pid=""
if [ -s "$log" ]; then
  echo "Kolvera.exe wrote (standard error, also in $log):"
  sed 's/^/  /' "$log"
fi
echo "Kolvera.exe exited with status $status after $(elapsed "$started") s"
if [ -f "$screenshot" ]; then
  echo "Screenshot: $screenshot"
else
  echo "No screenshot: the program showed no window" >&2
  exit 1
fi
! $killed
