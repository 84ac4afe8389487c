#!/usr/bin/env bash
# install-layout-windows.sh BUILD RUNNER: installs the Windows build into a
# new prefix and runs the installed scheduler-host.exe there with RUNNER
# (Wine): it must find the C++ runtime beside it and its plug-in and the
# support libraries in lib/halvex-scheduler. Then, in a copy each, one byte
# of the plug-in or of a support library is changed (or its signature or
# the file is gone): the host must refuse that file, on one line naming it
# and why, and exit 1. A signed library of the set put in another's place
# must end the host as clearly, naming the function it lacks.
set -euo pipefail
build=$1
runner=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libraries=(SchedulerPlugin.dll halvex-product.dll halvex-system.dll)
for file in bin/scheduler-host.exe bin/libstdc++-6.dll bin/libgcc_s_dw2-1.dll bin/libwinpthread-1.dll \
            "${libraries[@]/#/lib/halvex-scheduler/}" "${libraries[@]/#/lib/halvex-scheduler/}"; do
    [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
for library in "${libraries[@]}"; do
    [ -f "$prefix/lib/halvex-scheduler/$library.sig" ] || { echo "not installed: $library.sig" >&2; exit 1; }
    # The signed libraries are installed as they were built and signed.
    cmp "$build/bin/$library" "$prefix/lib/halvex-scheduler/$library"
done

# The host installed under the given prefix lists the jobs; what it is,
# for the message when it does not.
lists_jobs() {
    local out
    # Under Wine the POSIX root is drive Z.
    out=$("$runner" "$1/bin/scheduler-host.exe" --data "Z:$work/data" list 2>"$work/err") || {
        cat "$work/err" >&2
        echo "the $2 failed" >&2
        exit 1
    }
    [[ "$out" == "No scheduled scans."* ]] || { echo "unexpected output: $out" >&2; exit 1; }
}
lists_jobs "$prefix" "installed host"

# A stripped install still loads: the signed libraries are installed as they
# were built and signed, the host stripped.
stripped=$work/stripped
cmake --install "$build" --prefix "$stripped" --strip >/dev/null
for library in "${libraries[@]}"; do
    cmp "$build/bin/$library" "$stripped/lib/halvex-scheduler/$library"
done
lists_jobs "$stripped" "stripped installed host"

signature="its signature (.sig beside it) is missing or does not match it"
missing="it is missing, or the system loader could not load it"
# A signed library of the set in another's place passes its check, but the
# first call into it that it cannot answer fails, naming the function.
lacking="Error loading the function: "
# Each row: the library, what is done to it, what the host's one line must
# say.
cases=(
    "SchedulerPlugin.dll|change|SchedulerPlugin.dll: $signature"
    "halvex-product.dll|change|halvex-product.dll: $signature"
    "halvex-system.dll|change|halvex-system.dll: $signature"
    "halvex-system.dll|unsign|halvex-system.dll: $signature"
    "halvex-product.dll|remove|halvex-product.dll: $missing"
    "halvex-product.dll|replace by halvex-system.dll|$lacking"
    "halvex-system.dll|replace by halvex-product.dll|$lacking"
)
status=0
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r library action said <<<"$row"
    copy=$work/copy-$((n++))
    cp -a "$prefix" "$copy"
    file=$copy/lib/halvex-scheduler/$library
    case $action in
    change)
        # One byte in the middle of the file, turned into another.
        offset=$(($(stat -c %s "$file") / 2))
        byte=$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')
        printf "\\x$(printf %02x $(((byte + 1) % 256)))" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
        ;;
    unsign) rm "$file.sig" ;;
    remove) rm "$file" ;;
    "replace by "*)
        other=$copy/lib/halvex-scheduler/${action#replace by }
        cp "$other" "$file"
        cp "$other.sig" "$file.sig"
        ;;
    esac
    code=0
    "$runner" "$copy/bin/scheduler-host.exe" --data "Z:$work/data" list >"$work/out" 2>"$work/err" || code=$?
    lines=$(wc -l <"$work/err")
    if [ "$code" -ne 1 ] || [ "$lines" -ne 1 ] || ! grep -qF "$said" "$work/err" || [ -s "$work/out" ]; then
        echo "FAIL: $library, $action: exit $code, standard error:" >&2
        cat "$work/err" >&2
        status=1
    else
        echo "$library, $action: $(cat "$work/err")"
    fi
done
exit $status
