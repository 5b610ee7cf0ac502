#!/usr/bin/env bash
# Kill test of the Windows build under Wine: checks that write a result log
# and a report, latseal seal -f -o runs, and latseal seal and unseal in
# place, are killed (SIGKILL of the Windows process, which ends it as
# TerminateProcess does, no handler run) at random moments. A work file is
# made already set to go with its last handle and is put in place as a
# second name of it, so a kill of a run that makes a new file may leave no
# work file: none does. A run that replaces a file cannot be given that
# guarantee under Wine: Wine removes the old file before it gives the new
# one its name, which a check reading the file then misses (1 of 480 checks
# during reseals), and cannot take the setting off (FILE_DISPOSITION_ON_CLOSE
# is not implemented) nor leave it behind on a rename; so the work file
# takes a second work name that it keeps, set to go with nothing, from that
# link to its rename over the file a few calls later. A kill in that moment
# leaves it: 0 of 288 such kills did (WINE_KILL_POINTS=200), and at most one
# kill of a replacement in 24 may. (Set after its create and taken off before
# its rename, as it once was, the setting left a work file after 5 of 600
# kills; without it, 15 of 48 check kills left one.) The result log is the
# old one, absent, or a whole copy of the latency log, the report the old
# one, absent or whole, latseal's output and the file treated in place the
# old file or the whole new one.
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
# The Wine server closes a killed process's handles, and so removes its
# work files, a moment after the process is reaped; two seconds is ample.
note_work_files() {
    local wait
    for ((wait = 0; wait < 20; wait++)); do
        [ -n "$(work_files)" ] || break
        sleep 0.1
    done
    if [ -n "$(work_files)" ]; then
        echo "$1: left $(work_files)"
        left=$((left + 1))
        rm -f ./.*.tmp
    fi
}

# At most one in 24 of the $2 kills of $1, each of a run replacing a file,
# may have left its work file (see above).
few_left() {
    [ "$left" -le $(($2 / 24)) ] || fail "$left of $2 kills of $1 left a work file"
}

# The check kills: at odd points the result log and the report are new
# files, and no kill may leave a work file; at even points they replace
# older ones.
printf 'an older result log\r\n' >"$scratch/old-result.log"
printf 'an older report\r\n' >"$scratch/old-report.xml"
killed=0 whole_results=0 whole_reports=0 new_left=0
for ((point = 1; point <= points; point++)); do
    # Anywhere in the second half of a check, where the work files are made,
    # and a little past its usual end.
    delay=$((micros / 2 + ((RANDOM << 15) | RANDOM) % (micros * 6 / 10 + 1)))
    fresh_log
    if [ $((point % 2)) -eq 0 ]; then
        cp "$scratch/old-result.log" latcheck.log
        cp "$scratch/old-report.xml" report.xml
    fi
    read -r outcome _ < <(check_after "$delay")
    where="check kill point $point ($delay us, $outcome)"
    [ "$outcome" != killed ] || killed=$((killed + 1))
    before=$left
    note_work_files "$where"
    [ $((point % 2)) -eq 0 ] || new_left=$((new_left + left - before))
    if [ -e latcheck.log ] && ! cmp -s latcheck.log "$scratch/old-result.log"; then
        cmp -s latcheck.log alpcilat.log || fail "$where: a partial result log was left"
        whole_results=$((whole_results + 1))
    fi
    if [ -e report.xml ] && ! cmp -s report.xml "$scratch/old-report.xml"; then
        tail -n 1 report.xml | grep -q '</testsuites>' || fail "$where: a partial report"
        whole_reports=$((whole_reports + 1))
    fi
done
[ "$new_left" -eq 0 ] || fail "$new_left kills of checks making new files left a work file"
few_left "checks replacing files" $((points / 2))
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
few_left "latseal runs" "$points"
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
few_left "seal and unseal in place" "$points"

echo "$points check kill points: $killed killed the check, $check_left left a work file" \
    "($new_left of them making new files);" \
    "$whole_results whole result logs and $whole_reports whole reports, none partial;" \
    "$points latseal kill points: $seal_killed killed the run, $seal_left left a work file," \
    "the output old or whole new every time;" \
    "$points kill points of seal and unseal in place: $in_place_killed killed the run," \
    "$left left a work file, the file old or whole new every time"
