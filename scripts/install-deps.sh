#!/usr/bin/env bash
# Installs the Debian packages the build needs that this machine lacks.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config binutils libboost-dev libsodium-dev libsqlite3-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev tzdata)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
