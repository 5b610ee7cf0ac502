#!/usr/bin/env bash
# Checks and latseal runs under every address-space limit (ulimit -v) from
# where the program cannot even be loaded up to where it has all it needs.
# Whatever the limit, a check that starts ends with its outcome: the latency
# log gains the whole of what the check appends, or the FAIL note (or the
# notice says the tests were not run), the result log is as it was or a
# whole copy, it exits 0 and never aborts. A latseal run either does its
# work or says why on standard error and exits 1, leaving its output
# unwritten. A program that the system cannot load at all changes nothing.
# A check that asks for -j never leaves the report of an earlier check in
# place, nor a PASS report of a PASS it did not record, nor part of one.
#
# Environment: LATCHECK, LATSEAL name the programs; MEMORY_LIMITS, the
# limits in KiB (default: 3000 to 16000, in steps of 100 from 5000 to 9000,
# where the programs start and run out, and of 500 elsewhere).
set -u
: "${LATCHECK:?}" "${LATSEAL:?}"
limits=${MEMORY_LIMITS:-$(seq 3000 500 4500) $(seq 5000 100 9000) $(seq 9500 500 16000)}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-memory-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/work"
cd "$scratch/work" || exit 1
failures=0 runs=0 unloaded=0 short=0 unfinished=0 reported=0 unread=0

fail() {
    echo "memory_limit: $*" >&2
    failures=$((failures + 1))
}

# A kit of 2000 sections and a log of 2000 runs, so that the codec and the
# scan need their full tables.
awk 'BEGIN {
    for (s = 1; s <= 2000; s++) {
        printf "Return#= %d\nTestName= Test %d.a, NumDevices= 1\nTestName= Test %d.b, NumDevices= 1\n", s, s, s
    }
}' > "$scratch/plain.txt"
"$LATSEAL" seal -o "$scratch/pcilatreq.ini" "$scratch/plain.txt" > /dev/null 2>&1 ||
    { echo "memory_limit: latseal could not seal the kit" >&2; exit 1; }
awk 'BEGIN {
    for (s = 1; s <= 1000; s++) {
        printf "[PCI Latency Begin]\nTest %d.a PCI Latency log: bus 0\n  latency %d\n[PCI Latency End]\n", s, s
        printf "[PCI Latency Begin]\nTest %d.b PCI Latency log: bus 0\n  %s\n[PCI Latency End]\n", s, (s == 7 ? "ERROR" : "ok")
    }
}' > "$scratch/log.txt"
fail_note=$(printf '\n%s' "The PCI Latency testing has resulted in a FAIL for this system/device")
# The report of an earlier check that passed, where -j writes: no check that
# asks for -j may leave it in place, whatever memory it has.
earlier_report='<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="latcheck" tests="1" failures="0" errors="0" time="0.001">
  <!-- an earlier check -->
</testsuites>'

# Whether the run that just ended never got past the system's loader, which
# exits 127 with a message of its own ("error while loading shared
# libraries", "cannot allocate TLS data structures", "out of memory") when it
# cannot map the program, its libraries or its first thread. The programs
# never exit 127 themselves.
not_loaded() {
    [ "$status" -eq 127 ] && ! grep -q -e "^latcheck: " -e "^latseal: " err.txt
}

# scenario NAME OPTIONS...: the unlimited check gives what the check appends.
scenarios=()
declare -A options appended
scenario() {
    local name=$1
    shift
    cp "$scratch/log.txt" alpcilat.log
    rm -f latcheck.log
    "$LATCHECK" "$@" > /dev/null 2>&1
    options[$name]="$*"
    appended[$name]=$(tail -c +$(($(stat -c %s "$scratch/log.txt") + 1)) alpcilat.log; echo x)
    scenarios+=("$name")
}
scenario pass -r 5
scenario fail -r 7
scenario pass-report -r 5 -j report.xml
scenario fail-report -r 7 -j report.xml
scenario not-run -r 1500
scenario no-section -r 4000

