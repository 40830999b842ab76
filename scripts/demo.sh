#!/usr/bin/env bash
# The whole system at work, on this machine only. Installs what the build
# needs, builds the shipped (release) configuration, installs the bundle
# into a temporary folder with this machine's JDK as its runtime, prepares
# an update site (a demo Java launcher compressed with xz --format=lzma, a
# newer zip of the whole bundle, the manifest), serves it with the demo
# server on 127.0.0.1 and starts the launcher as a player would:
#   1. first start: nothing installed, the launcher hands over to the
#      updater, which downloads and installs the Java launcher and the new
#      bundle and starts the launcher again, which runs the Java launcher;
#   2. the next start: everything is current, the Java launcher runs;
#   3. an offline start: the server is gone, the installed game runs.
# Ends by itself, stops the server, removes the temporary folder and keeps
# the logs of every step in build/demo/logs. Exits non-zero when a step did
# not do what it should. Nothing but 127.0.0.1 is contacted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/demo"
logs="$build/logs"

"$root/scripts/install-deps.sh"

echo "=== build (release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target launcher nativeUpdater ovdesktop orvanta_demo_server \
      orvanta_test_jars orvanta_test_runtime

run=$(mktemp -d /tmp/orvanta-demo.XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  stop_bundle_processes
  rm -rf "$run"
}

