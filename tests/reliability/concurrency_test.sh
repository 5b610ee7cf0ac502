#!/usr/bin/env bash
# Checkers at the same time: a harness runs one checker per device, each in a
# directory of its own beside the others, and all of them share the
# requirements file in the parent directory, whose default place that is.
# Every checker repeats its check for a number of rounds without pause. Every
# verdict must be the one the same check gives alone, the requirements file
# must end sealed and byte-identical, each result log a copy of its latency
# log, and no work file may be left anywhere.
#
# Usage: concurrency_test.sh            the concurrent checks
#        concurrency_test.sh --stopped  32 checkers at once while another check
#                                       of the same kit is stopped (SIGSTOP, as
#                                       a debugger or a hung station does) and
#                                       a process holds the lock latseal takes
#                                       on the kit's directory: no check waits
#                                       for either (POSIX only)
#        concurrency_test.sh --reseal   the concurrent checks while latseal
#                                       reseals the kit over itself again and
#                                       again (seal -f -o): a check that meets
#                                       a reseal still finds the whole kit
#
# Environment:
#   LATCHECK, LATSEAL     commands that run the programs (a launcher may lead)
#   LATCHECK_OPT          the option lead: "-" (default) or "/"
#   CONCURRENCY_CHECKERS  checkers at once (default 8)
#   CONCURRENCY_ROUNDS    checks each of them makes (default 50)
set -u
: "${LATCHECK:?}" "${LATSEAL:?}"
LATCHECK_OPT=${LATCHECK_OPT:--}
checkers=${CONCURRENCY_CHECKERS:-8}
rounds=${CONCURRENCY_ROUNDS:-50}
stopped_mode=0
reseal_mode=0
if [ "${1:-}" = --stopped ]; then
    stopped_mode=1
    checkers=${CONCURRENCY_CHECKERS:-32}
    rounds=${CONCURRENCY_ROUNDS:-5}
elif [ "${1:-}" = --reseal ]; then
    reseal_mode=1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-concurrency-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "concurrency: $*" >&2
    exit 1
}

opt() {
    printf '%s%s' "$LATCHECK_OPT" "$1"
}

block() {
    printf '[PCI Latency Begin] 2024-05-01 10:00:00\n%s PCI Latency log: bus 0\n' "$1"
    printf '  device 1: latency %s\n[PCI Latency End]\n' "$2"
}

# One section per device: device N needs "Test N.a" twice and "Test N.b"
# once. Odd devices pass; even ones have an error in a run of N.a and fail.
for ((device = 1; device <= checkers; device++)); do
    printf 'Return#= %d\n' "$device"
    printf 'TestName= Test %d.a, NumDevices= 2\nTestName= Test %d.b, NumDevices= 1\n' \
        "$device" "$device"
done > "$scratch/pcilatreq.ini"
cp "$scratch/pcilatreq.ini" "$scratch/unsealed.ini"
$LATSEAL seal "$scratch/pcilatreq.ini" > /dev/null || fail "latseal could not seal"
cp "$scratch/pcilatreq.ini" "$scratch/sealed.bin"

for ((device = 1; device <= checkers; device++)); do
    dir=$scratch/device$device
    mkdir "$dir"
    {
        block "Test $device.a" "32 cycles"
        if ((device % 2 == 0)); then
            block "Test $device.a" "ERROR no response"
        else
            block "Test $device.a" "36 cycles"
        fi
        block "Test $device.b" "16 cycles"
    } > "$dir/log.txt"
done

# Runs the check of device $1 once, in its directory, from its fresh log;
# what it says on standard error goes to "stderr" there, its exit status to
# "status".
check_device() {
    local dir=$scratch/device$1
    cd "$dir" || return 1
    cp log.txt alpcilat.log
    # shellcheck disable=SC2086 # LATCHECK is a command line, a launcher may lead: split into its words
    timeout 300 $LATCHECK "$(opt r)" "$1" > /dev/null 2> "$dir/stderr" < /dev/null
    echo $? > "$dir/status"
}

# Whether the last check of the device in the current directory never ran:
# the checker exits 0 whatever it finds, and exit status 1 with the latency
# log untouched is what a launcher gives that could not start the program
# (Wine does so now and then when many programs start at once: "failed to
# map the shared user data").
never_started() {
    [ "$(cat status)" -eq 1 ] && cmp -s alpcilat.log log.txt
}

