#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for the given number of
# seconds (default 60) on a scratch copy of its seed corpus in fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in hvtime ini message payload line; do
    mkdir -p "$scratch/$target"
    cp fuzz/corpus/$target/* "$scratch/$target/"
    echo "fuzz_$target: ${seconds}s"
    (cd "$scratch" && "$OLDPWD/build/fuzz/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$scratch/crash-$target-" "$scratch/$target" 2>&1 | tail -n 12)
done
