#!/usr/bin/env bash
# Crash test: the checker is killed with SIGKILL (every third time SIGTERM)
# at random points of a check
# on a large sealed requirements file (large enough that reading it takes
# tens of milliseconds) and a large latency log, each kill followed by a
# normal check. The kit is only ever read: after every kill its bytes, inode
# and modification time are as before, and nothing is left beside it. The
# latency log holds its old bytes and at most whole lines of what the check
# appends; the result log is as it was before the check (here: absent) or a
# whole copy of the latency log, never part of one; and the check after the
# kill gives the verdict a check gives alone. The check asks for a report,
# which after a kill is whole, and a PASS report only once the PASS line is
# in the latency log, else the report of a check that did not finish. Run as an unprivileged user
# when started as root, as a harness account is. Where the file system of
# the work directory makes files with no name (O_TMPFILE: ext4, tmpfs,
# xfs, btrfs), the work files are made so and named only to be moved, in
# the next call: a SIGKILL can leave one only between those two calls, and
# the test allows two such in all its kills of checks and of latseal runs
# (into -o, and sealing and unsealing in place); elsewhere a SIGKILL leaves
# the named work file, and only SIGTERM may not.
#
# Environment: LATCHECK, LATSEAL and KILL_RUNNER name the programs;
# KILL_POINTS (default 80) is the number of kills at random points of the
# whole check, KILL_TAIL_POINTS (default 40) the number of further kills at
# random points of its last fifth, where the verdict is appended and the
# result log copied.
set -euo pipefail
: "${LATCHECK:?}" "${LATSEAL:?}" "${KILL_RUNNER:?}"
points=${KILL_POINTS:-80}
tail_points=${KILL_TAIL_POINTS:-40}
# The same points on every run, so that a failure can be run again.
RANDOM=1818

scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-kill-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The kit's directory holds the kit and the harness's work directory, and
# nothing else; the test's own files lie beside it.
kit=$scratch/kit
work=$kit/work
mkdir -p "$work"
cd "$work"
requirements=$kit/pcilatreq.ini

fail() {
    echo "kill_test: $*" >&2
    exit 1
}

# The checks run as nobody when this runs as root; the kit stays root's and
# read-only to them, the work directory theirs.
as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# Requirements: 3000 sections of 300 tests, some 900000 lines (35 MB of text,
# 3 MB sealed), which take some 30 ms to read; the check selects the section
# of return number 42. The log: ten passing runs of each
# of its tests among lines of noise, some 100000 lines.
awk 'BEGIN {
    for (s = 0; s < 3000; s++) {
        printf "Return#= %d\n", s
        for (t = 0; t < 300; t++) printf "TestName= Test %d.%d, NumDevices= 10\n", s, t
    }
}' >"$scratch/plain.txt"
awk 'BEGIN {
    for (r = 0; r < 10; r++)
        for (t = 0; t < 300; t++) {
            printf "[PCI Latency Begin] run %d\nTest 42.%d PCI Latency log: device %d\n", r, t, t
            printf "  bus 0 device %d: latency timer 32, measured 28 cycles\n", t
            printf "[PCI Latency End]\nnoise between runs\n"
        }
}' >"$scratch/log.txt"
"$LATSEAL" seal -o "$requirements" "$scratch/plain.txt" 2>/dev/null
chmod 644 "$requirements"
cp "$requirements" "$scratch/sealed.bin"
rm "$scratch/plain.txt"
if [ "${#as_user[@]}" -gt 0 ]; then
    chmod 755 "$scratch" "$kit"
    chown 65534:65534 "$work"
fi

# What identifies the kit on disk beyond its bytes, and what lies beside it.
kit_identity() {
    stat -c '%i %a %u:%g %y' "$requirements"
}
beside_kit() {
    (cd "$kit" && ls -A)
}
identity=$(kit_identity)
entries=$(beside_kit)

# A fresh latency log for the next check, writable by the user it runs as.
fresh_log() {
    cp "$scratch/log.txt" alpcilat.log
    chmod 666 alpcilat.log
}

# Runs the check of section 42 after waiting $1 microseconds at most; prints
# the kill runner's "killed US" or "finished US".
check_after() {
    KILL_SIGNAL=${2:-KILL} "${as_user[@]}" "$KILL_RUNNER" "$1" "$LATCHECK" -r 42 -j report.xml \
        2>/dev/null
}

