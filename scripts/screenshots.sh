#!/usr/bin/env bash
# Takes the pictures in docs/ of the progress window and of a message box:
# builds the desktop probe, starts an X server of its own (Xvfb, no TCP),
# shows each window the way the updater and the launcher do and writes PNGs
# of them into docs/. Everything it starts is stopped when it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/tests"}
docs="$root/docs"

"$root/scripts/install-deps.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target desktop_probe -j "$(nproc)" >/dev/null
probe="$build/desktop/desktop_probe"

work=$(mktemp -d)
xvfb_pid=""
probe_pid=""
cleanup() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null && wait "$probe_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshots: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' < "$work/display")"
export HOME="$work" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" LC_ALL=C.UTF-8

# Runs the probe in the background until its output holds the text.
start_probe() {
  local ready=$1; shift
  "$probe" "$@" >"$work/probe.out" 2>"$work/probe.err" &
  probe_pid=$!
  for _ in $(seq 300); do
    grep -q "$ready" "$work/probe.out" && return 0
    sleep 0.1
  done
  echo "screenshots: the window did not appear" >&2
  cat "$work/probe.err" >&2
  exit 1
}

stop_probe() {
  kill "$probe_pid" 2>/dev/null || true
  wait "$probe_pid" 2>/dev/null || true
  probe_pid=""
}

# Waits until the window is drawn, then writes its PNG.
capture() {
  local window
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orvanta updater$' | head -n 1)
  sleep 0.5
  import -window "$window" "png:$1"
  echo "screenshots: $1 ($(identify -format '%wx%h' "$1"))"
}

mkdir -p "$docs"
start_probe ready window "Downloading runtime" "12.34 / 45.00 MB" 27
capture "$docs/progress-window.png"
stop_probe

start_probe "dialog" message "Orvanta updater" "Unable to download Orvanta. Please try again later." OK
capture "$docs/message-box.png"
stop_probe
