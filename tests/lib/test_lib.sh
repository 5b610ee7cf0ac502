#!/usr/bin/env bash
# Shared by the shell tests: counted checks, a scratch directory removed at
# exit, and the environment the Windows programs run in under Wine.
#
# Sourced:   source tests/lib/test_lib.sh
# Executed:  test_lib.sh wine-run PREFIX COMMAND...
#            runs COMMAND (the Wine loader and its arguments) in that
#            environment with the Wine prefix PREFIX; the build uses this as
#            the launcher of every Windows test program.

# ---------------------------------------------------------------------------
# Counted checks

passed=0
failed=0
# Set to 1 to have every passing check named on standard output too.
expect_show_passes=0

# record_pass WHAT / record_failure MESSAGE: count one check.
record_pass() {
    passed=$((passed + 1))
    if [ "$expect_show_passes" = 1 ]; then
        echo "ok: $1"
    fi
}
record_failure() {
    failed=$((failed + 1))
    echo "FAIL: $1" >&2
}

# expect WHAT COMMAND...: the command must succeed.
expect() {
    local what=$1
    shift
    if "$@"; then
        record_pass "$what"
    else
        record_failure "$what"
    fi
}

# finish LABEL: prints the counts and returns 0 only when nothing failed; the
# last command of every test script.
finish() {
    echo "$1: $passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}

# ---------------------------------------------------------------------------
# Scratch directory and clean-up

exit_hooks=()
run_exit_hooks() {
    local i
    for ((i = ${#exit_hooks[@]} - 1; i >= 0; i--)); do
        eval "${exit_hooks[i]}"
    done
}
# at_exit COMMAND: runs COMMAND (a shell text) when the script exits, the
# last one registered first.
at_exit() {
    exit_hooks+=("$1")
    trap run_exit_hooks EXIT
}

# make_scratch NAME: sets `scratch` to a fresh directory named after NAME
# under TMPDIR, removed when the script exits.
make_scratch() {
    # shellcheck disable=SC2034 # read by the scripts that source this file
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 2
    # shellcheck disable=SC2016 # a text run at exit, which expands it then
    at_exit 'rm -rf "$scratch"'
}

# ---------------------------------------------------------------------------
# Wine

# wine_environment PREFIX: the environment the Windows programs run in: the
# Wine prefix PREFIX, Wine's own diagnostics off, no .NET or HTML engine
# set-up, and no display, so that a notice box cannot wait for a user who is
# not there (without a display the box cannot open and returns at once).
wine_environment() {
    export WINEPREFIX=$1
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
}

# wine_start_failed FILE: the standard error in FILE is Wine's own word that it
# could not start the program at all, as happens now and then when many
# programs start at once on a loaded machine; the program itself never ran.
wine_start_failed() {
    grep -qE '^wine: (failed to map the shared user data|could not load kernel32)|^wine client error' "$1"
}

# The size and modification time of alpcilat.log in the current directory,
# empty when there is none.
latency_log_state() {
    stat -c '%s %y' alpcilat.log 2>/dev/null
}

# wine_run COMMAND...: runs COMMAND; a run that Wine could not start is tried
# again, up to three times, so that a loaded machine does not fail a test the
# program never saw. Standard error is passed on once the program ended.
#
# Now and then Wine loses a program while starting it with no word of its
# own: the run fails having printed nothing at all. Two kinds of program
# never do that themselves, so for them such a run is tried again too:
# - a GoogleTest program (its arguments name a --gtest_ option) prints and
#   flushes its first line before it runs any test; the retry is said on
#   standard error, where the test's log shows it;
# - latseal says why on standard error whenever it fails; its retry says
#   nothing, since its tests compare its standard error.
# - the checker: a lost start ends with status 1 (1 run in some 1,300 on a
#   loaded machine), which a check gives only with --exit-status after a
#   FAIL, and then having appended it to alpcilat.log, and a dry run only
#   after judging FAIL, changing nothing but its report, which it writes
#   again the same. So such a run is tried again unless the latency log in
#   the current directory changed: running it again changes no outcome. The
#   retry says nothing, as for latseal.
# Standard output of the programs retried is passed on once they ended, byte
# for byte.
wine_run() {
    local err out status attempt kind=other arg
    for arg in "$@"; do
        case $arg in
        --gtest_*) kind=gtest ;;
        */latseal.exe | latseal.exe) [ "$kind" = gtest ] || kind=latseal ;;
        */latcheck.exe | latcheck.exe) [ "$kind" = gtest ] || kind=latcheck ;;
        esac
    done
    # Whether standard output is a terminal is part of what latseal is tested
    # for; there it is left to the program, and not retried.
    if [ "$kind" = latseal ] && [ -t 1 ]; then
        kind=other
    fi
    err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 2
    out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 2
    local log_before
    for attempt in 1 2 3; do
        log_before=$(latency_log_state)
        if [ "$kind" = other ]; then
            "$@" 2>"$err"
        else
            "$@" 2>"$err" >"$out"
        fi
        status=$?
        if [ "$status" -eq 0 ]; then
            break
        fi
        if wine_start_failed "$err"; then
            echo "wine-run: Wine could not start the program (try $attempt of 3)" >&2
        elif [ "$kind" = gtest ] && [ ! -s "$out" ]; then
            echo "wine-run: the test program ended with status $status before it printed anything (try $attempt of 3)" >&2
            cat "$err" >&2
        elif [ "$kind" = latseal ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
            :
        elif [ "$kind" = latcheck ] && [ "$status" -eq 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ] &&
            [ "$(latency_log_state)" = "$log_before" ]; then
            :
        else
            break
        fi
    done
    cat "$out"
    cat "$err" >&2
    rm -f "$err" "$out"
    return "$status"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    if [ "${1:-}" = wine-run ] && [ $# -ge 3 ]; then
        wine_environment "$2"
        shift 2
        wine_run "$@"
        exit $?
    fi
    echo "usage: test_lib.sh wine-run PREFIX COMMAND..." >&2
    exit 2
fi