# Unkilled checks give the run time (the shortest of three, so that most
# kills land inside a check) and the lines a check appends.
micros=0
for _ in 1 2 3; do
    fresh_log
    read -r outcome took < <(check_after 600000000)
    [ "$outcome" = finished ] || fail "the reference check did not finish"
    if [ "$micros" -eq 0 ] || [ "$took" -lt "$micros" ]; then micros=$took; fi
done
log_size=$(stat -c %s "$scratch/log.txt")
tail -c +$((log_size + 1)) alpcilat.log >"$scratch/appended.txt"
grep -q 'has PASSED' "$scratch/appended.txt" || fail "the reference check did not pass"
cat "$scratch/log.txt" "$scratch/appended.txt" >"$scratch/expected.log"
echo "reference check: $micros us"

# Whether the latency log holds its old bytes followed by a prefix of the
# appended lines that ends at a line end (or all of them).
log_is_whole() {
    local size added
    size=$(stat -c %s alpcilat.log)
    cmp -s -n "$log_size" alpcilat.log "$scratch/log.txt" || return 1
    added=$((size - log_size))
    [ "$added" -ge 0 ] || return 1
    cmp -s -n "$added" <(tail -c +$((log_size + 1)) alpcilat.log) "$scratch/appended.txt" || return 1
    [ "$added" -eq 0 ] || [ "$added" -eq "$(stat -c %s "$scratch/appended.txt")" ] ||
        [ "$(tail -c 1 alpcilat.log | od -An -tx1 | tr -d ' ')" = 0a ]
}

# The kit exactly as it was, nothing beside it.
kit_untouched() {
    cmp -s "$requirements" "$scratch/sealed.bin" && [ "$(kit_identity)" = "$identity" ] &&
        [ "$(beside_kit)" = "$entries" ]
}

# Whether the file system of the current directory makes unnamed files.
unnamed_files=0
if command -v python3 >/dev/null && python3 -c '
import os
os.close(os.open(".", os.O_TMPFILE | os.O_WRONLY, 0o600))' 2>/dev/null; then
    unnamed_files=1
fi
# The SIGKILLs that may leave a work file, as said above.
most_left_by_kill=1000000
[ "$unnamed_files" -eq 0 ] || most_left_by_kill=2

killed=0 finished=0 whole_results=0 result_work=0 unfinished_reports=0
for ((point = 1; point <= points + tail_points; point++)); do
    random=$(((RANDOM << 15) | RANDOM))
    if [ "$point" -le "$points" ]; then
        # Anywhere from the start to a little past the usual end.
        delay=$((random % (micros * 11 / 10 + 1)))
    else
        # Anywhere in the last fifth and a little past its end.
        delay=$((micros * 8 / 10 + random % (micros * 3 / 10 + 1)))
    fi
    fresh_log
    rm -f latcheck.log report.xml
    # Every third kill a SIGTERM, which the check may handle: its work files
    # go with it.
    signal=KILL
    [ $((point % 3)) -ne 0 ] || signal=TERM
    read -r outcome _ < <(check_after "$delay" "$signal")
    where="kill point $point ($delay us, SIG$signal, $outcome)"
    case $outcome in
    killed) killed=$((killed + 1)) ;;
    finished) finished=$((finished + 1)) ;;
    *) fail "$where: the checker could not be run" ;;
    esac
    kit_untouched || fail "$where: the kit changed, or something was left beside it: $(beside_kit)"
    log_is_whole || fail "$where: the latency log lost or gained more than whole appended lines"
    if [ "$outcome" = finished ]; then
        cmp -s alpcilat.log "$scratch/expected.log" || fail "$where: another verdict"
    fi
    # The harness reads its verdict in the result log: a kill during the copy
    # may leave the copy's work file, never a partial result log.
    if [ -e latcheck.log ]; then
        cmp -s latcheck.log alpcilat.log || fail "$where: a partial result log was left"
        whole_results=$((whole_results + 1))
    fi
    # The report is whole; it says PASS only once the PASS is recorded, and
    # until the check has written its own it says the check did not finish.
    if [ -e report.xml ]; then
        tail -n 1 report.xml | grep -q '^</testsuites>$' || fail "$where: a partial report"
        if grep -q 'name="verdict" value="PASS"' report.xml; then
            grep -q 'has PASSED' alpcilat.log || fail "$where: a PASS report of no recorded PASS"
        else
            grep -q 'type="not finished"' report.xml || fail "$where: a report of another verdict"
            unfinished_reports=$((unfinished_reports + 1))
        fi
    fi
    if [ -n "$(find . -name '.*.tmp')" ]; then
        [ "$signal" = KILL ] || fail "$where: a SIGTERM left a work file: $(find . -name '.*.tmp')"
        result_work=$((result_work + 1))
        [ "$result_work" -le "$most_left_by_kill" ] ||
            fail "$where: $result_work SIGKILLs left a work file, where work files have no name"
        rm -f ./.*.tmp
    fi

    # The next check, on the kit the kill left, as ever.
    fresh_log
    read -r outcome _ < <(check_after 600000000)
    [ "$outcome" = finished ] || fail "$where: the check after the kill did not finish"
    cmp -s alpcilat.log "$scratch/expected.log" || fail "$where: the check after it gave another verdict"
    cmp -s latcheck.log alpcilat.log || fail "$where: the check after it did not copy the result log"
    kit_untouched || fail "$where: the check after it changed the kit"