# Whether the latency log holds the old log followed by exactly $1.
log_gained() {
    [ "$(tail -c +$(($(stat -c %s "$scratch/log.txt") + 1)) alpcilat.log; echo x)" = "$1" ] &&
        cmp -s -n "$(stat -c %s "$scratch/log.txt")" alpcilat.log "$scratch/log.txt"
}

for limit in $limits; do
    for name in "${scenarios[@]}"; do
        runs=$((runs + 1))
        cp "$scratch/log.txt" alpcilat.log
        rm -f latcheck.log ./.*.tmp
        echo "$earlier_report" > report.xml
        # shellcheck disable=SC2086 # the case's options, written as one text: split into its words
        (ulimit -v "$limit" && exec "$LATCHECK" ${options[$name]}) > out.txt 2> err.txt < /dev/null
        status=$?
        where="latcheck $name under $limit KiB"
        if not_loaded; then
            unloaded=$((unloaded + 1))
            cmp -s alpcilat.log "$scratch/log.txt" || fail "$where: not loaded, yet the log changed"
            [ ! -e latcheck.log ] || fail "$where: not loaded, yet a result log was written"
            continue
        fi
        [ "$status" -eq 0 ] || fail "$where: exit status $status: $(head -c 300 err.txt)"
        ! grep -q "terminate called" err.txt || fail "$where: aborted"
        if log_gained "${appended[$name]}"; then
            :
        elif log_gained "${fail_note}x"; then
            short=$((short + 1))
            grep -q "latcheck: FAIL: .*\(not enough memory\|Cannot allocate memory\)" err.txt ||
                fail "$where: a FAIL note without its reason: $(head -c 300 err.txt)"
        elif log_gained x && { grep -q "Tests Not Run" err.txt || grep -q "cannot append" err.txt; }; then
            short=$((short + 1))
        else
            fail "$where: the log gained neither the outcome nor the FAIL note: $(head -c 300 err.txt)"
        fi
        if [ -e latcheck.log ]; then
            cmp -s latcheck.log alpcilat.log || fail "$where: a partial result log"
        fi
        if [[ $name == *-report ]]; then
            # Only where memory ran out before the command line could be
            # read (the program loaded, with a few pages to spare) is the
            # report unknown to the check, which then says so.
            if grep -q "an earlier check" report.xml 2> /dev/null; then
                if grep -q "^latcheck: no report written: not enough memory to read the command line$" err.txt; then
                    unread=$((unread + 1))
                else
                    fail "$where: the earlier report outlived the check: $(head -c 300 err.txt)"
                fi
            fi
            # A PASS report only where the PASS was recorded.
            ! grep -q 'name="verdict" value="PASS"' report.xml 2> /dev/null ||
                log_gained "${appended[$name]}" || fail "$where: a PASS report of no recorded PASS"
            [ ! -e report.xml ] || tail -n 1 report.xml | grep -q '^</testsuites>$' ||
                fail "$where: a partial report"
            if [ -e report.xml ] && grep -q 'type="not finished"' report.xml; then
                unfinished=$((unfinished + 1))
            elif [ -e report.xml ] && grep -q 'not enough memory to go on' report.xml; then
                reported=$((reported + 1))
            fi
        fi
        [ -z "$(find . -name '.*.tmp')" ] || fail "$where: a work file was left"
    done
    # latseal, sealing into a new file and reading the kit.
    for args in "seal -o out.ini $scratch/plain.txt" "unseal -o out.txt $scratch/pcilatreq.ini" \
        "show $scratch/pcilatreq.ini" "lint $scratch/pcilatreq.ini"; do
        runs=$((runs + 1))
        rm -f out.ini out.txt ./.*.tmp
        # shellcheck disable=SC2086 # LATSEAL and the arguments are command lines: split into their words
        (ulimit -v "$limit" && exec $LATSEAL $args) > shown.txt 2> err.txt < /dev/null
        status=$?
        where="latseal $args under $limit KiB"
        if not_loaded; then
            unloaded=$((unloaded + 1))
            continue
        fi
        ! grep -q "terminate called" err.txt || fail "$where: aborted"
        case $status in
        0)
            case $args in
            seal*) "$LATSEAL" show out.ini | cmp -s - "$scratch/plain.txt" || fail "$where: a wrong seal" ;;
            unseal*) cmp -s out.txt "$scratch/plain.txt" || fail "$where: a wrong text" ;;
            show*) cmp -s shown.txt "$scratch/plain.txt" || fail "$where: a wrong text shown" ;;
            esac
            ;;
        1 | 2)
            # 2: show and lint say so of a file they cannot open, and lint
            # (whose 1 is its findings alone) of a text it had no memory for.
            [ "$status" -eq 1 ] || grep -q "cannot open: Cannot allocate memory" err.txt ||
                { [[ $args == lint* ]] && grep -q "not enough memory" err.txt; } ||
                fail "$where: exit status 2: $(head -c 300 err.txt)"
            short=$((short + 1))
            grep -q "^latseal: " err.txt || fail "$where: refused without a word"
            [[ ! -e out.ini && ! -e out.txt ]] || fail "$where: refused, yet its output was written"
            ;;
        *) fail "$where: exit status $status: $(head -c 300 err.txt)" ;;
        esac
    done
