#!/usr/bin/env bash
# check-exports.sh LIBRARY REGEX: every defined dynamic symbol of LIBRARY (an
# ELF shared library, or a Windows DLL with OBJDUMP naming an objdump that
# reads it), demangled, must match the extended regular expression REGEX.
set -euo pipefail
lib=$1
regex=$2
if [ "$(head -c 2 "$lib")" = "MZ" ]; then
    # A Windows DLL: the names of its export table.
    symbols=$(${OBJDUMP:-objdump} -p "$lib" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
              sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
else
    symbols=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }')
fi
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