done

# latseal writing a sealed copy of the kit's text over an earlier one, killed
# at random moments with SIGKILL or SIGTERM: the output is the old file or
# the whole new one, and a SIGTERM leaves no work file.
seal_after() {
    KILL_SIGNAL=$2 "${as_user[@]}" "$KILL_RUNNER" "$1" "$LATSEAL" seal -f -o out.ini plain.txt \
        2>/dev/null
}
"$LATSEAL" show "$requirements" >plain.txt
printf 'Return#= 1\nTestName= A, NumDevices= 1\n' >old.txt
"$LATSEAL" seal -o "$scratch/old.ini" old.txt 2>/dev/null
"$LATSEAL" seal -o "$scratch/new.ini" plain.txt 2>/dev/null
[ "${#as_user[@]}" -eq 0 ] || chown 65534:65534 plain.txt
cp "$scratch/old.ini" out.ini
read -r outcome seal_micros < <(seal_after 600000000 KILL)
[ "$outcome" = finished ] || fail "the reference seal did not finish"
seal_points=${SEAL_KILL_POINTS:-30} seal_killed=0 seal_work=0
for ((point = 1; point <= seal_points; point++)); do
    cp "$scratch/old.ini" out.ini
    [ "${#as_user[@]}" -eq 0 ] || chown 65534:65534 out.ini
    signal=KILL
    [ $((point % 2)) -ne 0 ] || signal=TERM
    delay=$((((RANDOM << 15) | RANDOM) % (seal_micros * 11 / 10 + 1)))
    read -r outcome _ < <(seal_after "$delay" "$signal")
    where="seal kill point $point ($delay us, SIG$signal, $outcome)"
    [ "$outcome" != killed ] || seal_killed=$((seal_killed + 1))
    cmp -s out.ini "$scratch/old.ini" || cmp -s out.ini "$scratch/new.ini" ||
        fail "$where: the output is neither the old file nor the whole new one"
    if [ -n "$(find . -name '.*.tmp')" ]; then
        [ "$signal" = KILL ] || fail "$where: a SIGTERM left a work file: $(find . -name '.*.tmp')"
        seal_work=$((seal_work + 1))
        [ $((result_work + seal_work)) -le "$most_left_by_kill" ] ||
            fail "$where: $((result_work + seal_work)) SIGKILLs left a work file, where work files have no name"
        rm -f ./.*.tmp
    fi
done
rm -f out.ini old.txt
echo "$seal_points latseal kill points: $seal_killed killed the run, the output old or whole new" \
    "every time; $seal_work SIGKILLs left a work file, no SIGTERM did"