# check_device, started again (up to three times) when it never ran; the
# restarts are counted in $restarts.
restarts=0
check_device_started() {
    local attempt
    check_device "$1" || return 1
    for ((attempt = 1; attempt <= 3; attempt++)); do
        never_started || return 0
        restarts=$((restarts + 1))
        check_device "$1" || return 1
    done
}

# The verdict each device gets alone, one check after the other.
for ((device = 1; device <= checkers; device++)); do
    check_device_started "$device" || fail "the lone check of device $device did not run"
    cp "$scratch/device$device/alpcilat.log" "$scratch/device$device/expected.log"
    if ((device % 2 == 1)); then
        verdict="has PASSED"
    else
        verdict="resulted in a FAIL"
    fi
    grep -q "$verdict" "$scratch/device$device/expected.log" ||
        fail "the lone check of device $device did not give its verdict ($verdict)"
done
cmp -s "$scratch/pcilatreq.ini" "$scratch/sealed.bin" || fail "a lone check changed the kit"

if [ "$stopped_mode" = 1 ]; then
    # A check of device 1 in a directory of its own, stopped right after it
    # started, wherever it then is; and the lock latseal takes, held by this
    # shell.
    mkdir "$scratch/stopped"
    cp "$scratch/device1/log.txt" "$scratch/stopped/alpcilat.log"
    (cd "$scratch/stopped" && exec $LATCHECK "$(opt r)" 1 > /dev/null 2> stderr < /dev/null) &
    stopped=$!
    sleep 0.02
    kill -STOP "$stopped"
    exec 9< "$scratch"
    flock 9 || fail "could not take the lock on the kit's directory"
fi

# Each checker makes its rounds and counts the verdicts that differ.
run_rounds() {
    local device=$1 round wrong=0
    restarts=0
    for ((round = 1; round <= rounds; round++)); do
        check_device_started "$device"
        if ! cmp -s alpcilat.log expected.log; then
            wrong=$((wrong + 1))
            cp alpcilat.log "wrong.$round.log"
            { echo "exit status $(cat status)"; cat stderr; } > "wrong.$round.err"
        fi
    done
    echo "$wrong" > "$scratch/device$device/wrong"
    echo "$restarts" > "$scratch/device$device/restarts"
}

# Meanwhile latseal reads the kit again and again, as an author checking it
# would: every answer must be "sealed" and every text the whole one.
$LATSEAL show "$scratch/pcilatreq.ini" > "$scratch/plain.txt" 2> /dev/null ||
    fail "latseal could not show the kit"
# Runs latseal with the arguments given, its standard output to "kit.out",
# again (up to three times) when it never ran: a launcher that could not
# start it exits 1 with nothing from latseal on either stream.
latseal_started() {
    local attempt
    for ((attempt = 0; attempt <= 3; attempt++)); do
        $LATSEAL "$@" > "$scratch/kit.out" 2> "$scratch/kit.err"
        [ -s "$scratch/kit.out" ] || grep -q '^latseal: ' "$scratch/kit.err" && return 0
    done
}
read_kit_meanwhile() {
    local reads=0 wrong=0
    while [ ! -e "$scratch/rounds-done" ]; do
        reads=$((reads + 1))
        latseal_started check "$scratch/pcilatreq.ini"
        # Windows ends the answer with CR LF.
        [ "$(tr -d '\r' < "$scratch/kit.out")" = sealed ] || wrong=$((wrong + 1))
        latseal_started show "$scratch/pcilatreq.ini"
        cmp -s "$scratch/kit.out" "$scratch/plain.txt" || wrong=$((wrong + 1))
    done
    echo "$reads $wrong" > "$scratch/reads"
}
# Or, in the reseal mode, latseal seals the same text over the kit again and
# again, as an author replacing a kit on a station that is checking.
reseal_kit_meanwhile() {
    local reads=0 wrong=0
    while [ ! -e "$scratch/rounds-done" ]; do
        reads=$((reads + 1))
        # Silent when it worked; a launcher that could not start it says
        # nothing from latseal, and that reseal is simply not counted.
        if ! $LATSEAL seal -f -o "$scratch/pcilatreq.ini" "$scratch/unsealed.ini" \
            > /dev/null 2> "$scratch/kit.err" && grep -q '^latseal: ' "$scratch/kit.err"; then
            wrong=$((wrong + 1))
            cp "$scratch/kit.err" "$scratch/reseal.err"
        fi
    done
    echo "$reads $wrong" > "$scratch/reads"
}
if [ "$reseal_mode" = 1 ]; then
    reseal_kit_meanwhile &
