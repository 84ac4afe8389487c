#!/usr/bin/env bash
# check-exports.sh LIBRARY REGEX: every defined dynamic symbol of LIBRARY,
# demangled, must match the extended regular expression REGEX.
set -euo pipefail
lib=$1
regex=$2
symbols=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }')
if [ -z "$symbols" ]; then
    echo "$lib exports nothing" >&2
    exit 1
fi
bad=$(printf '%s\n' "$symbols" | c++filt | grep -Ev -- "$regex" || true)
if [ -n "$bad" ]; then
    echo "$lib exports symbols outside its API:" >&2
    printf '%s\n' "$bad" >&2
    exit 1
fi
printf '%s\n' "$symbols" | c++filt
