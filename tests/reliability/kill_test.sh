#!/usr/bin/env bash
# Crash test: the checker is killed with SIGKILL at many points of a check on
# a large sealed requirements file and a large latency log. After every kill
# the requirements file must still hold all of its text: sealed, or plain and
# equal to the text when the kill came between unseal and reseal, in which
# case latseal seals it back to the very bytes it had. The latency log must
# hold its old bytes and at most whole lines of what the check appends. Work
# files a kill leaves stay where they are, and the next check must not mind
# them. The result log is either as it was before the check (here: absent) or
# a whole copy of the latency log, never part of one.
#
# Environment: LATCHECK, LATSEAL and KILL_RUNNER name the programs;
# KILL_POINTS (default 100) is the number of kills spread over the whole
# check, KILL_TAIL_POINTS (default 100) the number of further kills packed
# into its last fifth, where the verdict is appended and the result log
# copied.
set -euo pipefail
: "${LATCHECK:?}" "${LATSEAL:?}" "${KILL_RUNNER:?}"
points=${KILL_POINTS:-100}
tail_points=${KILL_TAIL_POINTS:-100}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-kill-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
work=$scratch/work
mkdir "$work"
cd "$work"
requirements=$scratch/pcilatreq.ini

fail() {
    echo "kill_test: $*" >&2
    exit 1
}

# Requirements: 60 sections of 300 tests, some 18000 lines; the check selects
# the section of return number 42. The log: ten passing runs of each of its
# tests among lines of noise, some 100000 lines.
awk 'BEGIN {
    for (s = 0; s < 60; s++) {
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
cp "$scratch/plain.txt" "$requirements"
"$LATSEAL" seal "$requirements"
cp "$requirements" "$scratch/sealed.bin"

# The work files beside the requirements file, by name.
work_files() {
    (cd "$scratch" && ls -A | grep -E '\.(tmp|xxx)$' || true)
}

# Unkilled checks give the run time (the longest of three, as the machine
# may be busy) and the lines a check appends.
micros=0
for _ in 1 2 3; do
    cp "$scratch/log.txt" alpcilat.log
    read -r outcome took < <("$KILL_RUNNER" 600000000 "$LATCHECK" -r 42 2>/dev/null)
    [ "$outcome" = finished ] || fail "the reference check did not finish"
    if [ "$took" -gt "$micros" ]; then micros=$took; fi
done
cmp -s "$requirements" "$scratch/sealed.bin" || fail "the reference check did not reseal"
[ -z "$(work_files)" ] || fail "the reference check left work files: $(work_files)"
log_size=$(stat -c %s "$scratch/log.txt")
tail -c +$((log_size + 1)) alpcilat.log >"$scratch/appended.txt"
grep -q 'has PASSED' "$scratch/appended.txt" || fail "the reference check did not pass"
echo "reference check: $micros us at most"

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

killed=0 finished=0 left_plain=0 left_work=0 left_result_work=0 whole_results=0
for ((point = 1; point <= points + tail_points; point++)); do
    if [ "$point" -le "$points" ]; then
        # Kills spread evenly from the start to a little past the usual end.
        delay=$((micros * 11 * point / (10 * points)))
    else
        # Then from 80 % of the run time to a little past its end.
        delay=$((micros * (80 + 25 * (point - points) / tail_points) / 100))
    fi
    cp "$scratch/log.txt" alpcilat.log
    rm -f latcheck.log
    read -r outcome _ < <("$KILL_RUNNER" "$delay" "$LATCHECK" -r 42 2>/dev/null)
    where="kill point $point ($delay us, $outcome)"
    case $outcome in
    killed) killed=$((killed + 1)) ;;
    finished) finished=$((finished + 1)) ;;
    *) fail "$where: the checker could not be run" ;;
    esac

    state=$("$LATSEAL" check "$requirements" || true)
    case $state in
    sealed)
        cmp -s "$requirements" "$scratch/sealed.bin" ||
            fail "$where: the sealed requirements file changed"
        "$LATSEAL" show "$requirements" | cmp -s - "$scratch/plain.txt" ||
            fail "$where: the sealed requirements file lost text"
        ;;
    "not sealed")
        cmp -s "$requirements" "$scratch/plain.txt" ||
            fail "$where: the plain requirements file is not the whole text"
        left_plain=$((left_plain + 1))
        "$LATSEAL" seal "$requirements" || fail "$where: latseal could not seal it again"
        cmp -s "$requirements" "$scratch/sealed.bin" ||
            fail "$where: latseal did not restore the sealed bytes"
        ;;
    *) fail "$where: the requirements file is gone" ;;
    esac
    log_is_whole || fail "$where: the latency log lost or gained more than whole appended lines"
    if [ "$outcome" = finished ]; then
        cmp -s alpcilat.log <(cat "$scratch/log.txt" "$scratch/appended.txt") ||
            fail "$where: a check that ran to its end, after stale work files, gave another verdict"
    fi
    if [ -n "$(work_files)" ]; then
        left_work=$((left_work + 1))
    fi
    # The harness reads its verdict in the result log: a kill during the copy
    # may leave the copy's work file, never a partial result log.
    if [ -e latcheck.log ]; then
        cmp -s latcheck.log alpcilat.log || fail "$where: a partial result log was left"
        whole_results=$((whole_results + 1))
    fi
    if [ -e latcheck.log.tmp ]; then
        left_result_work=$((left_result_work + 1))
    fi
done

# A last check among whatever work files the kills left must work as ever.
stale=$(work_files | tr '\n' ' ')
cp "$scratch/log.txt" alpcilat.log
read -r outcome _ < <("$KILL_RUNNER" 600000000 "$LATCHECK" -r 42 2>/dev/null)
[ "$outcome" = finished ] || fail "the last check did not finish"
cmp -s alpcilat.log <(cat "$scratch/log.txt" "$scratch/appended.txt") ||
    fail "the last check, after stale work files ($stale), gave another verdict"
cmp -s "$requirements" "$scratch/sealed.bin" || fail "the last check did not reseal"
[ -z "$(work_files)" ] || fail "the last check left work files: $(work_files)"
cmp -s latcheck.log alpcilat.log || fail "the last check did not copy the result log"
[ ! -e latcheck.log.tmp ] || fail "the last check left the result log's work file"

echo "$((points + tail_points)) kill points: $killed killed the check, $finished came after its end;" \
    "$left_plain left the requirements plain (sealed again by latseal)," \
    "$left_work left work files; $whole_results left a whole result log," \
    "$left_result_work the result log's work file, none a partial one; nothing lost"
