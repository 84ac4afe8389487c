#!/usr/bin/env bash
# attack.sh BUILD: every library of the signed set in an installed copy,
# broken one way at a time. Every command that needs the broken library
# refuses in one line on stderr naming the file and the reason, exits 1, and
# nothing guarded changes; the environment cannot bring in another copy.
source "$(dirname "$0")/common.sh"
if readelf -d "$host" | grep -E "RUNPATH|RPATH|NEEDED.*(libhalvex-|libSchedulerPlugin)" >&2; then
    fail "the host leaves the loader a library of the signed set or a run path to search"
fi
pristine=$work/pristine
cp -a "$libdir" "$pristine"

restore() {
    chmod -R u+w "$libdir"
    rm -rf "$libdir"
    cp -a "$pristine" "$libdir"
}

# name | how to break the file | what the refusal says
breakages=(
    "one byte different|flip_last_byte \$f|signature"
    "signature of another file|cp \$libdir/\$other.sig \$f.sig|signature"
    "signature missing|rm \$f.sig|signature"
    "a symbolic link|mv \$f \$work/moved; ln -s \$work/moved \$f|not a regular file"
    "a FIFO|rm \$f; mkfifo \$f|not a regular file"
    "cut short|truncate -s \$((\$(stat -c %s \$f) / 2)) \$f|cut short"
    "writable by others|chmod o+w \$f|writable by others"
    "missing|rm \$f|missing"
)

# Each command, run by a person who does not know the password (or a bus
# client sending no password), as: label | stdin | arguments.
commands=(
    "list||list"
    "profiles||profiles"
    "create|wrong|create --name Intruder --profile Full\\ scan --daily --time 09:00 --password-stdin"
    "modify|wrong|modify $id --name Renamed --password-stdin"
    "toggle|wrong|toggle $id --password-stdin"
    "delete|wrong|delete $id --yes --password-stdin"
    "set-password|wrong\\nnew|set-password --password-stdin"
    "serve|{\"id\":\"1\",\"command\":\"scheduler.deletejob\",\"payload\":{\"id\":\"$id\"}}|serve"
)

for lib in libhalvex-system.so libhalvex-product.so libSchedulerPlugin.so; do
    f=$libdir/$lib
    other=libhalvex-system.so
    [ "$lib" != "$other" ] || other=libhalvex-product.so
    for breakage in "${breakages[@]}"; do
        IFS='|' read -r name how reason <<<"$breakage"
        eval "$how"
        for command in "${commands[@]}"; do
            IFS='|' read -r label input arguments <<<"$command"
            # Listing the profiles and setting the password run no plug-in code.
            if [ "$lib" == libSchedulerPlugin.so ] && { [ "$label" == profiles ] || [ "$label" == set-password ]; }; then
                continue
            fi
            eval "args=($arguments)"
            rc=0
            out=$(printf "$input\n" | timeout 60 "$host" --data "$data" "${args[@]}" 2>"$work/err") || rc=$?
            what="$lib $name, $label"
            [ "$rc" -eq 1 ] || fail "$what: exit $rc, not 1"
            [ -z "$out" ] || fail "$what: printed $out"
            [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$what: not one line on stderr: $(cat "$work/err")"
            grep -q "halvex-scheduler/$lib: .*$reason" "$work/err" ||
                fail "$what: the line does not name $lib and '$reason': $(cat "$work/err")"
        done
        restore
        check_guarded "$lib $name"
    done
done

# A genuine install with the loader's search path at altered copies: a FIFO
# would hang a start that opened it, a file cut short would kill it. Neither
# is ever looked up, and the password still guards every change.
evil=$work/evil
mkdir "$evil"
for lib in libhalvex-system.so libhalvex-product.so libSchedulerPlugin.so; do
    mkfifo "$evil/$lib"
    head -c 4096 "$libdir/$lib" >"$work/$lib"
done
for search in "$evil" ":" "::$evil:"; do
    for command in "${commands[@]}"; do
        IFS='|' read -r label input arguments <<<"$command"
        eval "args=($arguments)"
        rc=0
        out=$(cd "$work" && printf "$input\n" | LD_LIBRARY_PATH=$search LD_DEBUG=libs timeout 60 "$host" \
            --data "$data" "${args[@]}" 2>"$work/err") || rc=$?
        what="LD_LIBRARY_PATH=$search, $label"
        case $label in
        list | profiles) [ "$rc" -eq 0 ] || fail "$what: exit $rc" ;;
        serve) [ "$rc" -eq 0 ] && [[ "$out" == *'"success":"false"'* ]] || fail "$what: exit $rc: $out" ;;
        *) [ "$rc" -eq 1 ] && grep -q "Wrong password" "$work/err" || fail "$what: exit $rc, not a wrong password" ;;
        esac
        if grep -E "(find library|trying file)=.*(libhalvex-|libSchedulerPlugin)" "$work/err" >&2; then
            fail "$what: the loader searched for a library of the signed set"
        fi
    done
done
check_guarded "LD_LIBRARY_PATH"

# Installed where the path is long (beyond the 260 characters of a Windows
# path) and not UTF-8, the host finds and checks its libraries all the same.
odd=$work/$(printf 'a%.0s' {1..200})/$(printf 'b%.0s' {1..200})/caf$'\xe9'-$'\xff'
mkdir -p "$odd"
cmake --install "$build" --prefix "$odd" >/dev/null
out=$("$odd/bin/scheduler-host" --data "$work/odd-data" list 2>&1) || fail "a long, non-UTF-8 install path: $out"
out=$(echo '{"id":"1","command":"scheduler.getjoblist"}' | "$odd/bin/scheduler-host" --data "$work/odd-data" serve 2>&1)
[[ "$out" == *'"success":"true"'* ]] || fail "a long, non-UTF-8 install path, serve: $out"
exit $status
