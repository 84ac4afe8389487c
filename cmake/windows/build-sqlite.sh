#!/usr/bin/env bash
# build-sqlite.sh WORK PREFIX CC: SQLite for the target from Debian's source
# package, as a static library in PREFIX. The amalgamation sqlite3.c is made
# by a native configure and make in the source tree (tclsh writes it), then
# compiled with the cross compiler CC.
set -euo pipefail
work=$1
prefix=$2
cc=$3
mkdir -p "$work" "$prefix/include" "$prefix/lib"
cd "$work"
tree=$(find . -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
if [ -z "$tree" ]; then
    apt-get source -qq sqlite3 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true
    tree=$(find . -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
    [ -n "$tree" ] || { echo "apt-get source sqlite3 gave no source tree" >&2; exit 1; }
fi
cd "$tree"
# Each step's output goes to a log, shown only when the step fails.
log=$PWD/halvex-build.log
step() {
    "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "sqlite3: $* failed" >&2; exit 1; }
}
if [ ! -f sqlite3.c ]; then
    step ./configure
    step make sqlite3.c
fi
# Threads: serialized mode, as Debian's library has it; no extension loading,
# which the store never uses.
"$cc" -O2 -c sqlite3.c -o sqlite3.o -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION
rm -f "$prefix/lib/libsqlite3.a"
"${cc%-gcc*}-ar" rcs "$prefix/lib/libsqlite3.a" sqlite3.o
cp sqlite3.h sqlite3ext.h "$prefix/include/"
