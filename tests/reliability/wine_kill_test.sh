#!/usr/bin/env bash
# Kill test of the Windows build under Wine: checks that write a result log
# and a report, latseal seal -f -o runs, and latseal seal and unseal in
# place, are killed (SIGKILL of the
# Windows process, which ends it as TerminateProcess does, no handler run)
# at random moments. A work file is set to be removed when its last handle
# closes from the call after the one that makes it until the one before its
# move, so only a kill between two calls may leave one: under Wine, whose
# every call is a trip to its server, a loaded machine stretches those two
# moments to a few in a hundred kills of the late half of a check, where a
# work file without the setting was left by a third of them (15 of 48). The
# test allows one kill in six to leave one, and says how many did. The result log is absent or
# a whole copy of the latency log, the report absent or whole, latseal's
# output and the file treated in place the old file or the whole new one.
#
# Environment:
#   WINE, WINEPREFIX   the Wine loader and the prefix to run in
#   LATCHECK_EXE, LATSEAL_EXE   the Windows programs
#   WINE_KILL_POINTS   kills of checks (default 48), and as many of latseal
set -euo pipefail
: "${WINE:?}" "${WINEPREFIX:?}" "${LATCHECK_EXE:?}" "${LATSEAL_EXE:?}"
points=${WINE_KILL_POINTS:-48}
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The same points on every run, so that a failure can be run again.
RANDOM=2929

scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-wine-kill-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/work"
cd "$scratch/work"

fail() {
    echo "wine_kill_test: $*" >&2
    exit 1
}

# A kit of one section of 300 tests, and a latency log of ten passing runs
# of each among noise, some 12 MB, so that its copy into the result log and
# the report take a good part of a check.
{
    printf 'Return#= 42\r\n'
    for ((t = 0; t < 300; t++)); do printf 'TestName= Test 42.%d, NumDevices= 10\r\n' "$t"; done
} >"$scratch/plain.txt"
awk 'BEGIN {
    for (r = 0; r < 10; r++)
        for (t = 0; t < 300; t++) {
            printf "[PCI Latency Begin] run %d\r\nTest 42.%d PCI Latency log: device %d\r\n", r, t, t
            for (n = 0; n < 40; n++) printf "  bus 0 device %d: latency timer 32, measured 28 cycles\r\n", t
            printf "[PCI Latency End]\r\n"
        }
}' >"$scratch/log.txt"
"$WINE" "$LATSEAL_EXE" seal -o ../pcilatreq.ini "$scratch/plain.txt" >/dev/null 2>&1 ||
    fail "the kit could not be sealed"

# Microseconds since the epoch.
now_us() {
    local now
    now=$(date +%s%N)
    printf '%s' $((now / 1000))
}

# Runs the Windows program given, killing it with SIGKILL after $1
# microseconds unless it ended first; prints "killed US" or "finished US".
run_killed_after() {
    local delay=$1 start pid status
    shift
    start=$(now_us)
    "$WINE" "$@" >/dev/null 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null && [ $(($(now_us) - start)) -lt "$delay" ]; do
        sleep 0.005
    done
    if kill -KILL "$pid" 2>/dev/null; then
        wait "$pid" 2>/dev/null || true
        echo "killed $(($(now_us) - start))"
        return
    fi
    wait "$pid" 2>/dev/null && status=0 || status=$?
    [ "$status" -le 1 ] || fail "the program ended with status $status"
    echo "finished $(($(now_us) - start))"
}

check_after() {
    run_killed_after "$1" "$LATCHECK_EXE" /r 42 /j report.xml
}

fresh_log() {
    cp "$scratch/log.txt" alpcilat.log
    rm -f latcheck.log report.xml
}

work_files() {
    find . -name '.*.tmp'
}

# The run time of a whole check, the shortest of three.
micros=0
for _ in 1 2 3; do
    fresh_log
    read -r outcome took < <(check_after 600000000)
    [ "$outcome" = finished ] || fail "the reference check did not finish"
    if [ "$micros" -eq 0 ] || [ "$took" -lt "$micros" ]; then micros=$took; fi
done
grep -q 'has PASSED' alpcilat.log || fail "the reference check did not pass"
echo "reference check: $micros us"

# Counts a work file a kill left, in `left`, and removes it.
left=0
note_work_files() {
    if [ -n "$(work_files)" ]; then
        echo "$1: left $(work_files)"
        left=$((left + 1))
        rm -f ./.*.tmp
    fi
}

# At most one kill in six of `points` may have left a work file.
few_left() {
    [ "$left" -le $((points / 6)) ] || fail "$left of $points kills of $1 left a work file"
}

