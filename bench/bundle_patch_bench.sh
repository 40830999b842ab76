#!/usr/bin/env bash
# What a bundle update costs a player when the manifest lists the bundle as
# a tree of files (osx/tree) with patches from the previous release, on a
# real runtime family: Debian's two newest builds of openjdk-17-jre-headless
# (fetched with apt-get download, links resolved inside each package by
# bench/resolve_runtime.py). Builds three bundles with the shipped build of
# the launcher and the updater:
#   release 1  runtime A
#   release 2  runtime B, the same executables          (a runtime update)
#   release 3  runtime B, rebuilt executables            (a launcher update)
# publishes each with orvanta-release (2 and 3 with --bundle-from the one
# before) and prints, for 1 -> 2 and 2 -> 3: the bytes a player of the
# previous release fetches against the full bundle zip, per file kind and
# per method; the time and peak memory of each publish; and, in the same
# run, the standard tool's figure for the same files (zstd -19 --long
# --patch-from each changed file, summed).
#
#   bench/bundle_patch_bench.sh BUILD_DIR
#
# BUILD_DIR is a configured and built tree with orvanta-release and
# bench/delta_tool (release
# configuration, as shipped: e.g. build/demo after scripts/demo.sh). The
# bundles' executables are built beside it in BUILD_DIR-bench-bundle and
# BUILD_DIR-bench-bundle-rebuilt (release configuration, a throw-away key
# built in; the rebuilt one also trusts a second key, as a key rotation
# would). The packages are kept in BUILD_DIR-bench-runtimes for later runs.
# Then bench/bundle_update_bench runs the installed updater of BUILD_DIR's
# bundle against a loopback server (ORVANTA_MANIFEST_HOST names it) for
# the runtime update, by the tree and by the whole zip. The work folder is
# removed at the end. Needs apt-get, dpkg-deb,
# python3, zstd and GNU time.
set -euo pipefail

build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/..")
tool="$build/release/orvanta-release"
jar="$build/testing/java/demo.jar"
[ -f "$jar" ] || jar=$(find "$build/testing/java" -name '*.jar' | head -n 1)
cache="$build-bench-runtimes"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-bundle-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$cache"

