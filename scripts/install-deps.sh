#!/usr/bin/env bash
# Installs, from Debian's packages, exactly what the build, the tests and the
# benchmarks need. Idempotent: packages that are already there are skipped.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  clang libclang-rt-14-dev
  libjsoncpp-dev zlib1g-dev libminizip-dev liblzma-dev libzstd-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libdivsufsort-dev
  libgtest-dev libgmock-dev
  openjdk-17-jdk-headless
  openssl zip unzip xz-utils zstd curl time python3
  libgtk-3-dev libx11-dev adwaita-icon-theme fonts-dejavu-core
  xvfb xauth xdotool x11-utils imagemagick zenity
  nginx-light
  squid iproute2
  libproxy1v5 libproxy1-plugin-gsettings libproxy1-plugin-webkit gsettings-desktop-schemas
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
