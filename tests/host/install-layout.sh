#!/usr/bin/env bash
# Installs the build into a new prefix and runs the installed host there:
# it must find its plug-in and the support libraries in the installed layout.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/scheduler-host lib/halvex-scheduler/libSchedulerPlugin.so lib/halvex-scheduler/libSchedulerPlugin.so.sig \
            lib/halvex-scheduler/libhalvex-product.so lib/halvex-scheduler/libhalvex-system.so \
            lib/halvex-scheduler/libhalvex-product.so.sig lib/halvex-scheduler/libhalvex-system.so.sig; do
    [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
# The host must not reach back into the build tree for its libraries.
if readelf -d "$prefix/bin/scheduler-host" | grep -F "$build" >&2; then
    echo "the installed host still points into the build tree" >&2
    exit 1
fi
out=$("$prefix/bin/scheduler-host" --data "$prefix/data" list)
echo "$out"
[[ "$out" == "No scheduled scans."* ]]
[ "$("$prefix/bin/scheduler-host" --data "$prefix/data" profiles | wc -l)" -eq 3 ]

# A stripped install still loads: the signed libraries (the plug-in and both
# support libraries) are installed as they were built and signed, the host
# stripped.
stripped=$(mktemp -d)
trap 'rm -rf "$prefix" "$stripped"' EXIT
cmake --install "$build" --prefix "$stripped" --strip >/dev/null
cmp "$build/lib/libhalvex-product.so" "$stripped/lib/halvex-scheduler/libhalvex-product.so"
cmp "$build/lib/libhalvex-system.so" "$stripped/lib/halvex-scheduler/libhalvex-system.so"
cmp "$build/lib/libSchedulerPlugin.so" "$stripped/lib/halvex-scheduler/libSchedulerPlugin.so"
out=$("$stripped/bin/scheduler-host" --data "$stripped/data" list)
[[ "$out" == "No scheduled scans."* ]]
