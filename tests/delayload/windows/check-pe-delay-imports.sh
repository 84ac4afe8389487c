#!/usr/bin/env bash
# check-pe-delay-imports.sh OBJDUMP MODULE EXPORT-REGEX LIBRARY...: the PE
# MODULE's import table names none of the LIBRARYs, its delay-import
# directory names every one of them, and it exports only names matching
# EXPORT-REGEX; with EXPORT-REGEX "-" (a program), that it exports nothing.
set -euo pipefail
objdump=$1
module=$2
exports=$3
shift 3
headers=$("$objdump" -p "$module")
status=0

imports=$(printf '%s\n' "$headers" | awk '/^\tDLL Name: / { print $3 }')
for library in "$@"; do
    if printf '%s\n' "$imports" | grep -qixF -- "$library"; then
        echo "$module imports $library" >&2
        status=1
    fi
done

exported=$(printf '%s\n' "$headers" | awk '/^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
                                            names && /^\t\[ *[0-9]+\] / { print $3; next }
                                            names { names = 0 }')
if [ "$exports" = - ]; then
    bad=$exported
elif [ -z "$exported" ]; then
    echo "$module exports nothing" >&2
    status=1
    bad=""
else
    bad=$(printf '%s\n' "$exported" | grep -Ev -- "$exports" || true)
fi
if [ -n "$bad" ]; then
    printf '%s exports more than it should:\n%s\n' "$module" "$bad" >&2
    status=1
fi

# The bytes of the image at a relative address, as hex, one byte a line.
base=$((16#$(printf '%s\n' "$headers" | awk '$1 == "ImageBase" { print $2 }')))
bytes_at() {
    "$objdump" -s --start-address=$((base + $1)) --stop-address=$((base + $1 + $2)) "$module" |
        awk '/^ [0-9a-f]+ / { for (i = 2; i <= 5; ++i) if ($i ~ /^[0-9a-f]+$/) print $i }' |
        fold -w2
}
word_at() {  # little-endian 32-bit word n of the byte list on stdin
    sed -n "$(($1 * 4 + 1)),$(($1 * 4 + 4))p" | tac | tr -d '\n'
}
read -r directory size < <(printf '%s\n' "$headers" | awk '$1 == "Entry" && $2 == "d" { print $3, $4 }')
if [ "$((16#$directory))" -eq 0 ]; then
    echo "$module has no delay-import directory" >&2
    exit 1
fi
descriptors=$(bytes_at $((16#$directory)) $((16#$size)))
delayed=()
for ((d = 0; d < 16#$size / 32; ++d)); do
    name_rva=$((16#$(printf '%s\n' "$descriptors" | word_at $((d * 8 + 1)))))
    [ "$name_rva" -eq 0 ] && break
    name=""
    for byte in $(bytes_at "$name_rva" 260); do
        [ "$byte" = 00 ] && break
        name+=$(printf "\\x$byte")
    done
    delayed+=("$name")
done
for library in "$@"; do
    if ! printf '%s\n' "${delayed[@]}" | grep -qxF -- "$library"; then
        echo "$module's delay-import directory does not name $library" >&2
        status=1
    fi
done
printf 'imports:\n%s\ndelay-imports:\n%s\nexports:\n%s\n' "$imports" "$(printf '%s\n' "${delayed[@]}")" "$exported"
exit $status
