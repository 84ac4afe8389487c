#!/usr/bin/env bash
# The Windows build's scheduler-host.exe under Wine, as run-tests.js starts a
# host: HALVEX_WINDOWS_BUILD names the build. The tests stop the host with
# SIGTERM, which Wine would answer by ending the process at once; it becomes
# the Ctrl+C that Wine hands to the program, as a person stops it.
set -uo pipefail
build=${HALVEX_WINDOWS_BUILD:?the Windows build folder}
"$build/wine-run" "$build/bin/scheduler-host.exe" "$@" <&0 &
child=$!
trap 'kill -INT "$child" 2>/dev/null' TERM
# A wait that the trap cut short is waited again.
while wait "$child"; status=$?; kill -0 "$child" 2>/dev/null; do :; done
wait "$child" 2>/dev/null
status=$?
exit "$status"
