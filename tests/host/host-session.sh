#!/usr/bin/env bash
# host-session.sh SESSION EXPECTED HOST...: drives the host program (HOST...,
# e.g. a build's scheduler-host, or a Windows build's under Wine) through one
# session on a new data folder: the client commands with a password (and
# two of bad usage), then `serve` with the requests of SESSION, then the
# client again. What it prints, with ids and dates made neutral, must be the
# lines of EXPECTED, the same for every build; each command's exit code is
# part of them.
#
# SESSION: one request a line, after the count of lines the host answers it
# with (its reply and the events it causes, which come in that order);
# "@JOB@" stands for the id of the first job of the last job list seen,
# "@BAD-UTF8@" for two bytes that are no UTF-8, "@LONG@" for a line over
# 1 MiB; '#' begins a comment. A "request" that begins with '!' is a client
# command run meanwhile (with the password on its standard input), whose
# change serve must announce. One of "%profile FILE NAME" gives the
# profile file FILE the display name NAME meanwhile, replacing it at once,
# as a program editing the profiles would; a second's pause before it lets
# the host's reads of the list for earlier writes of the database pass,
# which would otherwise find the new name whether or not serve watched the
# profiles.
# HALVEX_SESSION_WRITE=1: writes EXPECTED from this host instead (run with a
# Linux build, TZ=XST-05:30, after a change of what the host answers).
# HALVEX_HOST_PATH_PREFIX: put before the data folder's path as the host
# takes it ("Z:" under Wine, where the POSIX root is drive Z).
set -euo pipefail
session=$1
expected=$2
shift 2
host=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="${HALVEX_HOST_PATH_PREFIX:-}$work/data"
actual=$work/actual
# A reply not there within this long fails the session (Wine is slow to start).
timeout=${HALVEX_SESSION_TIMEOUT:-120}

# Ids (of jobs and of messages) and dates vary from run to run.
neutral() {
    sed -E -e 's/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/<id>/g' \
           -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T/<date>T/g'
}

client() {
    local input=$1
    shift
    local status=0
    printf '%s' "$input" | timeout "$timeout" "${host[@]}" --data "$data" "$@" >"$work/out" 2>"$work/err" || status=$?
    {
        echo "\$ $*"
        neutral <"$work/out"
        # The first line on a new data folder only says that it was set up.
        { grep -v 'set up a new data folder' "$work/err" || true; } | neutral | sed 's/^/stderr: /'
        echo "exit $status"
    } >>"$actual"
}

client $'s3cret\ns3cret\n' set-password --password-stdin
client $'wrong\n' create --name 'Client 🌍 scan' --profile 'quick scan' --weekly mon-fri --time 8:30 \
    --password-stdin --quiet
client $'s3cret\n' create --name 'Client 🌍 scan' --profile 'quick scan' --weekly mon-fri --time 8:30 \
    --password-stdin --quiet
client '' list --json
# Bad usage.
client '' lsit
client '' create --name 'No time' --profile 'quick scan' --daily

# serve, one request at a time: the lines of one request come in a fixed
# order, those of requests in flight together would not.
echo "\$ serve" >>"$actual"
coproc HOST { exec "${host[@]}" serve --data "$data" 2>"$work/serve-err"; }
exec {to_host}>&"${HOST[1]}" {from_host}<&"${HOST[0]}"
eval "exec ${HOST[1]}>&- ${HOST[0]}<&-"
host_pid=$HOST_PID
job=""
while IFS= read -r entry; do
    [[ -z "$entry" || "$entry" == \#* ]] && continue
    count=${entry%% *}
    request=${entry#* }
    if [[ "$request" == !* ]]; then
        eval "arguments=(${request#!})"
        client $'s3cret\n' "${arguments[@]}"
        request=""
    fi
    if [[ "$request" == %profile\ * ]]; then
        read -r _ file name <<<"$request"
        sleep 1
        printf '[ControlCenter]\nProfileName=%s\n' "$name" >"$work/data/profiles/$file.new"
        mv -f "$work/data/profiles/$file.new" "$work/data/profiles/$file"
        request=""
    fi
    request=${request//@JOB@/$job}
    request=${request//@BAD-UTF8@/$'\xC3\x28'}
    if [ "$request" = "@LONG@" ]; then
        request="{\"command\":\"scheduler.getjoblist\",\"pad\":\"$(head -c $((1 << 20)) /dev/zero | tr '\0' a)\"}"
    fi
    [ -z "$request" ] || printf '%s\n' "$request" >&"$to_host"
    for ((i = 0; i < count; ++i)); do
        if ! IFS= read -r -t "$timeout" line <&"$from_host"; then
            what=${request:-$entry}
            echo "no line $((i + 1)) of $count in answer to: ${what:0:200}" >&2
            cat "$work/serve-err" >&2
            exit 1
        fi
        if [[ "$line" =~ \"joblist\":\[\{\"id\":\"([^\"]+)\" ]]; then
            job=${BASH_REMATCH[1]}
        fi
        printf '%s\n' "$line" | neutral >>"$actual"
    done
done <"$session"
# End of input: the host finishes and exits; nothing more than what was
# counted may come.
exec {to_host}>&-
timeout "$timeout" cat <&"$from_host" | neutral >>"$actual"
status=0
wait "$host_pid" || status=$?
echo "exit $status" >>"$actual"
{ grep -v '^$' "$work/serve-err" || true; } | neutral | sed 's/^/stderr: /' >>"$actual"

client '' profiles
client $'wrong\n' delete 'left 🌍 FOR the client' --yes --password-stdin
client $'s3cret\n' delete 'left 🌍 FOR the client' --yes --password-stdin
client '' list

if [ "${HALVEX_SESSION_WRITE:-}" = 1 ]; then
    cp "$actual" "$expected"
    exit 0
fi
if ! diff -u "$expected" "$actual"; then
    echo "the session's lines differ from $expected (above: - expected, + this host)" >&2
    exit 1
fi
echo "$(wc -l <"$actual") lines as expected"
