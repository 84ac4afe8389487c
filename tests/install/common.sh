# Shared by the installed-copy tests: sourced with the build folder as $1.
# Installs the build into a new prefix, with a data folder whose changes need
# the password "secret" and one job "Guarded".
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'chmod -R u+rwX "$work" 2>/dev/null || :; rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
host=$prefix/bin/scheduler-host
libdir=$(dirname "$(find "$prefix" -name libSchedulerPlugin.so)")
data=$work/data
status=0

fail() {
    echo "FAIL: $*" >&2
    status=1
}

printf 'secret\nsecret\n' | "$host" --data "$data" set-password --password-stdin >/dev/null
printf 'secret\n' | "$host" --data "$data" create --name Guarded --profile "Full scan" --daily --time 08:30 \
    --password-stdin >/dev/null
id=$("$host" --data "$data" list | awk 'NR == 2 { print $1 }')
[ -n "$id" ] || { echo "no job to guard" >&2; exit 1; }

# What no command without the password may change: the job list and the
# password settings.
guarded_state() {
    # From a fixed time, since the list counts the time left to each start.
    "$host" --data "$data" list --json --from 2030-01-01T00:00
    cksum <"$data/settings/protection.ini"
}
before=$(guarded_state)

check_guarded() {
    local after
    after=$(guarded_state)
    [ "$after" == "$before" ] || fail "$1: the guarded job or the password changed"
}

# Flips the last byte of a file, keeping its size.
flip_last_byte() {
    local file=$1 size byte
    size=$(stat -c %s "$file")
    byte=$(tail -c 1 "$file" | od -An -tu1 | tr -d ' ')
    printf "\\$(printf %03o $(((byte + 1) % 256)))" | dd of="$file" bs=1 seek=$((size - 1)) conv=notrunc status=none
}
