#!/usr/bin/env bash
# console-windows.sh RUNNER HOST: the Windows host at a console, which Wine
# makes of a pseudo-terminal (here script's). The host leaves the console
# in the code page it found. set-password asks for the
# password with the console's echo off: what is typed does not show, and
# the password it sets is the one typed. delete asks before it deletes, and
# deletes on a "y" typed at the console. serve stops on a Ctrl+C typed at
# the console, as on Linux on SIGINT: it exits 0.
set -euo pipefail
runner=$1
host=$2
work=$(mktemp -d)
tty_pid=""
# A host left waiting for what was never typed goes with the test.
cleanup() {
    if [ -n "$tty_pid" ]; then
        kill $(pgrep -P "$tty_pid") "$tty_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
timeout=120
data="Z:$work/data"

# Runs the host with the arguments given at a console of its own.
start_console() {
    start_console_command "$runner" "$host" --data "$data" "$@"
}

# Runs the command given at a console of its own.
start_console_command() {
    local command
    # script runs the command through $SHELL, or sh when it is unset; a
    # shell that stayed between would get the console's Ctrl+C (a SIGINT
    # to the terminal's foreground group) and die of it: it execs.
    command=exec\ $(printf '%q ' "$@")
    coproc TTY { exec script -qfec "$command" /dev/null; }
    exec {to_tty}>&"${TTY[1]}" {from_tty}<&"${TTY[0]}"
    eval "exec ${TTY[1]}>&- ${TTY[0]}<&-"
    tty_pid=$TTY_PID
    shown=""
    in_sequence=false
}

# What the console showed so far, without its control sequences (Wine's
# console draws each character between two of them, and a blank as a move
# of the cursor, and breaks long lines at its width) and carriage returns:
# texts are compared without blanks and line breaks; read until text shows,
# a character at a time.
wait_for() {
    local deadline=$((SECONDS + timeout)) ch status
    local wanted=${1//[$' \n']/}
    while [[ "${shown//[$' \n']/}" != *"$wanted"* ]]; do
        status=0
        IFS= read -r -d '' -n 1 -t 5 ch <&"$from_tty" || status=$?
        if ((status > 0 && status <= 128)) || ((SECONDS >= deadline)); then
            echo "the console never showed \"$1\"; it showed:" >&2
            printf '%s\n' "$shown" >&2
            exit 1
        fi
        ((status == 0)) || continue
        if [ "$in_sequence" = true ]; then
            [[ "$ch" == [A-Za-z~] ]] && in_sequence=false
        elif [ "$ch" = $'\e' ]; then
            in_sequence=true
        elif [ "$ch" != $'\r' ]; then
            shown+=$ch
        fi
    done
}

# Wine's console takes the terminal over (no echo, no lines of its own) a
# while after it starts: what comes before is the terminal's to echo, so
# nothing is typed before.
# The terminal is looked up afresh each time: just after script starts its
# command, that process may not be there yet, or not yet have the terminal
# for its own ("?").
wait_for_console() {
    local deadline=$((SECONDS + timeout)) tty="" modes
    for (( ; ; )); do
        tty=$(ps -o tty= --ppid "$tty_pid" | head -n 1 | tr -d ' ')
        if [[ "$tty" == pts/* ]]; then
            modes=$(stty -F "/dev/$tty" -a 2>/dev/null || true)
            [[ " $modes " == *" -echo "* && " $modes " == *" -icanon "* ]] && return
        fi
        if ((SECONDS >= deadline)); then
            echo "the console never took the terminal /dev/$tty over; script's command:" >&2
            ps -o pid,tty,stat,args --ppid "$tty_pid" >&2 || true
            [ -z "$tty" ] || [ "$tty" = "?" ] || stty -F "/dev/$tty" -a >&2 || true
            exit 1
        fi
        sleep 0.1
    done
}

# Reads what is left to the end; the host's exit code.
finish_console() {
    timeout "$timeout" cat <&"$from_tty" >/dev/null || true
    local status=0
    wait "$tty_pid" || status=$?
    tty_pid=""
    exec {to_tty}>&- {from_tty}<&-
    return "$status"
}

# finish_console for a host that must exit 0; what names it in the failure.
finish_console_with_success() {
    local what=$1 status=0
    finish_console || status=$?
    if [ "$status" -ne 0 ]; then
        printf '%s: exit %s; the console showed:\n%s\n' "$what" "$status" "$shown" >&2
        exit 1
    fi
}

# The console is the person's and outlives the host: the code pages the
# host sets for its UTF-8 are put back as it ends, so that the programs run
# at that console afterwards show their text as before.
start_console_command "$runner" cmd /c "chcp & Z:${host//\//\\} --data $data profiles & chcp"
wait_for "Quick scan"
rest=$(timeout "$timeout" cat <&"$from_tty" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r\n ' || true)
status=0
finish_console || status=$?
before=$(sed -n 's/.*Active code page: *\([0-9]*\).*/\1/p' <<<"$shown" | head -n 1)
after=$(sed -n 's/.*Activecodepage:\([0-9]*\).*/\1/p' <<<"$rest")
if [ "$status" -ne 0 ] || [ -z "$before" ] || [ "$after" != "$before" ]; then
    printf 'the console had code page %s before the host and %s after (exit %s); it showed:\n%s\n%s\n' \
        "$before" "$after" "$status" "$shown" "$rest" >&2
    exit 1
fi
echo "the console's code page is $before again after the host"

password=Quiet-pw-42
start_console set-password
wait_for "switch the protection off)"
wait_for_console
printf '%s\r' "$password" >&"$to_tty"
wait_for "again"
printf '%s\r' "$password" >&"$to_tty"
wait_for "Password set"
finish_console_with_success "set-password at the console"
if [[ "$shown" == *"$password"* ]]; then
    printf 'the password typed was echoed; the console showed:\n%s\n' "$shown" >&2
    exit 1
fi
# The password set is the one typed: it lets a change through.
printf '%s\n' "$password" | "$runner" "$host" --data "$data" create --name Checked --profile 'full scan' --daily \
    --time 9:00 --password-stdin --quiet >/dev/null
echo "the password was read with echo off and set"

# delete asks at the console before it deletes; the console ends the "y"
# typed with a carriage return as well as a line break.
start_console delete checked
wait_for "[y/N]"
wait_for_console
printf 'y\r' >&"$to_tty"
wait_for "Password:"
printf '%s\r' "$password" >&"$to_tty"
wait_for "Deleted scheduled scan"
finish_console_with_success 'delete confirmed with "y" at the console'
if "$runner" "$host" --data "$data" list | grep -q Checked; then
    echo 'delete confirmed with "y" at the console left the job' >&2
    exit 1
fi
echo 'delete asked at the console and deleted on a "y"'

start_console serve
wait_for_console
# Its reply shows that serve is up, its console handler set.
printf '%s\r' '{"id":"up","command":"scheduler.getjoblist"}' >&"$to_tty"
wait_for '"replyto":"up"'
printf '\003' >&"$to_tty"
finish_console_with_success "serve after a Ctrl+C at the console"
# Ended, not killed: the store was closed, which removes its write-ahead
# log (a killed process leaves it behind, and Wine gives a process that the
# system's own Ctrl+C handler ended exit 0 too).
if [ -e "$work/data/jobs.db-wal" ]; then
    echo "after Ctrl+C the store's write-ahead log is left: the host was killed, not stopped" >&2
    exit 1
fi
echo "serve stopped on a Ctrl+C at the console with exit 0"
