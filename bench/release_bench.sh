#!/usr/bin/env bash
# Times orvanta-release publish on the demo's release (the demo Java
# launcher and a bundle with the runtime made by jlink) against the standard
# tools doing the same work in one run: xz --format=lzma for the launcher
# archive, zip -r for the bundle, sha1sum and sha256sum for every hash the
# manifest carries. Prints the best and the median wall time of each and the
# ratio (ours against the tools'; 1.00 means as fast) and the peak memory.
#
#   bench/release_bench.sh BUILD_DIR [ROUNDS]
#
# BUILD_DIR is a configured and built tree (release configuration, as
# shipped: e.g. build/demo after scripts/demo.sh) with the targets
# orvanta-release, orvanta_test_jars and orvanta_test_runtime. The bundle is
# built beside it, in BUILD_DIR-bench-bundle (release configuration, with a
# throw-away key made for the run built in, as publish requires; after the
# first run only the key's record is rebuilt). Needs xz, zip, sha1sum,
# sha256sum and GNU time. The inputs are made in a temporary folder that is
# removed at the end.
set -euo pipefail

build=$(realpath "$1")
rounds=${2:-5}
tool="$build/release/orvanta-release"
jar="$build/testing/java/demo.jar"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-release-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The demo's newer bundle: a bundle built for shipping with the run's key,
# with a runtime of its own.
public_key=$("$tool" keygen "$work/key.pem" | tail -n 1)
bundle_build="$build-bench-bundle"
cmake -S "$(dirname "$0")/.." -B "$bundle_build" -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_TESTS=OFF \
      -DORVANTA_BUILD_BENCHMARKS=OFF -DORVANTA_FAULT_INJECTION=OFF -DORVANTA_SANITIZE=OFF \
      "-DORVANTA_MANIFEST_KEYS=$public_key" >/dev/null
cmake --build "$bundle_build" -j "${JOBS:-6}" --target launcher nativeUpdater ovdesktop >/dev/null
cmake --install "$bundle_build" --prefix "$work/install" --component launcher >/dev/null
bundle="$work/install/Orvanta.app"
rm -rf "$bundle/Contents/runtime"
mkdir -p "$bundle/Contents/runtime/jre-x64"
cp -a "$build/testing/runtime" "$bundle/Contents/runtime/jre-x64/17"
bytes=$(($(du -sb "$bundle" | cut -f1) + $(stat -c %s "$jar")))

ours() {
  rm -rf "$work/out"
  "$tool" publish --jar "$jar" --bundle "$bundle" --runtime-version 17 \
      --base-url https://downloads.test --key "$work/key.pem" --version 1 --expires-days 30 \
      --out "$work/out" 2>/dev/null >/dev/null
}
tools() {
  rm -rf "$work/tools" && mkdir -p "$work/tools"
  xz --format=lzma -c "$jar" >"$work/tools/demo.jar.lzma"
  (cd "$bundle/.." && zip -qr "$work/tools/Orvanta.zip" "$(basename "$bundle")/Contents" >/dev/null)
  sha1sum "$jar" "$work/tools/demo.jar.lzma" "$work/tools/Orvanta.zip" \
      "$bundle/Contents/MacOS/launcher" >/dev/null
  sha256sum "$work/tools/demo.jar.lzma" "$work/tools/Orvanta.zip" >/dev/null
}
export -f ours tools
export tool jar bundle work

# Alternating rounds; wall seconds of each run and the peak resident set.
declare -a oursTimes toolsTimes
oursPeak=0 toolsPeak=0
for ((i = 0; i < rounds; i++)); do
  for which in ours tools; do
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/peak" bash -c "$which"
    end=$(date +%s%N)
    t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) / 1e9 }')
    peak=$(tail -n 1 "$work/peak")
    if [ "$which" = ours ]; then
      oursTimes+=("$t"); [ "$peak" -gt "$oursPeak" ] && oursPeak=$peak
    else
      toolsTimes+=("$t"); [ "$peak" -gt "$toolsPeak" ] && toolsPeak=$peak
    fi
  done
done
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2; printf "%.3f %.3f", v[1], m}'; }
read -r oursBest oursMedian <<<"$(stats "${oursTimes[@]}")"
read -r toolsBest toolsMedian <<<"$(stats "${toolsTimes[@]}")"
zipBytes=$(stat -c %s "$work"/out/Orvanta.*.zip)
toolZipBytes=$(stat -c %s "$work/tools/Orvanta.zip")
printf 'publish of the demo release (%d bytes in, %d runs each): best, median, peak\n' "$bytes" "$rounds"
printf '  orvanta-release publish          %7.3f s %7.3f s %8d KiB  (zip %d bytes)\n' \
  "$oursBest" "$oursMedian" "$oursPeak" "$zipBytes"
printf '  xz + zip + sha1sum + sha256sum   %7.3f s %7.3f s %8d KiB  (zip %d bytes)\n' \
  "$toolsBest" "$toolsMedian" "$toolsPeak" "$toolZipBytes"
awk -v a="$oursMedian" -v b="$toolsMedian" -v c="$oursBest" -v d="$toolsBest" \
  'BEGIN { printf "  ratio (ours / tools): median %.2f, best %.2f\n", a / b, c / d }'
