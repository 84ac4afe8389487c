#!/usr/bin/env bash
# data-folders-windows.sh RUNNER HOST: the Windows host under Wine (RUNNER)
# on a data folder given in each form Windows has for it, with --data or
# $SCHEDULER_DATA: the extended-length form ("\\?\Z:\...", which real
# Windows needs for a path past 260 characters, and "\\?\UNC\...") as well
# as the ordinary one, and paths past what SQLite's ordinary Windows file
# layer takes. Each must be set up and work end to end: a job created and
# listed, the sample profiles listed, a password set, a change refused
# without it and made with it, and the job deleted; the folder holds what
# the host wrote, under the names it meant.
set -euo pipefail
runner=$1
host=$2
work=$(mktemp -d)
unc_host=halvex-test-$$
prefix=${HALVEX_WINEPREFIX:-$(dirname "$runner")/wine}
cleanup() {
    rm -rf "$work"
    rm -f "$prefix/dosdevices/unc/$unc_host/share"
    rmdir "$prefix/dosdevices/unc/$unc_host" 2>/dev/null || true
}
trap cleanup EXIT
timeout=120
# Under Wine the POSIX root is drive Z; Windows writes paths with '\'.
windows() { printf 'Z:%s' "${1//\//\\}"; }
# Parts of 200 characters: a folder path of some 1,100.
part=$(printf 'p%.0s' {1..200})
long=$work/long/$part/$part/$part/$part/$part/data

# The host on a data folder (given as the row says), the password, if any,
# on its standard input.
run() {
    local input=$1
    shift
    local status=0
    if [ "$how" = env ]; then
        printf '%s' "$input" | SCHEDULER_DATA="$given" timeout "$timeout" "$runner" "$host" "$@" \
            >"$work/out" 2>"$work/err" || status=$?
    else
        printf '%s' "$input" | timeout "$timeout" "$runner" "$host" --data "$given" "$@" \
            >"$work/out" 2>"$work/err" || status=$?
    fi
    return "$status"
}

failures=0
fail() {
    echo "$name: $*" >&2
    sed 's/^/  stdout: /' "$work/out" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    failures=$((failures + 1))
}

# The steps of one row; false at the first that goes wrong.
works() {
    if ! run '' create --name "$job" --profile 'quick scan' --daily --time 8:00 --quiet; then
        fail "create failed"
        return 1
    fi
    # The first command on a new folder says only that it was set up.
    if grep -v 'set up a new data folder' "$work/err" | grep -q .; then
        fail "create said more than that the folder was set up"
        return 1
    fi
    if ! run '' list || ! grep -qF "$job" "$work/out"; then
        fail "the job created is not listed"
        return 1
    fi
    if ! run '' profiles || [ "$(cat "$work/out")" != $'Custom scan\nFull scan\nQuick scan' ]; then
        fail "the sample profiles are not listed by their names"
        return 1
    fi
    if ! run $'s3cret\ns3cret\n' set-password --password-stdin; then
        fail "set-password failed"
        return 1
    fi
    if run $'wrong\n' toggle "$job" --password-stdin; then
        fail "a change with a wrong password was made"
        return 1
    fi
    if ! run $'s3cret\n' toggle "$job" --password-stdin || ! grep -q 'is now disabled' "$work/out"; then
        fail "a change with the password was not made"
        return 1
    fi
    if ! run $'s3cret\n' delete "$job" --yes --password-stdin; then
        fail "delete failed"
        return 1
    fi
    if ! run '' list || grep -qF "$job" "$work/out"; then
        fail "the job deleted is still listed"
        return 1
    fi
    local file
    for file in jobs.db profiles/quick-scan.ini profiles/full-scan.ini profiles/custom-scan.ini \
                settings/protection.ini; do
        if [ ! -f "$folder/$file" ]; then
            fail "$file is not in the data folder"
            return 1
        fi
    done
    # A path the system did not read as meant leaves a name with '\' in it.
    if [ -n "$(find "$folder" -name '*\\*' -o -name '.profiles-*' -o -name '*.tmp-*')" ]; then
        fail "the data folder holds a file of another name: $(find "$folder")"
        return 1
    fi
}

# Each row: a name, how the folder is given (--data or the environment),
# the folder as the host is given it, and the folder it names here.
cases=(
    "drive path|option|$(windows "$work/plain")|$work/plain"
    "extended-length drive path|option|\\\\?\\$(windows "$work/verbatim")|$work/verbatim"
    "extended-length drive path in the environment|env|\\\\?\\$(windows "$work/env")|$work/env"
    "extended-length path, its parents missing, '\\' at its end|option|\\\\?\\$(windows "$work/deep/a/b")\\|$work/deep/a/b"
    "extended-length path with '/' in it|option|\\\\?\\Z:$work/slashes|$work/slashes"
    "extended-length path with '.' and '..', one above its root|option|\\\\?\\$(windows "/..$work/dots/x")\\..\\.\\data|$work/dots/data"
    "extended-length path of 1,100 characters|option|\\\\?\\$(windows "$long")|$long"
    "drive path of 1,100 characters|option|$(windows "$long-plain")|$long-plain"
    "extended-length UNC path, its parents missing|option|\\\\?\\UNC\\$unc_host\\share\\unc\\data|$work/unc/unc/data"
    "UNC path|option|\\\\$unc_host\\share\\plain-unc|$work/unc/plain-unc"
)
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r name how given folder <<<"$row"
    job="Scan $((++n))"
    if [[ "$given" == *UNC* || "$given" == \\\\$unc_host* ]] && [ ! -e "$prefix/dosdevices/unc/$unc_host" ]; then
        # Wine finds \\SERVER\SHARE in its prefix's dosdevices/unc (made by
        # the rows before this one).
        mkdir -p "$work/unc" "$prefix/dosdevices/unc/$unc_host"
        ln -s "$work/unc" "$prefix/dosdevices/unc/$unc_host/share"
    fi
    works || true
done
# The usage names the default folder as Windows has it, not Linux's.
usage=$(timeout "$timeout" "$runner" "$host" --help 2>&1 | tr -d '\r' | tr -s ' \n' '  ')
if [[ "$usage" != *'%SCHEDULER_DATA%, else %LOCALAPPDATA%\Halvex Scheduler'* || "$usage" == *XDG_DATA_HOME* ]]; then
    echo "FAIL: the usage does not name the Windows data folder: $usage" >&2
    failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then
    echo "$failures of ${#cases[@]} forms failed" >&2
    exit 1
fi
echo "every form of the data folder works"