# The two newest versions the registry serves.
mapfile -t versions < <(apt-cache madison openjdk-17-jre-headless | awk '{print $3}' | sort -uV | tail -n 2)
[ "${#versions[@]}" -eq 2 ] || { echo "fewer than two versions of openjdk-17-jre-headless are offered" >&2; exit 1; }
for i in 0 1; do
  v=${versions[$i]}
  deb=$(ls "$cache"/openjdk-17-jre-headless_"${v/:/%3a}"_*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    (cd "$cache" && apt-get download "openjdk-17-jre-headless=$v" >/dev/null 2>&1)
    deb=$(ls "$cache"/openjdk-17-jre-headless_*"${v##*:}"_*.deb | head -n 1)
  fi
  mkdir -p "$work/package-$i"
  dpkg-deb -x "$deb" "$work/package-$i"
  python3 "$source_dir/bench/resolve_runtime.py" "$work/package-$i" \
      "$work/package-$i/usr/lib/jvm/java-17-openjdk-amd64" "$work/runtime-$i" 2>/dev/null
  rm -rf "$work/package-$i"
  "$work/runtime-$i/bin/java" -version 2>&1 | head -n 1 | sed "s/^/runtime $((i + 1)): /"
done

# The shipped build of the executables, twice.
key1=$("$tool" keygen "$work/key.pem" | tail -n 1)
key2=$("$tool" keygen "$work/key-2.pem" | tail -n 1)
build_bundle() {  # BUILD_FOLDER KEYS INSTALL_PREFIX
  cmake -S "$source_dir" -B "$1" -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_TESTS=OFF \
        -DORVANTA_BUILD_BENCHMARKS=OFF -DORVANTA_FAULT_INJECTION=OFF -DORVANTA_SANITIZE=OFF \
        -DORVANTA_MANIFEST_HOST=127.0.0.1 "-DORVANTA_MANIFEST_KEYS=$2" >/dev/null
  cmake --build "$1" -j "${JOBS:-6}" --target launcher nativeUpdater ovdesktop >/dev/null
  cmake --install "$1" --prefix "$3" --component launcher >/dev/null
}
build_bundle "$build-bench-bundle" "$key1" "$work/install-1"
build_bundle "$build-bench-bundle-rebuilt" "$key1,$key2" "$work/install-2"
# Each runtime in a folder named by its version, as players have them.
runtime_version() { "$1/bin/java" -version 2>&1 | head -n 1 | sed 's/.*version "\([^"]*\)".*/\1/'; }
version_of=("$(runtime_version "$work/runtime-0")" "$(runtime_version "$work/runtime-1")" "$(runtime_version "$work/runtime-1")")
make_bundle() {  # INSTALL RUNTIME BUNDLE VERSION
  mkdir -p "$(dirname "$3")"
  cp -a "$1/Orvanta.app" "$3"
  rm -rf "$3/Contents/runtime"
  mkdir -p "$3/Contents/runtime/jre-x64"
  cp -a "$2" "$3/Contents/runtime/jre-x64/$4"
}
make_bundle "$work/install-1" "$work/runtime-0" "$work/1/Orvanta.app" "${version_of[0]}"
make_bundle "$work/install-1" "$work/runtime-1" "$work/2/Orvanta.app" "${version_of[1]}"
make_bundle "$work/install-2" "$work/runtime-1" "$work/3/Orvanta.app" "${version_of[2]}"

publish() {  # RELEASE [PREVIOUS]
  local previous=()
  [ -n "${2:-}" ] && previous=(--bundle-from "$work/$2/Orvanta.app")
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/peak-$1" "$tool" publish --jar "$jar" --bundle "$work/$1/Orvanta.app" \
      --runtime-version "${version_of[$(($1 - 1))]}" --base-url https://downloads.test --key "$work/key.pem" --version "$1" \
      --expires-days 30 --out "$work/site-$1" "${previous[@]}" 2>"$work/progress-$1" >/dev/null
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) / 1e9 }' >"$work/seconds-$1"
}
publish 1
publish 2 1
publish 3 2

