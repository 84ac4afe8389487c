#!/usr/bin/env bash
# build-libsodium.sh WORK PREFIX HOST CC JOBS: libsodium for the target from
# Debian's source package, as a static library in PREFIX. The package's tree
# has no configure script: autogen.sh makes it.
set -euo pipefail
work=$1
prefix=$2
host=$3
cc=$4
jobs=$5
mkdir -p "$work"
cd "$work"
tree=$(find . -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
if [ -z "$tree" ]; then
    apt-get source -qq libsodium 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true
    tree=$(find . -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
    [ -n "$tree" ] || { echo "apt-get source libsodium gave no source tree" >&2; exit 1; }
fi
cd "$tree"
# Each step's output goes to a log, shown only when the step fails.
log=$PWD/halvex-build.log
step() {
    "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "libsodium: $* failed" >&2; exit 1; }
}
[ -x configure ] || step ./autogen.sh -s
[ -f Makefile ] || step ./configure --host="$host" --disable-shared --enable-static --prefix="$prefix" CC="$cc"
step make -j"$jobs"
step make install
