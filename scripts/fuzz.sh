#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang, with the address and
# undefined-behaviour sanitizers) in build/fuzz and runs each for SECONDS:
# first on its saved reproducers (fuzz/reproducers/<name>/), each of which
# must run clean, then fuzzing from its seed corpus (fuzz/corpus/<name>/).
# What the fuzzing adds to a corpus stays in build/fuzz/corpus/<name>/; a
# crash is written to build/fuzz/crashes/<name>/. Each target runs without a
# network (in a network namespace of its own where one can be made) and with
# a temporary folder of its own that must be empty when it ends. Exits
# non-zero when a target fails, leaves a file behind or cannot be built.
#   scripts/fuzz.sh SECONDS [NAME...]    (default: every target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [NAME...]}
shift
build="$root/build/fuzz"
jobs=${JOBS:-6}

"$root/scripts/install-deps.sh"

echo "=== fuzz: configure and build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_FUZZ=ON \
  -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCHMARKS=OFF > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target orvanta_fuzzers

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for corpus in "$root"/fuzz/corpus/*/; do names+=("$(basename "$corpus")"); done
fi

# No network for the targets: a namespace of their own, where allowed.
isolate=()
if unshare --net --map-root-user true 2>/dev/null; then
  isolate=(unshare --net --map-root-user)
else
  echo "fuzz: no network namespace can be made here; the targets run with the network (they open none)"
fi

# Per-run folders on a memory file system where there is one: the targets
# make and remove one for every input.
scratch_base=/dev/shm
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base="$build"

failed=()
for name in "${names[@]}"; do
  target="$build/fuzz/fuzz_$name"
  [ -x "$target" ] || { echo "fuzz: no target $name"; failed+=("$name"); continue; }
  corpus="$build/corpus/$name"
  crashes="$build/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  scratch=$(mktemp -d "$scratch_base/orvanta-fuzz-$name.XXXXXX")
  status=0
  reproducers=("$root/fuzz/reproducers/$name"/*)
  if [ -e "${reproducers[0]}" ]; then
    echo "=== fuzz $name: ${#reproducers[@]} reproducer(s)"
    TMPDIR="$scratch" "${isolate[@]}" "$target" -runs=1 "${reproducers[@]}" > "$build/$name.reproducers.log" 2>&1 ||
      { status=$?; tail -n 40 "$build/$name.reproducers.log"; }
  fi
  if [ $status -eq 0 ]; then
    echo "=== fuzz $name: $seconds s"
    TMPDIR="$scratch" "${isolate[@]}" "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "$root/fuzz/corpus/$name" \
      > "$build/$name.log" 2>&1 || { status=$?; tail -n 40 "$build/$name.log"; }
    grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units)" "$build/$name.log" | head -n 2 || true
  fi
  left=$(find "$scratch" -mindepth 1 -maxdepth 1 | head -n 5)
  if [ $status -eq 0 ] && [ -n "$left" ]; then
    echo "fuzz $name: left files in its temporary folder:"; echo "$left"; status=1
  fi
  rm -rf "$scratch"
  [ $status -eq 0 ] || failed+=("$name")
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (logs in $build, crashes in $build/crashes)"
  exit 1
fi
echo "fuzz: every target ran clean"