killed=0 whole_results=0 whole_reports=0
for ((point = 1; point <= points; point++)); do
    # Anywhere in the second half of a check, where the work files are made,
    # and a little past its usual end.
    delay=$((micros / 2 + ((RANDOM << 15) | RANDOM) % (micros * 6 / 10 + 1)))
    fresh_log
    read -r outcome _ < <(check_after "$delay")
    where="check kill point $point ($delay us, $outcome)"
    [ "$outcome" != killed ] || killed=$((killed + 1))
    note_work_files "$where"
    if [ -e latcheck.log ]; then
        cmp -s latcheck.log alpcilat.log || fail "$where: a partial result log was left"
        whole_results=$((whole_results + 1))
    fi
    if [ -e report.xml ]; then
        tail -n 1 report.xml | grep -q '</testsuites>' || fail "$where: a partial report"
        whole_reports=$((whole_reports + 1))
    fi
done
few_left checks
check_left=$left left=0

# latseal sealing a kit of the same text over an older one.
printf 'Return#= 1\r\nTestName= A, NumDevices= 1\r\n' >"$scratch/old.txt"
"$WINE" "$LATSEAL_EXE" seal -o "$scratch/old.ini" "$scratch/old.txt" >/dev/null 2>&1
"$WINE" "$LATSEAL_EXE" seal -o "$scratch/new.ini" "$scratch/log.txt" >/dev/null 2>&1
seal_after() {
    run_killed_after "$1" "$LATSEAL_EXE" seal -f -o out.ini "$scratch/log.txt"
}
cp "$scratch/old.ini" out.ini
read -r outcome seal_micros < <(seal_after 600000000)
[ "$outcome" = finished ] || fail "the reference seal did not finish"
cmp -s out.ini "$scratch/new.ini" || fail "the reference seal wrote another file"
seal_killed=0
for ((point = 1; point <= points; point++)); do
    delay=$((seal_micros / 2 + ((RANDOM << 15) | RANDOM) % (seal_micros * 6 / 10 + 1)))
    cp "$scratch/old.ini" out.ini
    read -r outcome _ < <(seal_after "$delay")
    where="seal kill point $point ($delay us, $outcome)"
    [ "$outcome" != killed ] || seal_killed=$((seal_killed + 1))
    cmp -s out.ini "$scratch/old.ini" || cmp -s out.ini "$scratch/new.ini" ||
        fail "$where: the output is neither the old file nor the whole new one"
    note_work_files "$where"
done
few_left "latseal runs"
seal_left=$left left=0

# latseal sealing and unsealing a file in place, by turns: the file is its
# old form or the whole new one. The plain form is what unsealing gives.
in_place_after() {
    run_killed_after "$1" "$LATSEAL_EXE" "$2" in-place.ini
}
cp "$scratch/new.ini" in-place.ini
read -r outcome unseal_micros < <(in_place_after 600000000 unseal)
[ "$outcome" = finished ] || fail "the reference unseal in place did not finish"
cp in-place.ini "$scratch/unsealed.txt"
read -r outcome in_place_micros < <(in_place_after 600000000 seal)
[ "$outcome" = finished ] || fail "the reference seal in place did not finish"
cmp -s in-place.ini "$scratch/new.ini" || fail "the reference seal in place gave another sealed form"
[ "$unseal_micros" -le "$in_place_micros" ] || in_place_micros=$unseal_micros
in_place_killed=0
for ((point = 1; point <= points; point++)); do
    if [ $((point % 2)) -eq 0 ]; then
        command=seal before=$scratch/unsealed.txt after=$scratch/new.ini
    else
        command=unseal before=$scratch/new.ini after=$scratch/unsealed.txt
    fi
    cp "$before" in-place.ini
    delay=$((in_place_micros / 2 + ((RANDOM << 15) | RANDOM) % (in_place_micros * 6 / 10 + 1)))
    read -r outcome _ < <(in_place_after "$delay" "$command")
    where="$command in place kill point $point ($delay us, $outcome)"
    [ "$outcome" != killed ] || in_place_killed=$((in_place_killed + 1))
    cmp -s in-place.ini "$before" || cmp -s in-place.ini "$after" ||
        fail "$where: the file is neither its old form nor the whole new one"
    note_work_files "$where"
done
few_left "seal and unseal in place"

echo "$points check kill points: $killed killed the check, $check_left left a work file;" \
    "$whole_results whole result logs and $whole_reports whole reports, none partial;" \
    "$points latseal kill points: $seal_killed killed the run, $seal_left left a work file," \
    "the output old or whole new every time;" \
    "$points kill points of seal and unseal in place: $in_place_killed killed the run," \
    "$left left a work file, the file old or whole new every time"
