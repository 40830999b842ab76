#!/usr/bin/env bash
# The whole system at work, on this machine only. Installs what the build
# needs, builds the publisher's tool, makes a throw-away signing key with it,
# builds the shipped (release) configuration with that key's public half
# built in, installs the bundle into a temporary folder with this machine's
# JDK as its runtime, publishes a signed release (a demo Java launcher and a
# newer bundle) with orvanta-release, serves it with the demo server on
# 127.0.0.1 and starts the launcher as a player would:
#   1. first start: nothing installed, the launcher hands over to the
#      updater, which downloads and installs the Java launcher and the new
#      bundle and starts the launcher again, which runs the Java launcher;
#   2. the next start: everything is current, the Java launcher runs;
#   3. a tampered manifest: one byte changed on the server, the signature
#      no longer verifies, nothing is downloaded and the installed game runs;
#   4. a second release whose launcher.jar comes as a patch;
#   5. a third release whose bundle (the launcher rebuilt, one runtime file
#      changed) the updater builds from the installed one by patches; the
#      bytes fetched are printed against the whole bundle zip;
#   6. the key leaks and is revoked: root 2, signed by the old key and two
#      new ones, names three new release keys (two needed); a release
#      signed by the leaked key is refused at the start that takes root 2,
#      and the same release signed by two of the new keys is used;
#   7. an offline start: the server is gone, the installed game runs.
# Ends by itself, stops the server, removes the temporary folder and keeps
# the logs of every step in build/demo/logs. Exits non-zero when a step did
# not do what it should. Nothing but 127.0.0.1 is contacted.
#
# With --through-proxy every step runs behind squid on 127.0.0.1, which
# asks for a user name and password (Basic): the player's environment names
# the proxy (https_proxy) and the credentials lie in the data folder's
# proxy-credentials.txt; squid's access log shows each tunnel at the end.
set -euo pipefail
through_proxy=0
for argument in "$@"; do
  case "$argument" in
    --through-proxy) through_proxy=1 ;;
    *) echo "usage: scripts/demo.sh [--through-proxy]" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/demo"
signed_build="$root/build/demo-signed"
logs="$build/logs"
# Parallel build jobs (JOBS=N to share the machine).
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

echo "=== build the publisher's tool, the demo server and the demo's Java pieces (release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target orvanta-release orvanta_demo_server \
      orvanta_test_jars orvanta_test_runtime
tool="$build/release/orvanta-release"

run=$(mktemp -d /tmp/orvanta-demo.XXXXXX)
server_pid=""
squid_pid=""
squid_dir=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$squid_pid" ]; then kill "$squid_pid" 2>/dev/null || true; wait "$squid_pid" 2>/dev/null || true; fi
  if [ -n "$squid_dir" ]; then rm -rf "$squid_dir"; fi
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

echo "=== a throw-away signing key (its private half stays in $run and goes with it)"
"$tool" keygen "$run/demo-key.pem" | tee "$run/keygen.out"
public_key=$(tail -n 1 "$run/keygen.out")

echo "=== build the bundle (release) with the demo key and a loopback manifest host built in"
cmake -S "$root" -B "$signed_build" -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_TESTS=OFF \
      -DORVANTA_BUILD_BENCHMARKS=OFF -DORVANTA_FAULT_INJECTION=OFF -DORVANTA_SANITIZE=OFF \
      "-DORVANTA_MANIFEST_KEYS=$public_key" -DORVANTA_MANIFEST_HOST=127.0.0.1 >/dev/null
cmake --build "$signed_build" -j "$jobs" --target launcher nativeUpdater ovdesktop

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
cmake --install "$signed_build" --prefix "$run" --component launcher >/dev/null
mkdir -p "$contents/runtime/jre-x64" "$run/home" "$data" "$site"
ln -s "$java_home" "$contents/runtime/jre-x64/$version"

