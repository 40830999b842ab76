#!/usr/bin/env bash
# Installs what the build needs, builds the shipped configuration and lays
# out the application bundle in dist/Orvanta.app and the publisher's tool in
# dist/bin/orvanta-release (or below the folder given as the first
# argument). The host players fetch the manifest from comes from
# ORVANTA_MANIFEST_HOST (HOST or HOST:PORT), the manifest signing keys from
# ORVANTA_MANIFEST_KEYS (primary,backup: base64 public keys, as
# orvanta-release keygen prints them):
#   ORVANTA_MANIFEST_HOST=HOST ORVANTA_MANIFEST_KEYS=PRIMARY,BACKUP scripts/build.sh
# Every run configures the release settings anew (release build type, no
# fault injection, no sanitizers, no tests, exactly this host and these
# keys; without a host, the documentation default that contacts nobody), whatever
# the build folder's cache held, and prints what the bundle holds
# (JOBS=N limits the parallel jobs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-"$root/dist"}
build="$root/build/release"
keys=${ORVANTA_MANIFEST_KEYS-}
host=${ORVANTA_MANIFEST_HOST-}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_TESTS=OFF \
      -DORVANTA_BUILD_BENCHMARKS=OFF -DORVANTA_FAULT_INJECTION=OFF -DORVANTA_SANITIZE=OFF \
      "-DORVANTA_MANIFEST_KEYS=$keys" "-DORVANTA_MANIFEST_HOST=${host:-manifest.orvanta.example}"
cmake --build "$build" -j "${JOBS:-$(nproc)}"
cmake --install "$build" --prefix "$prefix"
echo "build: bundle at $prefix/Orvanta.app, publisher's tool at $prefix/bin/orvanta-release"
"$prefix/bin/orvanta-release" inspect "$prefix/Orvanta.app"
if [ -z "$host" ]; then
  echo "build: no manifest host is built in, so players never update and orvanta-release publish" \
       "refuses this bundle; build it with ORVANTA_MANIFEST_HOST=HOST ORVANTA_MANIFEST_KEYS=PRIMARY,BACKUP" \
       "scripts/build.sh" >&2
fi
if [ -z "$keys" ]; then
  echo "build: no keys are built in, so orvanta-release publish refuses this bundle;" \
       "build it with ORVANTA_MANIFEST_KEYS=PRIMARY,BACKUP scripts/build.sh" >&2
fi
