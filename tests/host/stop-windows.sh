#!/usr/bin/env bash
# stop-windows.sh RUNNER HOST: `serve` of the Windows host under Wine stops
# on Ctrl+C as on Linux it stops on SIGINT: it finishes, exits 0, and says
# nothing. A host whose output nobody reads ends at once on a second Ctrl+C,
# saying so, with exit 1. Wine hands a SIGINT of the POSIX system to the
# process as the console's Ctrl+C, to the handler the host sets with
# SetConsoleCtrlHandler.
set -euo pipefail
runner=$1
host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
timeout=120
# The input stays open: only the stop can end the host.
coproc HOST { exec "$runner" "$host" serve --data "Z:$work/data" 2>"$work/err"; }
exec {to_host}>&"${HOST[1]}" {from_host}<&"${HOST[0]}"
eval "exec ${HOST[1]}>&- ${HOST[0]}<&-"
host_pid=$HOST_PID
printf '%s\n' '{"id":"up","command":"scheduler.getjoblist"}' >&"$to_host"
IFS= read -r -t "$timeout" line <&"$from_host" || { echo "no reply" >&2; cat "$work/err" >&2; exit 1; }
[[ "$line" == *'"replyto":"up"'* ]] || { echo "unexpected line: $line" >&2; exit 1; }
kill -INT "$host_pid"
# Standard output ends, then the process.
rest=$(timeout "$timeout" cat <&"$from_host")
status=0
wait "$host_pid" || status=$?
if [ "$status" -ne 0 ] || [ -n "$rest" ] || [ -s "$work/err" ]; then
    echo "after Ctrl+C: exit $status, more output: '$rest', standard error:" >&2
    cat "$work/err" >&2
    exit 1
fi
# Ended, not killed: the store was closed, which removes its write-ahead
# log (a killed process leaves it behind, and Wine gives a process that the
# system's own Ctrl+C handler ended exit 0 too).
if [ -e "$work/data/jobs.db-wal" ]; then
    echo "after Ctrl+C the store's write-ahead log is left: the host was killed, not stopped" >&2
    exit 1
fi
echo "stopped on Ctrl+C with exit 0"

# Jobs with long names, so that every list reply is longer than a pipe holds.
coproc HOST { exec "$runner" "$host" serve --data "Z:$work/data" 2>"$work/err"; }
exec {to_host}>&"${HOST[1]}" {from_host}<&"${HOST[0]}"
eval "exec ${HOST[1]}>&- ${HOST[0]}<&-"
host_pid=$HOST_PID
name=$(printf 'n%.0s' {1..1000})
for i in {1..20}; do
    printf '{"id":"c%s","command":"scheduler.createjob","payload":{"name":"%s","scanprofile":"Full scan",%s}}\n' \
        "$i" "$name" '"active":"true","frequency":{"type":"daily","time":"2024-03-04T03:00:00.000Z"}' >&"$to_host"
    for what in reply event; do
        IFS= read -r -t "$timeout" line <&"$from_host" || { echo "no $what for job $i" >&2; cat "$work/err" >&2; exit 1; }
    done
done
# Twenty lists in one write, which the host reads at once: once the first
# reply is here, the others (some 400 KB) wait for a reader that never comes.
lists=""
for i in {1..20}; do
    lists+='{"id":"l'$i'","command":"scheduler.getjoblist"}'$'\n'
done
printf '%s' "$lists" >&"$to_host"
IFS= read -r -t "$timeout" line <&"$from_host" || { echo "no list" >&2; cat "$work/err" >&2; exit 1; }
kill -INT "$host_pid"
sleep 0.2
kill -INT "$host_pid"
status=0
wait "$host_pid" || status=$?
if [ "$status" -ne 1 ] || ! grep -qF "stopped at once on a second stop signal" "$work/err"; then
    echo "a stuck host after two Ctrl+C: exit $status, standard error:" >&2
    cat "$work/err" >&2
    exit 1
fi
echo "a stuck host ended at once on a second Ctrl+C with exit 1"