done

# A kit of long test names, whose tables run out of memory inside the check
# (past the reading of the command line) and whose report may not fit in
# what the check set aside for it: the report then says the check ended for
# want of memory, or that it did not finish, and the diagnostics say which.
awk 'BEGIN {
    name = "N"; while (length(name) < 300000) name = name name
    print "Return#= 5"
    for (t = 0; t < 60; t++) printf "TestName= %s%d, NumDevices= 1\n", name, t
}' > "$scratch/names.txt"
"$LATSEAL" seal -o "$scratch/names.ini" "$scratch/names.txt" > /dev/null 2>&1 ||
    { echo "memory_limit: latseal could not seal the kit of long names" >&2; exit 1; }
for limit in ${NAME_LIMITS:-14000 26000 38000 50000 62000}; do
    runs=$((runs + 1))
    cp "$scratch/log.txt" alpcilat.log
    echo "$earlier_report" > report.xml
    (ulimit -v "$limit" && exec "$LATCHECK" -i "$scratch/names.ini" -r 5 -j report.xml) \
        > out.txt 2> err.txt < /dev/null
    status=$?
    where="latcheck with long names under $limit KiB"
    [ "$status" -eq 0 ] || fail "$where: exit status $status: $(head -c 300 err.txt)"
    ! grep -q "an earlier check" report.xml || fail "$where: the earlier report outlived the check"
    if grep -q '^latcheck: report: report.xml written$' err.txt; then
        tail -n 1 report.xml | grep -q '^</testsuites>$' || fail "$where: a partial report"
        ! grep -q 'type="not finished"' report.xml || fail "$where: written, yet the stand-in"
        if grep -q "^latcheck: FAIL: not enough memory to go on with the check$" err.txt; then
            grep -q 'message="not enough memory to go on with the check" type="refused"' report.xml ||
                fail "$where: the report does not say memory ran out"
            reported=$((reported + 1))
        fi
    elif grep -q '^latcheck: report: report.xml not written: not enough memory$' err.txt; then
        grep -q 'type="not finished"' report.xml || fail "$where: the report is not the stand-in"
        unfinished=$((unfinished + 1))
    else
        fail "$where: no word of the report: $(head -c 300 err.txt)"
    fi
done

echo "memory limits: $runs runs, $unloaded not loaded by the system, $short ended short of memory" \
    "with their reason ($reported reports saying so, $unfinished left saying the check did not" \
    "finish, $unread with the earlier one, unread for want of memory to read the command line)," \
    "$failures faults"
[ "$failures" -eq 0 ]
