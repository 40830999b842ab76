#!/usr/bin/env bash
# Installs what the build and the tests need, then configures, builds and
# runs the whole test suite twice: once in the normal build and once with
# the address and undefined-behaviour sanitizers; then runs every fuzz
# target briefly on its seed corpus and its saved reproducers. Exits
# non-zero when any step, any test or any fuzz target fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"

run_suite() {
  local name=$1; shift
  local build="$root/build/$name"
  echo "=== $name: configure"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  echo "=== $name: build"
  cmake --build "$build" -j "$jobs"
  echo "=== $name: test"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
}

run_suite tests
run_suite asan -DORVANTA_SANITIZE=ON -DORVANTA_BUILD_BENCHMARKS=OFF
JOBS="$jobs" "$root/scripts/fuzz.sh" 6
