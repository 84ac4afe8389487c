#!/usr/bin/env bash
# The browser tests of `scheduler-host ui`: playwright-core from the
# committed lock file (no browser download) driving the system's Chromium.
# Screenshots go to BUILD/ui-screenshots.   usage: scripts/ui-test.sh BUILD
# A Windows build's host runs under Wine (tests/ui/windows-host.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
(cd tests/ui && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
if [ -f "$build/bin/scheduler-host.exe" ]; then
    HALVEX_WINDOWS_BUILD=$build node tests/ui/run-tests.js --host tests/ui/windows-host.sh \
        --screenshots "$build/ui-screenshots"
else
    node tests/ui/run-tests.js --host "$build/bin/scheduler-host" --screenshots "$build/ui-screenshots"
fi
echo "screenshots: $build/ui-screenshots" >&2