echo "=== prepare the release"
jar="$build/testing/java/demo.jar"
# A newer bundle: the same program with a build note of its own, so that
# its executable's SHA-1 differs, and a runtime of its own (jlink).
newer="$run/newer/Orvanta.app"
mkdir -p "$run/newer"
cp -a "$bundle" "$newer"
rm -rf "$newer/Contents/runtime"
mkdir -p "$newer/Contents/runtime/jre-x64"
cp -a "$build/testing/runtime" "$newer/Contents/runtime/jre-x64/$version"
printf 'Orvanta demo build 273\n' >"$run/newer/note"
objcopy --add-section .orvanta_note="$run/newer/note" "$newer/Contents/MacOS/launcher"
"$tool" inspect "$newer" | sed 's/^/  /'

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
# The release, made and signed by the publisher's tool into the folder the
# server serves: the launcher archive, the bundle zip, the manifest and its
# signature.
"$tool" publish --jar "$jar" --bundle "$newer" --runtime-version "$version" \
        --base-url "https://127.0.0.1:$port" --key "$run/demo-key.pem" --version 1 \
        --expires-days 7 --out "$site"
# Checked as players will meet it: fetched from the server over HTTPS.
ORVANTA_CA_BUNDLE="$ca" "$tool" verify --key-base64 "$public_key" \
    "https://127.0.0.1:$port/ov/launcher.json" | sed 's/^/  /'
echo "manifest at https://127.0.0.1:$port/ov/launcher.json (signature beside it, launcher.json.sig):"
sed 's/^/  /' "$site/ov/launcher.json"

# The player's environment: a home of the demo's own, loopback only; with
# --through-proxy, behind squid.
proxy_env=("no_proxy=*")
if [ "$through_proxy" = 1 ]; then
  echo "=== start squid on 127.0.0.1, asking for a user name and password"
  # A folder of its own that squid's user (proxy) may enter: the demo's
  # folder is the player's alone.
  squid_dir=$(mktemp -d /tmp/orvanta-demo-squid.XXXXXX)
  mkdir -p "$appdata"
  proxy_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  openssl passwd -apr1 "$proxy_password" | sed 's/^/player:/' >"$squid_dir/passwd"
  squid_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$squid_dir/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
auth_param basic program /usr/lib/squid/basic_ncsa_auth $squid_dir/passwd
auth_param basic realm orvanta-demo
acl authed proxy_auth REQUIRED
acl clients src 127.0.0.1/32
http_access allow clients authed
http_access deny all
cache deny all
logformat ov %Ss/%03>Hs %rm %ru %un
access_log stdio:$squid_dir/access.log logformat=ov
cache_log $squid_dir/cache.log
cache_store_log none
pid_filename $squid_dir/squid.pid
coredump_dir $squid_dir
netdb_filename none
pinger_enable off
shutdown_lifetime 0 seconds
dns_nameservers 127.0.0.1
cache_effective_user proxy
CONF
  chown -R proxy:proxy "$squid_dir"
  /usr/sbin/squid -N -f "$squid_dir/squid.conf" >"$squid_dir/squid.out" 2>&1 &
  squid_pid=$!
  squid_up=0
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$squid_port") 2>/dev/null; then squid_up=1; break; fi
    sleep 0.1
  done
  [ "$squid_up" = 1 ] || { echo "demo: squid did not start:" >&2; cat "$squid_dir/cache.log" "$squid_dir/squid.out" >&2; exit 1; }
  # The player's credentials, where the player's message says they go.
  (umask 077; printf 'player:%s\n' "$proxy_password" >"$appdata/proxy-credentials.txt")
  proxy_env=("https_proxy=http://127.0.0.1:$squid_port")
  echo "squid: http://127.0.0.1:$squid_port, user player, the password in $appdata/proxy-credentials.txt"
fi
player_env=(env -i "PATH=/usr/bin:/bin" "HOME=$run/home" "XDG_DATA_HOME=$data" "LANG=C.UTF-8"
            "TERM=${TERM:-dumb}" "${proxy_env[@]}" "ORVANTA_MANIFEST_HOST=127.0.0.1:$port"
            "ORVANTA_CA_BUNDLE=$ca")
for name in DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR; do
  [ -n "${!name:-}" ] && player_env+=("$name=${!name}")
