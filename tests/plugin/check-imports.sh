#!/usr/bin/env bash
# check-imports.sh PLUGIN LIBRARY...: every symbol PLUGIN takes from one of
# the LIBRARYs must be a function (no vtable, typeinfo or variable), so that
# the plug-in can reach those libraries through import tables of functions.
set -euo pipefail
plugin=$1
shift
wanted=$(nm -D --undefined-only "$plugin" | awk '{ n = $NF; sub(/@.*/, "", n); print n }' | sort -u)
status=0
found=0
for lib in "$@"; do
    while read -r type name; do
        found=$((found + 1))
        if [ "$type" != "T" ] && [ "$type" != "W" ] && [ "$type" != "i" ]; then
            echo "$plugin takes a non-function from $lib: $type $(echo "$name" | c++filt)" >&2
            status=1
        fi
    done < <(nm -D --defined-only "$lib" | awk '{ n = $3; sub(/@.*/, "", n); print $2, n }' | sort -k2 | join -1 2 -2 1 -o 1.1,1.2 - <(printf '%s\n' "$wanted"))
done
if [ "$found" -eq 0 ]; then
    echo "$plugin takes nothing from $*" >&2
    exit 1
fi
if [ "$status" -eq 0 ]; then
    echo "$found symbols taken, all functions"
fi
exit $status
