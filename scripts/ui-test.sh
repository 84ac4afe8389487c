#!/usr/bin/env bash
# The browser tests of `scheduler-host ui`: playwright-core from the
# committed lock file (no browser download) driving the system's Chromium.
# Screenshots go to BUILD/ui-screenshots.   usage: scripts/ui-test.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
(cd tests/ui && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
node tests/ui/run-tests.js --host "$build/bin/scheduler-host" --screenshots "$build/ui-screenshots"
echo "screenshots: $build/ui-screenshots" >&2
