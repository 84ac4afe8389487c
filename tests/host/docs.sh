#!/usr/bin/env bash
# The man page and the bash completion, as cmake --install puts them: both
# written from the command table, so each names every command the installed
# host's help names, and the completion completes what a person types.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
host=$prefix/bin/scheduler-host
man=$prefix/share/man/man1/scheduler-host.1
completion=$prefix/share/bash-completion/completions/scheduler-host
for file in "$man" "$completion"; do
    [ -f "$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
fail() { echo "$*" >&2; exit 1; }

commands=$("$host" --help | sed -n '/^commands:/,/^$/p' | awk 'NF > 1 {print $1}')
[ -n "$commands" ] || fail "the help lists no commands"
for command in $commands; do
    grep -qxF ".SS ${command//-/\\-}" "$man" || fail "the man page has no section for $command"
    grep -q "^        $command) " "$completion" || fail "the completion does not know $command"
    "$host" help "$command" | grep -q '^example' || fail "help $command shows no example"
done
head -1 "$man" | grep -q '^\.TH SCHEDULER-HOST 1 ' || fail "the man page has no title line"
if command -v man >/dev/null && man --help 2>&1 | grep -q -- '--local-file'; then
    MANWIDTH=80 man -l "$man" >/dev/null 2>&1 || fail "man cannot read the man page"
fi

# What bash offers for the words typed so far (the last one is the cursor's).
export SCHEDULER_DATA=$prefix/data
complete_words() {
    bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        PATH="$(dirname "$HOST"):$PATH" _scheduler_host
        printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
export HOST=$host
expect() {
    local want=$1; shift
    local got
    got=$(complete_words "$@")
    grep -qxF -- "$want" <<<"$got" || fail "completing '$*' offers '$got', not '$want'"
}
expect list scheduler-host li
expect --profile scheduler-host create --pro
expect --yes scheduler-host delete abc --y
expect 'Full\ scan' scheduler-host create --profile Fu
expect weekdays scheduler-host create --weekly wee
expect create scheduler-host help cr
expect --json scheduler-host --data "$prefix/data" list --j
echo "man page and completion: all checks passed"
