#!/usr/bin/env bash
# check-delay-imports.sh PLUGIN EXPORT-REGEX LIBRARY...: PLUGIN names none of
# the LIBRARYs as needed (it delay-loads them), exports only symbols matching
# EXPORT-REGEX, and has no symbol of theirs left for the loader to resolve.
set -euo pipefail
plugin=$1
exports=$2
shift 2
needed=$(readelf -dW "$plugin" | awk '/\(NEEDED\)/ { gsub(/[][]/, "", $NF); print $NF }')
status=0
for library in "$@"; do
    if printf '%s\n' "$needed" | grep -qxF -- "$library"; then
        echo "$plugin needs $library" >&2
        status=1
    fi
done
bad=$(nm -D --defined-only "$plugin" | awk '$2 != "A" { print $3 }' | grep -Ev -- "$exports" || true)
if [ -n "$bad" ]; then
    echo "$plugin exports more than it should:" >&2
    printf '%s\n' "$bad" >&2
    status=1
fi
undefined=$(nm -D --undefined-only "$plugin" | awk '{ print $2 }' | grep -E '^(_ZN6Halvex|_ZNK6Halvex|_ZN9DelayTest|Dt)' || true)
if [ -n "$undefined" ]; then
    echo "$plugin leaves imports of its delay-loaded libraries to the loader:" >&2
    printf '%s\n' "$undefined" >&2
    status=1
fi
printf 'needed:\n%s\n' "$needed"
exit $status
