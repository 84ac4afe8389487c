#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the host with
# the given arguments (default: list the scheduled jobs).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
[ $# -eq 0 ] && set -- list
exec "$root/build/release/bin/scheduler-host" "$@"
