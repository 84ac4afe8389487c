#!/usr/bin/env bash
# Installs what is missing, builds the given presets (release and windows
# when none is given) and runs every test of each; the release and windows
# builds also run the browser tests of the user interface.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(release windows)
for preset in "${presets[@]}"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    # The Windows build's tests share one Wine server, which must end with
    # the run however it ends.
    session="build/$preset/wine-session"
    if [ -x "$session" ]; then
        trap '"$session" stop' EXIT
        "$session" start
    fi
    ctest --preset "$preset" -j "$(nproc)"
    if [ "$preset" = release ] || [ "$preset" = windows ]; then
        scripts/ui-test.sh "build/$preset"
    fi
    if [ -x "$session" ]; then
        "$session" stop
        trap - EXIT
    fi
done