# The standard tool on the same pairs: each changed file patched from the
# previous one at its path, summed (long mode over the whole reference).
standard() {  # OLD_BUNDLE NEW_BUNDLE OLD_VERSION NEW_VERSION
  local total=0 size
  while IFS= read -r -d '' file; do
    rel=${file#"$2/"}
    old="$1/${rel/jre-x64\/$4\//jre-x64/$3/}"
    if [ -f "$old" ]; then
      cmp -s "$old" "$file" && continue
      size=$(zstd -q -19 --long=31 --patch-from="$old" -c "$file" 2>/dev/null | wc -c)
    else
      size=$(zstd -q -19 --long=31 -c "$file" 2>/dev/null | wc -c)
    fi
    total=$((total + size))
  done < <(find "$2/Contents" -type f -print0)
  echo "$total"
}

report() {  # RELEASE PREVIOUS TITLE
  local zip
  zip=$(stat -c %s "$work"/site-"$1"/Orvanta.*.zip)
  local baseline
  baseline=$(standard "$work/$2/Orvanta.app" "$work/$1/Orvanta.app" "${version_of[$(($2 - 1))]}" \
             "${version_of[$(($1 - 1))]}")
  printf '\n%s (release %s -> %s)\n' "$3" "$2" "$1"
  python3 - "$work/site-$1/ov/launcher.json" "$zip" "$baseline" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
zip_size, baseline = int(sys.argv[2]), int(sys.argv[3])
def kind(path):
    name = path.rsplit("/", 1)[-1]
    if path.endswith("lib/server/libjvm.so"): return "libjvm.so"
    if path.endswith("/lib/modules"): return "lib/modules"
    if name.startswith("classes") and name.endswith(".jsa"): return "class-data archives"
    if "/MacOS/" in path: return "executables"
    if name.endswith(".so"): return "other libraries"
    return "other files"
kinds = {}
methods = {}
for f in manifest["osx"]["tree"]:
    k = kinds.setdefault(kind(f["path"]), {"files": 0, "size": 0, "changed": 0, "fetched": 0, "alone": 0})
    k["files"] += 1
    k["size"] += f["size"]
    if f.get("local"):
        methods["made locally"] = methods.get("made locally", 0) + 1
        continue
    if "whole" not in f:
        continue
    k["changed"] += 1
    patch = min(f.get("patches", []), key=lambda p: p["size"], default=None)
    chosen = patch if patch and patch["size"] < f["whole"]["size"] else f["whole"]
    k["fetched"] += chosen["size"]
    k["alone"] += f["whole"]["size"]
    methods[chosen["method"]] = methods.get(chosen["method"], 0) + 1
fetched = sum(k["fetched"] for k in kinds.values())
print("  %-22s %5s %8s %11s %11s %11s" % ("kind", "files", "fetched", "bytes", "alone", "fetched"))
print("  %-22s %5s %8s %11s %11s %11s" % ("", "", "files", "", "(zstd -19)", "bytes"))
for name in sorted(kinds, key=lambda n: -kinds[n]["size"]):
    k = kinds[name]
    print("  %-22s %5d %8d %11d %11d %11d" % (name, k["files"], k["changed"], k["size"], k["alone"], k["fetched"]))
print("  methods chosen: " + ", ".join("%s %d" % m for m in sorted(methods.items())))
print("  fetched by a player of the previous release: %d bytes, %.2f %% of the bundle zip (%d bytes)"
      % (fetched, 100.0 * fetched / zip_size, zip_size))
print("  zstd -19 --long --patch-from per changed file, summed (class-data archives included): %d bytes, %.2f %%"
      % (baseline, 100.0 * baseline / zip_size))
PY
}

printf '\npublish: wall time, peak memory\n'
for r in 1 2 3; do
  printf '  release %s%s  %6s s  %8s KiB\n' "$r" "$([ "$r" = 1 ] && echo ' (no previous)' || echo ' (--bundle-from)')" \
      "$(cat "$work/seconds-$r")" "$(tail -n 1 "$work/peak-$r")"
done
report 2 1 "runtime update ${versions[0]} -> ${versions[1]}"
# The updater's applier on the two largest files of the runtime update,
# each download the manifest lists, from the previous file.
if [ -x "$build/bench/delta_tool" ]; then
  printf '  applied as the updater applies them (delta_tool apply-file): seconds, peak memory\n'
  python3 - "$work/site-2/ov/launcher.json" <<'PY' >"$work/apply.txt"
import json, sys
for f in json.load(open(sys.argv[1]))["osx"]["tree"]:
    if f["path"].endswith(("/lib/modules", "/lib/server/libjvm.so")):
        for d in [f["whole"]] + f.get("patches", []):
            print(f["path"], d["method"], d["url"].rsplit("/", 1)[1], f["size"], f["sha256"])
PY
  while read -r path method name size sha; do
    line=$("$build/bench/delta_tool" apply-file "$method" \
           "$work/1/Orvanta.app/${path/jre-x64\/${version_of[1]}\//jre-x64/${version_of[0]}/}" "$work/site-2/$name" \
           "$work/applied" "$size" "$sha")
    printf '    %-22s %-8s %s\n' "${path##*/}" "$method" "$line"
    rm -f "$work/applied"
  done <"$work/apply.txt"
fi
report 3 2 "launcher update (rebuilt executables)"

# The updater's whole run for the runtime update, by the tree and by the
# whole zip, over loopback and paced to about 4 MB/s (this build's bundle).
if cmake --build "$build" --target bundle_update_bench >/dev/null 2>&1; then
  echo
  "$build/bench/bundle_update_bench" "$work/runtime-0" "${version_of[0]}" "$work/runtime-1" "${version_of[1]}"
fi
if [ -n "${BENCH_KEEP:-}" ]; then
  cp -a "$work" "$BENCH_KEEP"
  echo "kept in $BENCH_KEEP"
fi
