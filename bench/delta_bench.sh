#!/usr/bin/env bash
# launcher.jar patches on a real jar family: six consecutive releases of the
# npm package google-closure-compiler-java, whose compiler.jar (14.6 MB,
# 7,245 entries) stands in for launcher.jar. The jars are fetched with
# `npm pack` into a cache folder outside the repository (once), then
# delta_update_bench of the given build compares each patch with the whole
# archive. Usage: bench/delta_bench.sh BUILD_DIR [RUNS]
#   e.g. bench/delta_bench.sh build/release-bench 3
# ORVANTA_BENCH_JARS names the cache folder (default ~/.cache/orvanta-bench/jars).
set -euo pipefail

build=${1:?usage: bench/delta_bench.sh BUILD_DIR [RUNS]}
runs=${2:-3}
package=google-closure-compiler-java
versions=(20261004.0.0 20261005.0.0 20261006.0.0 20261007.0.0 20261011.0.0 20261015.0.0)
cache=${ORVANTA_BENCH_JARS:-$HOME/.cache/orvanta-bench/jars}
mkdir -p "$cache"

jars=()
for version in "${versions[@]}"; do
  jar="$cache/$package-$version.jar"
  if [ ! -s "$jar" ]; then
    command -v npm >/dev/null || {
      echo "delta_bench: npm is needed to fetch $package@$version (or put its compiler.jar at $jar)" >&2
      exit 1
    }
    scratch=$(mktemp -d)
    (cd "$scratch" && npm pack --silent "$package@$version" >/dev/null)
    tar -xzf "$scratch/$package-$version.tgz" -C "$scratch" package/compiler.jar
    mv "$scratch/package/compiler.jar" "$jar"
    rm -rf "$scratch"
  fi
  jars+=("$jar")
done

cmake --build "$build" --target delta_update_bench >/dev/null
"$build/bench/delta_update_bench" --runs "$runs" "${jars[@]}"
