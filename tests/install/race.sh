#!/usr/bin/env bash
# race.sh BUILD [STARTS]: the system library of an installed copy swapped
# between the genuine file, one a byte different and one cut short (which
# kills a process that maps it unchecked) while the host starts again and
# again, each start asking for a protected change without the password.
# Every start either refuses the altered library in one line or runs the
# genuine one, which asks for the password; nothing guarded changes.
source "$(dirname "$0")/common.sh"
starts=${2:-200}
lib=$libdir/libhalvex-system.so
ln "$lib" "$work/genuine"
cp "$lib" "$work/altered"
flip_last_byte "$work/altered"
head -c $(($(stat -c %s "$lib") / 2)) "$lib" >"$work/short"
chmod 755 "$work/altered" "$work/short"

# The swapper stops at a flag rather than by a signal: a signal ends the
# loop's shell but not an mv it has started, which could then put an
# altered file back after the genuine one has been restored.
swap() {
    while [ ! -e "$work/stop" ]; do
        for file in altered genuine short genuine; do
            ln -f "$work/$file" "$lib.swap" && mv -f "$lib.swap" "$lib" 2>/dev/null || :
        done
    done
}
swap &
swapper=$!
stop_swapper() {
    touch "$work/stop"
    wait $swapper 2>/dev/null || :
}
trap 'stop_swapper; chmod -R u+rwX "$work" || :; rm -rf "$work"' EXIT

# Bus requests without a password, and a person setting a new password
# who does not know the current one.
request() {
    printf '{"id":"%s","command":"scheduler.%s","payload":{"id":"%s","name":"Renamed"}}\n' "$1" "$1" "$id"
}
refused=0
for ((i = 0; i < starts; ++i)); do
    rc=0
    case $((i % 4)) in
    0) command=set-password; printf 'wrong\nnew\nnew\n' | timeout 60 "$host" --data "$data" set-password \
        --password-stdin >"$work/out" 2>"$work/err" || rc=$? ;;
    1) command=deletejob ;;
    2) command=togglejob ;;
    3) command=modifyjob ;;
    esac
    if [ "$command" != set-password ]; then
        request "$command" | timeout 60 "$host" --data "$data" serve >"$work/out" 2>"$work/err" || rc=$?
    fi
    what="start $i ($command): exit $rc: $(cat "$work/out" "$work/err")"
    if grep -q "libhalvex-system.so: " "$work/err"; then
        refused=$((refused + 1))
        [ "$rc" -eq 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && [ ! -s "$work/out" ] || fail "$what"
    elif [ "$command" == set-password ]; then
        [ "$rc" -eq 1 ] && grep -q "Wrong password" "$work/err" || fail "$what"
    else
        [ "$rc" -eq 0 ] && grep -q '"errormsg":"Wrong password"' "$work/out" || fail "$what"
    fi
done
stop_swapper
ln -f "$work/genuine" "$lib"
check_guarded "race"
echo "$starts starts, $refused refused the altered library, the rest asked for the password"
exit $status
