#!/usr/bin/env bash
# Installs what the build and the tests need, then configures, builds and
# runs the whole test suite twice: once in the normal build and once with
# the address and undefined-behaviour sanitizers; then runs every fuzz
# target briefly on its seed corpus and its saved reproducers. Ends with
# one line per suite and one overall line (passed, failed), and exits
# non-zero when any step, any test or any fuzz target fails. JOBS=N limits
# the parallel jobs (to share the machine), as for the demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

summary=()
total_passed=0
total_failed=0
status=0

# One suite's line: its name, how many passed and failed, and a note.
record() {
  local name=$1 passed=$2 failed=$3 note=${4:-}
  summary+=("$name: $passed passed, $failed failed${note:+ ($note)}")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  if [ "$failed" -ne 0 ] || [ -n "$note" ]; then status=1; fi
}

run_suite() {
  local name=$1; shift
  local build="$root/build/$name"
  local log="$build.test.log"
  echo "=== $name: configure"
  if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"; then
    record "$name" 0 0 "configuration failed"; return
  fi
  echo "=== $name: build"
  if ! cmake --build "$build" -j "$jobs"; then
    record "$name" 0 0 "build failed"; return
  fi
  echo "=== $name: test"
  local tested=0
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 2>&1 | tee "$log" || tested=$?
  # "97% tests passed, 3 tests failed out of 100"
  local line failed total
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$line" ]; then
    record "$name" 0 0 "ctest gave no result"; return
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
  total=$(sed -E 's/.*failed out of ([0-9]+).*/\1/' <<<"$line")
  if [ "$tested" -ne 0 ] && [ "$failed" -eq 0 ]; then
    record "$name" "$((total - failed))" "$failed" "ctest ended with status $tested"
  else
    record "$name" "$((total - failed))" "$failed"
  fi
}

run_suite tests
run_suite asan -DORVANTA_SANITIZE=ON -DORVANTA_BUILD_BENCHMARKS=OFF

fuzz_log="$root/build/fuzz.run.log"
mkdir -p "$root/build"
fuzzed=0
JOBS="$jobs" "$root/scripts/fuzz.sh" 6 2>&1 | tee "$fuzz_log" || fuzzed=$?
targets=$(find "$root/fuzz/corpus" -mindepth 1 -maxdepth 1 -type d | wc -l)
fuzz_failed=0
if line=$(grep -E '^fuzz: FAILED: ' "$fuzz_log" | tail -n 1); then
  read -r -a names <<<"${line#fuzz: FAILED: }"
  for word in "${names[@]}"; do [ "${word#(}" = "$word" ] || break; fuzz_failed=$((fuzz_failed + 1)); done
fi
if grep -q '^fuzz: every target ran clean' "$fuzz_log"; then
  record fuzz "$targets" 0
elif [ "$fuzz_failed" -gt 0 ]; then
  record fuzz "$((targets - fuzz_failed))" "$fuzz_failed"
else
  record fuzz 0 0 "fuzz.sh ended with status $fuzzed before running the targets"
fi

echo "=== summary"
for line in "${summary[@]}"; do echo "$line"; done
if [ "$status" -eq 0 ]; then
  echo "overall: $total_passed passed, $total_failed failed"
else
  echo "overall: $total_passed passed, $total_failed failed: FAILED"
fi
exit "$status"