done
start_launcher() { "${player_env[@]}" "$contents/MacOS/launcher" "$@"; }

# Removes the logs before a step, so that a step keeps only what it wrote.
clear_logs() { rm -f "$appdata/nativelog.txt" "$appdata/updaterlog.txt"; }
# Copies the given logs (default: both) of a step.
keep_logs() {
  local step=$1 name
  shift
  [ $# -gt 0 ] || set -- nativelog.txt updaterlog.txt
  mkdir -p "$logs/$step"
  for name in "$@"; do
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
clear_logs
start_launcher --username Demo --demo first-start || status=$?
# The launcher's own log, before the restarted launcher replaces it (the
# updater's is still being written: it is kept once the update is done).
keep_logs 1-hand-over nativelog.txt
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
clear_logs
start_launcher --username Demo --demo up-to-date
wait_for_bundle 60
keep_logs 2-up-to-date
show_log "$logs/2-up-to-date/nativelog.txt"
expect_line "$logs/2-up-to-date/nativelog.txt" "Java done!"

echo
echo "=== step 3: a tampered manifest; one byte changed on the server"
echo "    (the signature no longer verifies: nothing is downloaded, the installed game runs)"
cp "$site/ov/launcher.json" "$run/launcher.json.signed"
sed -i '0,/"version" : 1/s//"version" : 2/' "$site/ov/launcher.json"
cmp -s "$site/ov/launcher.json" "$run/launcher.json.signed" && { echo "demo: the manifest was not changed" >&2; exit 1; }
clear_logs
start_launcher --username Demo --demo tampered
wait_for_bundle 60
keep_logs 3-tampered
show_log "$logs/3-tampered/nativelog.txt"
expect_line "$logs/3-tampered/nativelog.txt" \
  "Manifest refused: the signature does not verify with any built-in key over the bytes received"
expect_line "$logs/3-tampered/nativelog.txt" "Java done!"
if grep -qxF "We need to update!" "$logs/3-tampered/nativelog.txt"; then
  echo "demo: the tampered manifest was used" >&2; exit 1
fi
[ ! -e "$appdata/updaterlog.txt" ] || { echo "demo: the tampered manifest started the updater" >&2; exit 1; }
cp "$run/launcher.json.signed" "$site/ov/launcher.json"

echo
echo "=== step 4: a second release; only launcher.jar changed, and it comes as a patch"
echo "    (published with --delta-from the first release's jar: the updater fetches the patch"
echo "     instead of the whole archive, rebuilds the new jar and checks it before installing it)"
mkdir -p "$run/release-2"
cp "$jar" "$run/release-2/demo.jar"
python3 - "$run/release-2/demo.jar" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a", zipfile.ZIP_DEFLATED) as jar:
    jar.writestr("net/orvanta/launcher/release.txt", "Orvanta demo launcher, release 2\n")
PY
"$tool" publish --jar "$run/release-2/demo.jar" --bundle "$newer" --runtime-version "$version" \
        --base-url "https://127.0.0.1:$port" --key "$run/demo-key.pem" --version 2 \
        --expires-days 7 --delta-from "$jar" --out "$run/site-2"
cp -a "$run/site-2/." "$site/"
clear_logs
start_launcher --username Demo --demo patched
wait_for_bundle 120
keep_logs 4-patched
show_log "$logs/4-patched/updaterlog.txt"
expect_line "$logs/4-patched/updaterlog.txt" "Patch applied: the new launcher.jar is exact"
expect_line "$logs/4-patched/nativelog.txt" "Java done!"
[ "$(sha1 "$appdata/launcher.jar")" = "$(sha1 "$run/release-2/demo.jar")" ] ||
  { echo "demo: the second release's launcher.jar was not installed" >&2; exit 1; }
grep -h '^Launcher patch from \|ovdelta: HTTP status 200' "$logs/4-patched/updaterlog.txt" | sed 's/^/  fetched: /'

echo
echo "=== step 5: a third release; a new bundle, built from the installed one by patches"
echo "    (the launcher rebuilt and one runtime file changed, published with --bundle-from the"
echo "     installed release's bundle: the updater fetches patches of the changed files only,"
echo "     copies the others from the installed bundle and installs the new tree)"
third="$run/third/Orvanta.app"
mkdir -p "$run/third"
cp -a "$newer" "$third"
printf 'Orvanta demo build 274\n' >"$run/third/note"
objcopy --update-section .orvanta_note="$run/third/note" "$third/Contents/MacOS/launcher"
sed -i 's/^networkaddress\.cache\.negative\.ttl=10$/networkaddress.cache.negative.ttl=5/' \
    "$third/Contents/runtime/jre-x64/$version/conf/security/java.security"
cmp -s "$third/Contents/runtime/jre-x64/$version/conf/security/java.security" \
    "$newer/Contents/runtime/jre-x64/$version/conf/security/java.security" &&
  { echo "demo: the third bundle's runtime file was not changed" >&2; exit 1; }
"$tool" publish --jar "$run/release-2/demo.jar" --bundle "$third" --runtime-version "$version" \
        --base-url "https://127.0.0.1:$port" --key "$run/demo-key.pem" --version 3 \
        --expires-days 7 --bundle-from "$newer" --out "$run/site-3"
cp -a "$run/site-3/." "$site/"
read -r third_zip_url third_zip_size < <(python3 -c 'import json, sys; osx = json.load(open(sys.argv[1]))["osx"]
print(osx["applink"], osx["downloadsize"])' "$run/site-3/ov/launcher.json")
clear_logs
start_launcher --username Demo --demo bundle-patched
wait_for_bundle 120
keep_logs 5-bundle-patched
show_log "$logs/5-bundle-patched/updaterlog.txt"
grep -q '^Installed the new bundle from its file list: ' "$logs/5-bundle-patched/updaterlog.txt" ||
  { echo "demo: the new bundle was not installed from its file list" >&2; exit 1; }
expect_line "$logs/5-bundle-patched/nativelog.txt" "Java done!"
if grep -qF "$third_zip_url" "$logs/5-bundle-patched/updaterlog.txt"; then
  echo "demo: the whole bundle zip was fetched" >&2; exit 1
fi
# Every file of the new release, with its mode and content, and nothing else.
tree_listing() {
  (cd "$1" && find . -type f -print0 | sort -z |
     while IFS= read -r -d '' file; do echo "$(stat -c %a "$file") $(sha256sum "$file")"; done)
}
tree_listing "$contents" >"$run/installed.tree"
tree_listing "$third/Contents" >"$run/release-3.tree"
diff "$run/installed.tree" "$run/release-3.tree" >&2 ||
  { echo "demo: the installed bundle is not the third release's" >&2; exit 1; }
fetched=$(awk '/^Download attempt .*: HTTP status 2[0-9][0-9], [0-9]+ bytes received/ {
                 for (i = 1; i < NF; i++) if ($(i + 1) == "bytes") total += $i } END {print total + 0}' \
          "$logs/5-bundle-patched/updaterlog.txt")
[ "$fetched" -gt 0 ] && [ "$fetched" -lt "$third_zip_size" ] ||
  { echo "demo: $fetched bytes fetched for a bundle zip of $third_zip_size bytes" >&2; exit 1; }
grep -h '^The new bundle is built from the installed one: \|^Download attempt ' \
  "$logs/5-bundle-patched/updaterlog.txt" | sed 's/^/  fetched: /'
echo "the installed bundle is the third release's, file by file; the updater fetched $fetched bytes" \
     "instead of the whole zip's $third_zip_size ($(awk -v f="$fetched" -v z="$third_zip_size" 'BEGIN {printf "%.3f", 100 * f / z}') %)"

echo
echo "=== step 6: the key leaks; root 2 revokes it and two of three new keys sign releases"
echo "    (root 2 is signed by the old key, as root 1 asks, and by two new root keys; the"
echo "     release signed by the leaked key is refused at the start that takes root 2)"
for name in root-a root-b release-a release-b release-c; do
  "$tool" keygen "$run/$name.pem" >"$run/$name.out"
done
pub() { tail -n 1 "$run/$1.out"; }
"$tool" root new --version 2 --root-key-base64 "$(pub root-a),$(pub root-b)" --root-threshold 2 \
        --release-key-base64 "$(pub release-a),$(pub release-b),$(pub release-c)" --release-threshold 2 \
        --expires-days 365 --release-floor 2 --out "$run/root2.json"
for signer in demo-key root-a root-b; do "$tool" root sign "$run/root2.json" --key "$run/$signer.pem"; done
"$tool" root check "$run/root2.json" --previous "$bundle"
"$tool" root install "$run/root2.json" --out "$site"
"$tool" publish --jar "$run/release-2/demo.jar" --bundle "$third" --runtime-version "$version" \
        --base-url "https://127.0.0.1:$port" --key "$run/demo-key.pem" --version 4 \
        --expires-days 7 --out "$run/site-4-leaked"
cp -a "$run/site-4-leaked/." "$site/"
clear_logs
start_launcher --username Demo --demo revoked
wait_for_bundle 60
keep_logs 6-revoked
show_log "$logs/6-revoked/nativelog.txt"
grep -q '^Root 2 accepted: 3 release keys, 2 needed' "$logs/6-revoked/nativelog.txt" ||
  { echo "demo: root 2 was not accepted" >&2; exit 1; }
expect_line "$logs/6-revoked/nativelog.txt" \
  "Manifest refused: the signatures verify with 0 of the release keys of root 2, 2 needed, over the bytes received"
expect_line "$logs/6-revoked/nativelog.txt" "Java done!"
"$tool" publish --jar "$run/release-2/demo.jar" --bundle "$third" --runtime-version "$version" \
        --base-url "https://127.0.0.1:$port" --key "$run/release-a.pem" --key "$run/release-c.pem" \
        --root "$run/root2.json" --version 4 --expires-days 7 --out "$run/site-4"
cp -a "$run/site-4/." "$site/"
ORVANTA_CA_BUNDLE="$ca" "$tool" verify --key-base64 "$(pub release-a)" --built-in-keys "$public_key" \
    "https://127.0.0.1:$port/ov/launcher.json" | grep 'root' | sed 's/^/  /'
clear_logs
start_launcher --username Demo --demo two-of-three
wait_for_bundle 60
keep_logs 6-two-of-three
show_log "$logs/6-two-of-three/nativelog.txt"
grep -q '^Manifest signatures verified with release keys 1, 3 of root 2 (2 needed): release 4' \
  "$logs/6-two-of-three/nativelog.txt" || { echo "demo: the release of the new keys was not used" >&2; exit 1; }
expect_line "$logs/6-two-of-three/nativelog.txt" "Java done!"

echo
echo "=== step 7: an offline start; the server is stopped"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""
sed 's/^/  /' "$run/server.err"
clear_logs
start_launcher --username Demo --demo offline
wait_for_bundle 60
keep_logs 7-offline
show_log "$logs/7-offline/nativelog.txt"
expect_line "$logs/7-offline/nativelog.txt" "Failed to download config file"
expect_line "$logs/7-offline/nativelog.txt" "Java done!"

if [ "$through_proxy" = 1 ]; then
  echo
  echo "=== what reached squid"
  tunnels=$(grep -c "^TCP_TUNNEL/200 CONNECT 127.0.0.1:$port player\$" "$squid_dir/access.log" || true)
  sort "$squid_dir/access.log" | uniq -c | sed 's/^/  /'
  [ "$tunnels" -ge 4 ] || { echo "demo: only $tunnels tunnels went through squid" >&2; exit 1; }
  if grep -rqF -- "$proxy_password" "$logs"; then echo "demo: the proxy's password is in a log" >&2; exit 1; fi
  mkdir -p "$logs/squid" && cp "$squid_dir/access.log" "$logs/squid/"
  expect_line "$logs/2-up-to-date/nativelog.txt" "Specified proxy is used"
fi

echo
echo "=== done: every step did what it should; the logs of each step are in $logs"