# latseal sealing and unsealing a file in place, killed at random moments
# with SIGKILL or SIGTERM: the file is its old form or the whole new one, and
# the same run again on what the kill left gives the whole new one. The
# work files count against the same allowance as above.
in_place_after() {
    KILL_SIGNAL=$3 "${as_user[@]}" "$KILL_RUNNER" "$1" "$LATSEAL" "$2" in-place.ini 2>/dev/null
}
# The text: the kit's first 500 sections (some 6 MB, past the size that
# latseal checks before sealing), so that a run takes a fraction of a check's
# time here and several times that under the sanitizers.
awk '/^Return#= 500$/ { exit } { print }' plain.txt >in-place.txt
"$LATSEAL" seal -o "$scratch/in-place.sealed" in-place.txt 2>/dev/null
# The form the file has before the run ($1 seal or unseal), and after it.
form_before() {
    if [ "$1" = seal ]; then echo in-place.txt; else echo "$scratch/in-place.sealed"; fi
}
form_after() {
    if [ "$1" = seal ]; then echo "$scratch/in-place.sealed"; else echo in-place.txt; fi
}
# Lays the file out in its form before the run $1, the run's user's.
lay_out_for() {
    cp "$(form_before "$1")" in-place.ini
    [ "${#as_user[@]}" -eq 0 ] || chown 65534:65534 in-place.ini
}
lay_out_for seal
read -r outcome in_place_micros < <(in_place_after 600000000 seal KILL)
[ "$outcome" = finished ] || fail "the reference seal in place did not finish"
cmp -s in-place.ini "$scratch/in-place.sealed" ||
    fail "the reference seal in place gave another sealed form than seal -o"
read -r outcome unseal_micros < <(in_place_after 600000000 unseal KILL)
[ "$outcome" = finished ] || fail "the reference unseal in place did not finish"
cmp -s in-place.ini in-place.txt || fail "the reference unseal in place gave another text"
[ "$unseal_micros" -le "$in_place_micros" ] || in_place_micros=$unseal_micros
in_place_points=${IN_PLACE_KILL_POINTS:-40} in_place_killed=0 in_place_work=0
for ((point = 1; point <= in_place_points; point++)); do
    command=seal
    [ $((point % 2)) -ne 0 ] || command=unseal
    lay_out_for "$command"
    signal=KILL
    [ $((point % 3)) -ne 0 ] || signal=TERM
    delay=$((((RANDOM << 15) | RANDOM) % (in_place_micros * 11 / 10 + 1)))
    read -r outcome _ < <(in_place_after "$delay" "$command" "$signal")
    where="$command in place kill point $point ($delay us, SIG$signal, $outcome)"
    [ "$outcome" != killed ] || in_place_killed=$((in_place_killed + 1))
    cmp -s in-place.ini "$(form_before "$command")" || cmp -s in-place.ini "$(form_after "$command")" ||
        fail "$where: the file is neither its old form nor the whole new one"
    if [ -n "$(find . -name '.*.tmp')" ]; then
        [ "$signal" = KILL ] || fail "$where: a SIGTERM left a work file: $(find . -name '.*.tmp')"
        in_place_work=$((in_place_work + 1))
        [ $((result_work + seal_work + in_place_work)) -le "$most_left_by_kill" ] ||
            fail "$where: $((result_work + seal_work + in_place_work)) SIGKILLs left a work file, where work files have no name"
    fi
    # The run again, on what the kill left, removing a work file left.
    if cmp -s in-place.ini "$(form_before "$command")"; then
        read -r outcome _ < <(in_place_after 600000000 "$command" KILL)
        [ "$outcome" = finished ] || fail "$where: the run after the kill did not finish"
    fi
    cmp -s in-place.ini "$(form_after "$command")" || fail "$where: the run after it gave another form"
    [ -z "$(find . -name '.*.tmp')" ] || fail "$where: the run after it left a work file"
done
rm -f in-place.ini in-place.txt plain.txt
echo "$in_place_points kill points of seal and unseal in place: $in_place_killed killed the run," \
    "the file old or whole new every time; $in_place_work SIGKILLs left a work file, no SIGTERM did"

[ "$unnamed_files" -eq 1 ] && echo "work files made with no name here"
echo "$((points + tail_points)) kill points: $killed killed the check, $finished came after its end;" \
    "the kit byte-identical with its inode and modification time after every one, nothing beside it;" \
    "$whole_results left a whole result log, $result_work the result log's work file, none a partial one;" \
    "$unfinished_reports a report saying the check did not finish, no SIGTERM a work file, none a PASS report of an" \
    "unrecorded PASS; every check after a kill gave the lone check's verdict"
