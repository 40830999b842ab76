#!/usr/bin/env bash
# Installs what the build needs, builds the release configuration and lays
# out the application bundle in dist/Orvanta.app (or in the folder given as
# the first argument).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-"$root/dist"}
build="$root/build/release"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_TESTS=OFF \
      -DORVANTA_BUILD_BENCHMARKS=OFF -DORVANTA_FAULT_INJECTION=OFF
cmake --build "$build" -j "$(nproc)"
cmake --install "$build" --prefix "$prefix"
echo "build: bundle at $prefix/Orvanta.app"