# The processes that run an executable of the demo's bundle, by pid.
bundle_processes() {
  local exe pid
  for pid in /proc/[0-9]*; do
    exe=$(readlink "$pid/exe" 2>/dev/null) || continue
    case "$exe" in "$run"/*) echo "${pid#/proc/}" ;; esac
  done
}
stop_bundle_processes() {
  local pid
  for pid in $(bundle_processes); do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Waits until no process of the bundle runs any more: the hand-over, the
# updater and the restarted launcher each start the next one before they
# end, so this is the end of the whole chain. At most $1 seconds.
wait_for_bundle() {
  local deadline=$((SECONDS + $1))
  while [ -n "$(bundle_processes)" ]; do
    if [ $SECONDS -ge $deadline ]; then echo "demo: the bundle still runs after $1 s" >&2; return 1; fi
    sleep 0.1
  done
}

bundle="$run/Orvanta.app"
contents="$bundle/Contents"
site="$run/site"
data="$run/data"
appdata="$data/orvanta"
java_home=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
version=17

echo "=== install the bundle into $run"
cmake --install "$build" --prefix "$run" >/dev/null
mkdir -p "$contents/runtime/jre-x64" "$run/home" "$data" "$site/ov" "$site/files"
ln -s "$java_home" "$contents/runtime/jre-x64/$version"

echo "=== prepare the update site"
# The Java launcher, as the site offers it: LZMA-alone.
jar="$build/testing/java/demo.jar"
xz --format=lzma -c "$jar" >"$site/files/launcher.jar.lzma"
# A newer bundle: the same program with a build note of its own, so that
# its executable's SHA-1 differs, and a runtime of its own (jlink).
newer="$run/newer/Orvanta.app"
mkdir -p "$run/newer"
cp -a "$bundle" "$newer"
rm -rf "$newer/Contents/runtime"
mkdir -p "$newer/Contents/runtime/jre-x64"
cp -a "$build/testing/runtime" "$newer/Contents/runtime/jre-x64/$version"
printf 'Orvanta demo build 273\n' >"$run/newer/note"
objcopy --add-section .orvanta_build="$run/newer/note" "$newer/Contents/MacOS/launcher"
(cd "$newer" && zip -qry "$site/files/Orvanta.zip" Contents)

sha1() { sha1sum "$1" | cut -d' ' -f1; }
echo "=== start the demo server on 127.0.0.1"
# Files arrive at a pace that lets the progress window be watched.
"$build/testing/orvanta_demo_server" --pause-ms 30 "$site" >"$run/server.out" 2>"$run/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q '^ca ' "$run/server.out" && break; sleep 0.1; done
port=$(awk '$1 == "port" {print $2}' "$run/server.out")
ca=$(awk '$1 == "ca" {print $2}' "$run/server.out")
[ -n "$port" ] && [ -n "$ca" ] || { echo "demo: the server did not start" >&2; exit 1; }
echo "demo server: https://127.0.0.1:$port/ serves $site, its throw-away CA is $ca"
base="https://127.0.0.1:$port/files"
cat >"$site/ov/launcher.json" <<EOF
{
  "java": {
    "sha1": "$(sha1 "$jar")",
    "lzma": {"url": "$base/launcher.jar.lzma", "sha1": "$(sha1 "$site/files/launcher.jar.lzma")"}
  },
  "osx": {
    "apphash": "$(sha1 "$newer/Contents/MacOS/launcher")",
    "applink": "$base/Orvanta.zip",
    "downloadhash": "$(sha1 "$site/files/Orvanta.zip")",
    "64": {"jre": {"version": "$version"}}
  }
}
EOF
echo "manifest at https://127.0.0.1:$port/ov/launcher.json:"
sed 's/^/  /' "$site/ov/launcher.json"

# The player's environment: a home of the demo's own, loopback only.
player_env=(env -i "PATH=/usr/bin:/bin" "HOME=$run/home" "XDG_DATA_HOME=$data" "LANG=C.UTF-8"
            "TERM=${TERM:-dumb}" "no_proxy=*" "ORVANTA_MANIFEST_HOST=127.0.0.1:$port"
            "ORVANTA_CA_BUNDLE=$ca")
for name in DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR; do
  [ -n "${!name:-}" ] && player_env+=("$name=${!name}")
done
start_launcher() { "${player_env[@]}" "$contents/MacOS/launcher" "$@"; }

# Copies the logs of a step and shows the lines after the runtime facts.
keep_logs() {
  local step=$1 name
  mkdir -p "$logs/$step"
  for name in nativelog.txt updaterlog.txt; do
    [ -f "$appdata/$name" ] && cp "$appdata/$name" "$logs/$step/"
  done
  return 0
}
show_log() {
  echo "  -- $1 (after the runtime facts):"
  awk 'seen {print "  | " $0} /^x64: /{seen=1}' "$1"
}
expect_line() {
  grep -qxF -- "$2" "$1" || { echo "demo: $1 lacks the line: $2" >&2; exit 1; }
}

rm -rf "$logs"
echo
echo "=== step 1: the first start; no launcher.jar is installed yet, the bundle is outdated"
echo "    (the launcher hands over to the updater, which shows its progress, installs both"
echo "     and starts the launcher again, which runs the demo Java launcher)"
status=0
start_launcher --username Demo --demo first-start || status=$?
keep_logs 1-hand-over
wait_for_bundle 300
keep_logs 1-after-update
echo "the first launcher ended with exit status $status after the hand-over"
show_log "$logs/1-hand-over/nativelog.txt"
show_log "$logs/1-after-update/updaterlog.txt"
show_log "$logs/1-after-update/nativelog.txt"
expect_line "$logs/1-hand-over/nativelog.txt" "We need to update!"
expect_line "$logs/1-after-update/nativelog.txt" "Java done!"
[ "$(sha1 "$contents/MacOS/launcher")" = "$(sha1 "$newer/Contents/MacOS/launcher")" ] ||
  { echo "demo: the bundle was not updated" >&2; exit 1; }
echo "the bundle now runs the newer launcher ($(sha1 "$contents/MacOS/launcher"))"

echo
echo "=== step 2: the next start; everything is current"
start_launcher --username Demo --demo up-to-date
wait_for_bundle 60
keep_logs 2-up-to-date
show_log "$logs/2-up-to-date/nativelog.txt"
expect_line "$logs/2-up-to-date/nativelog.txt" "Java done!"

echo
echo "=== step 3: an offline start; the server is stopped"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""
sed 's/^/  /' "$run/server.err"
start_launcher --username Demo --demo offline
wait_for_bundle 60
keep_logs 3-offline
show_log "$logs/3-offline/nativelog.txt"
expect_line "$logs/3-offline/nativelog.txt" "Failed to download config file"
expect_line "$logs/3-offline/nativelog.txt" "Java done!"

echo
echo "=== done: every step did what it should; the logs of each step are in $logs"