else
    read_kit_meanwhile &
fi
reader=$!

start=$(date +%s%N)
pids=()
for ((device = 1; device <= checkers; device++)); do
    run_rounds "$device" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid"
done
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
touch "$scratch/rounds-done"
wait "$reader"
read -r kit_reads kit_wrong < "$scratch/reads"
if [ "$stopped_mode" = 1 ]; then
    flock -u 9
    exec 9<&-
    kill -CONT "$stopped"
    wait "$stopped"
    cmp -s "$scratch/stopped/alpcilat.log" "$scratch/device1/expected.log" ||
        fail "the stopped check, once let go on, gave another verdict"
    # Each check takes milliseconds; any wait for the stopped check or the
    # held lock would take far longer.
    [ "$elapsed_ms" -lt 60000 ] || fail "the checks took $elapsed_ms ms beside a stopped check"
fi

wrong_total=0
restarts_total=$restarts
for ((device = 1; device <= checkers; device++)); do
    dir=$scratch/device$device
    [ -f "$dir/wrong" ] || fail "the checker of device $device did not finish its rounds"
    wrong=$(cat "$dir/wrong")
    restarts_total=$((restarts_total + $(cat "$dir/restarts")))
    if [ "$wrong" -ne 0 ]; then
        echo "concurrency: device $device: $wrong of $rounds verdicts differ from the lone check's" >&2
        for log in "$dir"/wrong.*.log; do
            round=${log##*/wrong.}
            echo "  round ${round%.log}: appended $(($(stat -c %s "$log") - $(stat -c %s "$dir/log.txt"))) bytes:" \
                "$(tail -c +$(($(stat -c %s "$dir/log.txt") + 1)) "$log" | tr '\r\n' '  ' | head -c 200);" \
                "$(tr '\r\n' '  ' < "${log%.log}.err" | head -c 300)" >&2
        done
    fi
    wrong_total=$((wrong_total + wrong))
    cmp -s "$dir/latcheck.log" "$dir/alpcilat.log" ||
        fail "device $device: the result log is not a copy of the latency log"
done
status=0
[ "$wrong_total" -eq 0 ] || status=1
if [ "$kit_wrong" -ne 0 ]; then
    if [ "$reseal_mode" = 1 ]; then
        echo "concurrency: latseal failed $kit_wrong of $kit_reads reseals while checks ran:" \
            "$(head -c 300 "$scratch/reseal.err")" >&2
    else
        echo "concurrency: latseal read the kit wrong $kit_wrong times of $kit_reads while checks ran" >&2
    fi
    status=1
fi
if ! cmp -s "$scratch/pcilatreq.ini" "$scratch/sealed.bin"; then
    echo "concurrency: the requirements file is not its sealed bytes at the end" \
        "($($LATSEAL check "$scratch/pcilatreq.ini" 2>&1))" >&2
    status=1
fi
left=$(find "$scratch" -name '.*.tmp')
if [ -n "$left" ]; then
    echo "concurrency: work files left: $left" >&2
    status=1
fi
checks=$((checkers * rounds))
echo "concurrency: $checkers checkers x $rounds rounds = $checks checks in $elapsed_ms ms" \
    "($((elapsed_ms * checkers / checks)) ms a check per checker); $wrong_total wrong verdicts;" \
    "$restarts_total checks that never started, started again;" \
    "latseal $( [ $reseal_mode = 1 ] && echo "resealed" || echo "checked and showed") the kit $kit_reads times meanwhile, $kit_wrong wrong;" \
    "requirements file $( [ $status -eq 0 ] && echo "sealed and byte-identical" || echo "see above")"
exit "$status"
