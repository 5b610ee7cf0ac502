#!/usr/bin/env bash
# End-to-end cases for latcheck: each case runs the checker as a test harness
# does, in a fresh scratch directory with the sealed requirements file in the
# parent of the working directory, and then compares every file byte for
# byte: the latency log, the result log (or its absence), the requirements
# file (its bytes unchanged: a check only reads it), no work file left behind, the
# notice on standard error, and exit status 0.
#
# Usage: e2e.sh CASE | all | --list
#
# The commands come from the environment, so the same cases can run against
# another build of the checker (for example a Windows build under Wine):
#   LATCHECK         command that runs the checker, e.g. "build/latcheck" or
#                    "wine64 /path/latcheck.exe" (no spaces inside the paths)
#   LATSEAL          command that runs latseal, the same way
#   LATCHECK_EOL     "lf" or "crlf": the line end the checker's build writes
#   LATCHECK_OPT     "-" or "/": the option lead to use
#   LATCHECK_NOTICE  "stderr" (default): the notice is written to standard
#                    error, which must otherwise stay empty; "skip": the
#                    notice is a window, standard error is not looked at
#   LATCHECK_PLATFORM "posix" (default) or "windows": the platform the
#                    checker was built for; long options are POSIX only, and
#                    so are some cases (--list leaves them out elsewhere)
#   LATCHECK_SANITIZED "ON" when the checker is built with the sanitizers,
#                    which cannot run under an address-space limit
#   LATCHECK_E2E_DIR where the scratch directories go (default: a new
#                    temporary directory, removed when every case passed)
set -u
# The checks sit at the end of pipelines ("detail ... | expect_log_appended");
# they must run in this shell so that their failures are counted.
shopt -s lastpipe

readonly NOTICE_TEXT=$'Tests Not Run\nAll required test runs must be completed before\nthis test can complete successfully\n'
readonly FAIL_TEXT="The PCI Latency testing has resulted in a FAIL for this system/device"
readonly PASS_TEXT="This system/device has PASSED the PCI Latency testing"

# ---------------------------------------------------------------------------
# Fixture text

# Writes each argument as one line, ended with the checker's line end.
lines() {
    local line
    for line in "$@"; do
        printf "%s${EOL_FORMAT}" "$line"
    done
}

# A whole run block: begin line, name line for test $1, body lines $2..., end.
block() {
    local name=$1
    shift
    lines "[PCI Latency Begin] 2024-05-01 10:00:00" "$name PCI Latency log: bus 0" "$@" \
        "[PCI Latency End]"
}

# The lines the checker appends.
detail() {  # name required found passed
    printf "${EOL_FORMAT}Test: %s requires %s passing runs.${EOL_FORMAT}%s runs were found, %s passed.${EOL_FORMAT}" \
        "$1" "$2" "$3" "$4"
}
pass_line() { lines "$PASS_TEXT"; }
fail_line() { lines "$FAIL_TEXT"; }
fail_note() { printf "${EOL_FORMAT}%s" "$FAIL_TEXT"; }

# A test line of the requirements file.
req_test() {  # name devices
    printf 'TestName= %s, NumDevices= %s\n' "$1" "$2"
}

# The requirements text most cases use: three sections, the Overview's
# section 2 in the middle.
standard_requirements() {
    printf 'Return#= 1\n'
    req_test "Bus master idle" 1
    printf 'Return#= 2\n'
    req_test A 2
    req_test B 1
    printf 'Return#= 3\n'
    req_test C 1
}

# The Overview's latency log: two runs of A, one with an error, one of B.
overview_log() {
    block A "device 1: latency 32 cycles" "device 2: latency 40 cycles"
    block A "device 1: latency 32 cycles" "device 2: ERROR no response"
    block B "device 1: latency 16 cycles"
}

# A latency log in which section 2 passes.
passing_log() {
    block A "device 1: latency 32 cycles"
    block A "device 2: latency 36 cycles"
    block B "device 1: latency 16 cycles"
}

# ---------------------------------------------------------------------------
# Case machinery. Every case runs in $CASE_DIR/work; the requirements file's
# default place is $CASE_DIR/pcilatreq.ini. Expected files live in $EXPECT.

failures=0

complain() {
    echo "  $CASE: $*" >&2
    failures=$((failures + 1))
}

# Starts case $1 in fresh directories.
begin_case() {
    CASE=$1
    CASE_DIR=$ROOT/$CASE
    EXPECT=$ROOT/$CASE.expect
    rm -rf "$CASE_DIR" "$EXPECT"
    mkdir -p "$CASE_DIR/work" "$EXPECT"
    cd "$CASE_DIR/work" || exit 2
    CHECKER_RAN=no
    EXPECTED_STATUS=0
}

# Writes the plain requirements text read from standard input to $1 and seals
# it with latseal; the sealed bytes are kept to compare with after the run.
sealed_requirements() {
    local path=$1 sealed=no
    cat > "$path"
    # A launcher that could not start latseal at all (Wine, now and then,
    # when many programs start at once) exits 1 having said nothing: it is
    # started again.
    for _ in 1 2 3; do
        if $LATSEAL seal "$path" > "$EXPECT/latseal.out" 2>&1; then
            sealed=yes
            break
        fi
        [ -s "$EXPECT/latseal.out" ] && break
    done
    if [ "$sealed" != yes ]; then
        complain "latseal could not seal $path: $(cat "$EXPECT/latseal.out")"
    fi
    cp "$path" "$EXPECT/$(basename "$path").sealed"
}

# The latency log, from standard input; its bytes before the run are kept.
latency_log() {
    cat > alpcilat.log
    cp alpcilat.log "$EXPECT/alpcilat.before"
}

# Runs the checker with the arguments given, as the harness does.
run_checker() {
    run_checker_as "$LATCHECK" "$@"
}

# Runs the checker command $1 (a command prefix) with the other arguments.
# With LATCHECK_E2E_REPORT=yes every run also writes a JUnit report outside
# the case directory (see run_with_report), and the case's checks of the
# files must hold all the same.
run_checker_as() {
    local command=$1
    shift
    if [ "${LATCHECK_E2E_REPORT:-no}" = yes ]; then
        run_with_report "$command" "$@"
        return
    fi
    $command "$@" > "$EXPECT/stdout" 2> "$EXPECT/stderr"
    CHECKER_STATUS=$?
    CHECKER_RAN=yes
}

# The schema the reports must validate against, and their checker.
E2E_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly JUNIT_SCHEMA=$E2E_SOURCE/data/junit.xsd
readonly JUNIT_CHECK=$E2E_SOURCE/junit_check.py
readonly JUNIT_READERS=$E2E_SOURCE/junit_readers.sh

# expect_valid_report REPORT [DIAGNOSTICS]: REPORT validates against the
# JUnit schema and agrees with itself and with the diagnostics lines in the
# file DIAGNOSTICS; its summary line goes to $EXPECT/report.summary.
expect_valid_report() {
    if ! xmllint --noout --schema "$JUNIT_SCHEMA" "$1" 2> "$EXPECT/xmllint.out"; then
        complain "the report $1 does not validate: $(head -c 600 "$EXPECT/xmllint.out")"
    fi
    if ! python3 "$JUNIT_CHECK" "$@" > "$EXPECT/report.summary" 2> "$EXPECT/junit_check.out"; then
        complain "the report $1 disagrees: $(cat "$EXPECT/junit_check.out")"
    fi
}

# Whether the arguments hold a word that asks for help or the version,
# which a Windows build answers in a message box, writing no report.
answers_alone() {
    local word
    for word in "$@"; do
        case $word in
            --help | --version | /\? | -h | /h | -V | /V) return 0 ;;
        esac
    done
    return 1
}

# Runs the command $1 with -j and a report outside the case directory before
# the other arguments, then checks the report: it validates and agrees with
# the diagnostics. A run that asked for no check (help, the version, a usage
# error) or ran out of memory writes none. Standard output and error are
# kept as they would be without -j (the dry run's first line and the report
# lines put back), so that the case's own checks hold.
run_with_report() {
    local command=$1
    shift
    local reports=$ROOT/reports
    mkdir -p "$reports"
    chmod 1777 "$reports"
    local report=$reports/$CASE.xml
    rm -f "$report"
    $command "$(opt j)" "$report" "$@" > "$EXPECT/stdout.raw" 2> "$EXPECT/stderr.raw"
    CHECKER_STATUS=$?
    CHECKER_RAN=yes
    sed -e '1s/^dry run: no file was changed but the report$/dry run: no file was changed/' \
        -e '/^report: /d' "$EXPECT/stdout.raw" > "$EXPECT/stdout"
    grep -v '^latcheck: report: ' "$EXPECT/stderr.raw" > "$EXPECT/stderr"
    if [ -f "$report" ]; then
        grep '^latcheck: ' "$EXPECT/stderr.raw" > "$EXPECT/diagnostics.raw"
        # Every byte of the diagnostics, whatever it is, comes back from the
        # report.
        expect_valid_report "$report" "$EXPECT/diagnostics.raw"
        cp "$report" "$EXPECT/report.xml"
    elif ! grep -Eq "^Usage: |^latcheck [0-9]|not enough memory|^latcheck: report: .* not written: " \
        "$EXPECT/stdout.raw" "$EXPECT/stderr.raw" &&
        [ "$CHECKER_STATUS" -ne 2 ] && ! answers_alone "$@"; then
        complain "no report was written (exit $CHECKER_STATUS): $(head -c 300 "$EXPECT/stderr.raw")"
    fi
}

# An option: the lead in use followed by the letter $1.
opt() {
    printf '%s%s' "$LATCHECK_OPT" "$1"
}

expect_bytes() {  # file expected-file
    if [ ! -f "$1" ]; then
        complain "$1 is missing"
    elif ! cmp -s "$1" "$2"; then
        complain "$1 differs from what was expected:"
        diff <(od -c "$2") <(od -c "$1") | head -20 >&2
    fi
}

# The latency log holds its old bytes followed by exactly the bytes on
# standard input.
expect_log_appended() {
    { cat "$EXPECT/alpcilat.before"; cat; } > "$EXPECT/alpcilat.after"
    expect_bytes alpcilat.log "$EXPECT/alpcilat.after"
}

expect_log_unchanged() {
    expect_bytes alpcilat.log "$EXPECT/alpcilat.before"
}

# The result log $1 is a copy of the latency log as it is now.
expect_result_copy() {
    expect_bytes "$1" alpcilat.log
}

expect_missing() {
    if [ -e "$1" ]; then
        complain "$1 should not exist"
    fi
}

# The requirements file $1 carries the sealed bytes it had before the run.
expect_kit_as_sealed() {
    expect_bytes "$1" "$EXPECT/$(basename "$1").sealed"
}

# The working directory holds exactly the files named.
expect_work_files() {
    local expected actual
    expected=$(printf '%s\n' "$@" | sort)
    actual=$(find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
    if [ "$expected" != "$actual" ]; then
        complain "working directory holds [${actual//$'\n'/ }], expected [${expected//$'\n'/ }]"
    fi
}

# Standard error without the diagnostics lines, which start with "latcheck: "
# and are checked by expect_diagnostics.
stderr_besides_diagnostics() {
    grep -v '^latcheck: ' "$EXPECT/stderr"
}

expect_notice() {
    if [ "$LATCHECK_NOTICE" = stderr ] &&
        [ "$(stderr_besides_diagnostics; echo x)" != "${NOTICE_TEXT}x" ]; then
        complain "expected the notice on standard error, got: $(cat "$EXPECT/stderr")"
    fi
}

expect_no_notice() {
    if [ "$LATCHECK_NOTICE" = stderr ] && [ -n "$(stderr_besides_diagnostics)" ]; then
        complain "expected nothing on standard error, got: $(cat "$EXPECT/stderr")"
    fi
}

# The diagnostics lines on standard error are exactly the arguments, each
# behind "latcheck: ", in this order; none at all when there are none. Where
# the diagnostics go to a debugger channel (Windows) they are not looked at
# here.
expect_diagnostics() {
    [ "$LATCHECK_PLATFORM" = posix ] || return 0
    local expected actual
    expected=$(printf 'latcheck: %s\n' "$@")
    [ $# -eq 0 ] && expected=
    actual=$(grep '^latcheck: ' "$EXPECT/stderr" | grep -v '^latcheck: report: ')
    if [ "$expected" != "$actual" ]; then
        complain "diagnostics differ:"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2
    fi
}

# Checks made after every case: the checker ran and exited 0, and no work
# file of the seal procedures is left anywhere.
end_case() {
    local leftovers
    if [ "$CHECKER_RAN" != yes ]; then
        complain "the checker was never run"
    elif [ "$CHECKER_STATUS" -ne "$EXPECTED_STATUS" ]; then
        complain "exit status $CHECKER_STATUS, expected $EXPECTED_STATUS"
    fi
    leftovers=$(find "$CASE_DIR" -name '*.tmp' -o -name '*.xxx')
    if [ -n "$leftovers" ]; then
        complain "work files left behind: $leftovers"
    fi
    cd "$ROOT" || exit 2
}

# ---------------------------------------------------------------------------
# The cases. Each is a function case_<name>; ALL_CASES lists them in order.

ALL_CASES=()
add_case() { ALL_CASES+=("$1"); }
# A case only a POSIX build has: listed there alone (the list depends on
# LATCHECK_PLATFORM, so the build must list the cases with it set).
LATCHECK_PLATFORM=${LATCHECK_PLATFORM:-posix}
add_posix_case() {
    if [ "$LATCHECK_PLATFORM" = posix ]; then
        add_case "$1"
    fi
}

# The typical run: section 2 needs A twice and B once; one A run failed.
add_case overview
case_overview() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    overview_log | latency_log
    run_checker "$(opt r)" 2
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_work_files alpcilat.log latcheck.log
    expect_no_notice
}

add_case pass
case_pass() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    printf 'an older result\n' > latcheck.log
    run_checker "$(opt r)" 2
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_no_notice
}

# Detail blocks start at the first test that falls short and cover every test
# after it, also those that met their own requirement.
add_case fail-details
case_fail-details() {
    { printf 'Return#= 4\n'; req_test First 1; req_test Second 2; req_test Third 1; } |
        sealed_requirements ../pcilatreq.ini
    { block First "ok"; block Second "ok"; block Second "ERROR timeout"; block Third "ok"; } |
        latency_log
    run_checker "$(opt r)" 4
    { detail Second 2 2 1; detail Third 1 1 1; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

# A required run is missing: no verdict, the notice, the result log untouched.
add_case not-run
case_not-run() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    { block A "ok"; block A "ok"; } | latency_log
    printf 'an older result\n' > latcheck.log
    cp latcheck.log "$EXPECT/latcheck.before"
    run_checker "$(opt r)" 2
    expect_log_unchanged
    expect_bytes latcheck.log "$EXPECT/latcheck.before"
    expect_kit_as_sealed ../pcilatreq.ini
    expect_notice
}

# Runs missing after a failing test: the blocks are written, but no verdict.
add_case not-run-after-fail
case_not-run-after-fail() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    { block A "ERROR"; block A "ok"; } | latency_log
    run_checker "$(opt r)" 2
    { detail A 2 2 1; detail B 1 0 0; } | expect_log_appended
    expect_missing latcheck.log
    expect_notice
}

add_case missing-log
case_missing-log() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    run_checker "$(opt r)" 2
    expect_missing alpcilat.log
    expect_missing latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_work_files
    expect_notice
}

# A requirements file in plain form is refused and left as it is; the run
# still copies the latency log.
add_case plain-refused
case_plain-refused() {
    standard_requirements > ../pcilatreq.ini
    cp ../pcilatreq.ini "$EXPECT/plain"
    passing_log | latency_log
    run_checker "$(opt r)" 2
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_bytes ../pcilatreq.ini "$EXPECT/plain"
    expect_no_notice
}

add_case missing-section
case_missing-section() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker "$(opt r)" 9
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

add_case missing-requirements
case_missing-requirements() {
    passing_log | latency_log
    run_checker "$(opt r)" 2
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_missing ../pcilatreq.ini
}

# A FAIL note left by an earlier check: this check's verdict line continues it.
add_case after-fail-note
case_after-fail-note() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    { passing_log; fail_note; } | latency_log
    run_checker "$(opt r)" 2
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
}

# No options: return number 0, the default requirements file and result log.
add_case no-options
case_no-options() {
    { standard_requirements; printf 'Return#= 0\n'; req_test Zero 1; } |
        sealed_requirements ../pcilatreq.ini
    block Zero "ok" | latency_log
    run_checker
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

add_case value-joined
case_value-joined() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    overview_log | latency_log
    run_checker "$(opt r)2"
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
}

add_case result-log-option
case_result-log-option() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker "$(opt l)" result.txt "$(opt r)" 2
    pass_line | expect_log_appended
    expect_result_copy result.txt
    expect_work_files alpcilat.log result.txt
}

# The "-l" inside "../my-lab/req.ini" is part of the path, not an option.
add_case requirements-path-option
case_requirements-path-option() {
    mkdir ../my-lab
    standard_requirements | sealed_requirements ../my-lab/req.ini
    overview_log | latency_log
    run_checker "$(opt i)" ../my-lab/req.ini "$(opt r)" 2
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../my-lab/req.ini
    expect_work_files alpcilat.log latcheck.log
    expect_missing ../pcilatreq.ini
}

# The checker installed under a folder whose name holds " -l": its own path
# is never searched for options.
add_case installed-folder
case_installed-folder() {
    local words binary folder prefix
    read -ra words <<< "$LATCHECK"
    binary=${words[${#words[@]} - 1]}
    folder="$ROOT/$CASE.bin/kit -lab"
    mkdir -p "$folder"
    cp "$binary" "$folder/"
    prefix=("${words[@]:0:${#words[@]}-1}")
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    "${prefix[@]}" "$folder/$(basename "$binary")" "$(opt r)" 2 \
        > "$EXPECT/stdout" 2> "$EXPECT/stderr"
    CHECKER_STATUS=$?
    CHECKER_RAN=yes
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    expect_work_files alpcilat.log latcheck.log
}

# An option directly before another takes that option's text as its value;
# the second option is still read.
add_case option-before-option
case_option-before-option() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker "$(opt l)" -r 2
    pass_line | expect_log_appended
    expect_result_copy ./-r
    expect_work_files alpcilat.log -r
}

# An option with nothing after it: on POSIX refused with the usage before
# any file is touched; on Windows an empty result log path, so no copy.
add_case option-at-end
case_option-at-end() {
    if [ "$LATCHECK_PLATFORM" = posix ]; then
        touchable_kit
        run_checker "$(opt r)" 2 "$(opt l)"
        expect_untouched
        grep -qx "latcheck: the option '-l' needs a value" "$EXPECT/stderr" ||
            complain "expected -l refused, got: $(cat "$EXPECT/stderr")"
        EXPECTED_STATUS=2
        return
    fi
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker "$(opt r)" 2 "$(opt l)"
    pass_line | expect_log_appended
    expect_work_files alpcilat.log
}

add_case first-occurrence-wins
case_first-occurrence-wins() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker "$(opt r)" 2 "$(opt r)" 3
    pass_line | expect_log_appended
}

# The slash form is looked for first where it leads options, wherever it
# stands; where only the hyphen does (POSIX), "/r" is no option, so the
# command line is refused before any file is touched.
add_case slash-before-hyphen
case_slash-before-hyphen() {
    if [ "$LATCHECK_PLATFORM" = posix ]; then
        touchable_kit
        run_checker -r 2 /r 3
        expect_untouched
        grep -q "^latcheck: unexpected argument '/r'" "$EXPECT/stderr" ||
            complain "expected /r refused, got: $(cat "$EXPECT/stderr")"
        EXPECTED_STATUS=2
        return
    fi
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker -r 2 /r 3
    if [ "$LATCHECK_OPT" = / ]; then
        # Section 3 needs test C, which never ran.
        expect_log_unchanged
        expect_missing latcheck.log
        expect_notice
    else
        pass_line | expect_log_appended
        expect_result_copy latcheck.log
        expect_no_notice
    fi
}

# Option letters are case-sensitive: "-R 2" is no option, so return number 0
# is looked for, and there is no such section.
add_case capital-letters
case_capital-letters() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    if [ "$LATCHECK_PLATFORM" = posix ]; then
        # An option word of a letter the checker does not know is refused
        # with the usage before any file is touched.
        snapshot > "$EXPECT/snapshot.before"
        run_checker "$(opt R)" 2 "$(opt L)" other.log
        expect_untouched
        grep -q "^latcheck: unknown option '-R'" "$EXPECT/stderr" ||
            complain "expected -R refused, got: $(cat "$EXPECT/stderr")"
        EXPECTED_STATUS=2
        return
    fi
    run_checker "$(opt R)" 2 "$(opt L)" other.log
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_work_files alpcilat.log latcheck.log
}

# The last line of the requirements file counts without a line end: here it is
# the test that fails.
add_case last-test-line
case_last-test-line() {
    { printf 'Return#= 5\n'; req_test A 1; printf 'TestName= Last, NumDevices= 1'; } |
        sealed_requirements ../pcilatreq.ini
    { block A "ok"; block Last "ERROR"; } | latency_log
    run_checker "$(opt r)" 5
    { detail Last 1 1 0; fail_line; } | expect_log_appended
    expect_kit_as_sealed ../pcilatreq.ini
}

add_case last-section-line
case_last-section-line() {
    { standard_requirements; printf 'Return#= 6'; } | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker "$(opt r)" 6
    pass_line | expect_log_appended
    expect_kit_as_sealed ../pcilatreq.ini
}

# Writes a section 1 of $1 tests named "Test 1" ... and a section 2 after it.
many_tests() {
    local i
    printf 'Return#= 1\n'
    for ((i = 1; i <= $1; i++)); do
        req_test "Test $i" 1
    done
    printf 'Return#= 2\n'
    req_test Other 1
}

many_blocks() {
    local i
    for ((i = 1; i <= $1; i++)); do
        block "Test $i" "ok"
    done
}

add_case table-full
case_table-full() {
    many_tests 400 | sealed_requirements ../pcilatreq.ini
    many_blocks 400 | latency_log
    run_checker "$(opt r)" 1
    pass_line | expect_log_appended
    expect_kit_as_sealed ../pcilatreq.ini
}

# One test more than the table holds: refused, not cut short.
add_case table-overflow
case_table-overflow() {
    many_tests 401 | sealed_requirements ../pcilatreq.ini
    many_blocks 401 | latency_log
    run_checker "$(opt r)" 1
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

# Error markers: substring and case-sensitive, each of the three, at most one
# failed run per block, the end line included.
add_case scanner-markers
case_scanner-markers() {
    {
        printf 'Return#= 7\n'
        req_test Word 1; req_test Card 1; req_test Init 1; req_test Lower 1
        req_test Twice 1; req_test EndLine 1
    } | sealed_requirements ../pcilatreq.ini
    {
        block Word "3 ERRORS on device 2"
        block Card "Unable to find Quorvel Card in slot 3"
        block Init "Quorvel Card Initialization Failed"
        block Lower "error counter 0"
        block Twice "ERROR one" "ERROR two"
        block Twice "ok"
        lines "[PCI Latency Begin]" "EndLine PCI Latency log:" "ok" "ERROR [PCI Latency End]"
    } | latency_log
    run_checker "$(opt r)" 7
    {
        detail Word 1 1 0; detail Card 1 1 0; detail Init 1 1 0; detail Lower 1 1 1
        detail Twice 1 2 1; detail EndLine 1 1 0; fail_line
    } | expect_log_appended
}

# A block without its end line ends at the next begin line: that run counts
# on its own, its error charged to it, not to the earlier one. A block cut
# off by the end of the file counts.
add_case scanner-missing-end
case_scanner-missing-end() {
    { printf 'Return#= 8\n'; req_test First 1; req_test Second -1; req_test Cut 1; } |
        sealed_requirements ../pcilatreq.ini
    {
        lines "[PCI Latency Begin]" "First PCI Latency log:" "ok"
        block Second "ERROR"
        lines "[PCI Latency Begin]" "Cut PCI Latency log:" "ok"
    } | latency_log
    run_checker "$(opt r)" 8
    pass_line | expect_log_appended
}

# A begin line must be followed by a name line: two begin lines in a row give
# the FAIL line, and the result log is still written.
add_case scanner-no-name-line
case_scanner-no-name-line() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    { lines "[PCI Latency Begin]"; passing_log; } | latency_log
    run_checker "$(opt r)" 2
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

# Lines and names of any length are read and compared whole.
add_case long-lines
case_long-lines() {
    local name body
    name="Long $(printf 'n%.0s' {1..300})"
    body="$(printf '.%.0s' {1..100000}) ERROR"
    { printf 'Return#= 1\n'; req_test "$name" 1; req_test "${name}x" 1; } |
        sealed_requirements ../pcilatreq.ini
    { block "$name" "$body"; block "${name}x" "ok"; } | latency_log
    run_checker "$(opt r)" 1
    { detail "$name" 1 1 0; detail "${name}x" 1 1 1; fail_line; } | expect_log_appended
}

# The example kit of examples/ stays a PASS for return number 1 and a FAIL
# for return number 2.
EXAMPLES=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
E2E_DATA=$(cd "$(dirname "${BASH_SOURCE[0]}")/data" && pwd)
readonly EXAMPLES

add_case example-pass
case_example-pass() {
    sealed_requirements ../pcilatreq.ini < "$EXAMPLES/pcilatreq.txt"
    latency_log < "$EXAMPLES/alpcilat.log"
    run_checker "$(opt r)" 1
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

add_case example-fail
case_example-fail() {
    sealed_requirements ../pcilatreq.ini < "$EXAMPLES/pcilatreq.txt"
    latency_log < "$EXAMPLES/alpcilat.log"
    run_checker "$(opt r)" 2
    { detail "Config read" 2 2 1; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

# ---------------------------------------------------------------------------
# Section numbers are whole numbers: "Return#= 12" never heads section 1.

# Section 12 stands first and its test ran; section 1's own test never did.
# Taking section 12 for section 1 would pass the device.
add_case section-number-whole
case_section-number-whole() {
    { printf 'Return#= 12\n'; req_test Twelve 1; printf 'Return#= 1\n'; req_test One 1; } |
        sealed_requirements ../pcilatreq.ini
    block Twelve "ok" | latency_log
    run_checker "$(opt r)" 1
    expect_log_unchanged
    expect_missing latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_notice
}

# The same file selects section 12 by its whole number too.
add_case section-number-twelve
case_section-number-twelve() {
    { printf 'Return#= 1\n'; req_test One 1; printf 'Return#= 12 ; bus tests\n'; req_test Twelve 1; } |
        sealed_requirements ../pcilatreq.ini
    block Twelve "ok" | latency_log
    run_checker "$(opt r)" 12
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_no_notice
}

# ---------------------------------------------------------------------------
# A mistyped test line in the selected section refuses the load: the test it
# names would otherwise be dropped, and the device pass without it.

add_case malformed-test-line
case_malformed-test-line() {
    local line
    for line in "TestName= B, NumDevices=1" "TestName=B, NumDevices= 1" \
        "Testname= B, NumDevices= 1" $'TestName= B, NumDevices=\t1'; do
        rm -f alpcilat.log latcheck.log
        { printf 'Return#= 2\n'; req_test A 2; printf '%s\n' "$line"; printf 'Return#= 3\n'; } |
            sealed_requirements ../pcilatreq.ini
        { block A "ok"; block A "ok"; block B "ok"; } | latency_log
        run_checker "$(opt r)" 2
        fail_note | expect_log_appended
        expect_result_copy latcheck.log
        expect_kit_as_sealed ../pcilatreq.ini
    done
}

# A malformed line in another section does not matter to this one.
add_case malformed-line-elsewhere
case_malformed-line-elsewhere() {
    { printf 'Return#= 1\nTestName= X, NumDevices=1\nReturn#= 2\n'; req_test A 1; } |
        sealed_requirements ../pcilatreq.ini
    block A "ok" | latency_log
    run_checker "$(opt r)" 2
    pass_line | expect_log_appended
    expect_kit_as_sealed ../pcilatreq.ini
}

# Comments that describe the format, and words that only end in a marker, are
# no mistyped test lines: the device passes. A comment holding both markers
# exactly is still a test line, whose test must have run.
add_case comment-lines
case_comment-lines() {
    {
        printf 'Return#= 2\n; Format: TestName=<name>, NumDevices=<n>\n'
        req_test A 2
        printf 'DefaultNumDevices=1\n  # numdevices = how many devices must pass\n'
        req_test B 1
        printf 'Return#= 3\n'
    } | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker "$(opt r)" 2
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_no_notice

    rm -f latcheck.log
    { printf 'Return#= 2\n'; req_test A 2; printf '; TestName= C, NumDevices= 1\n'; } |
        sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker "$(opt r)" 2
    expect_log_unchanged
    expect_missing latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_notice
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "tests not run: C: 0 runs found, 1 required" "verdict: tests not run" \
        "result log: latcheck.log left alone (tests not run)"
}

# Lone CR line ends make the section line and its tests one line: the section
# would hold no tests and pass with no runs at all. The load is refused.
add_case lone-cr-line-ends
case_lone-cr-line-ends() {
    printf 'Return#= 3\rTestName= Config read, NumDevices= 9\r' |
        sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker "$(opt r)" 3
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_diagnostics "requirements file: $(default_requirements), return number 3" \
        "FAIL: section line 1 in $(default_requirements) also holds a test: Return#= 3\\rTestName= Config read, NumDevices= 9" \
        "verdict: FAIL" "result log: latcheck.log written"
}

# Two tests on one line: the second would be dropped and the device pass
# without it. The load is refused.
add_case two-tests-on-a-line
case_two-tests-on-a-line() {
    { printf 'Return#= 2\n'; req_test A 2; printf 'TestName= J, NumDevices= 1 TestName= K, NumDevices= 1\n'; } |
        sealed_requirements ../pcilatreq.ini
    { passing_log; block J "ok"; } | latency_log
    run_checker "$(opt r)" 2
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "FAIL: test line 3 in $(default_requirements) holds more than one test: TestName= J, NumDevices= 1 TestName= K, NumDevices= 1" \
        "verdict: FAIL" "result log: latcheck.log written"
}

# A return number that is not a whole number would judge section 0, which
# passes here. On POSIX it is refused with the usage, touching nothing; on
# Windows the check appends its FAIL note. Without the option, section 0 is
# judged.
add_case return-number-not-a-number
case_return-number-not-a-number() {
    { printf 'Return#= 0\n'; req_test A 1; printf 'Return#= 2\n'; req_test B 1; } |
        sealed_requirements ../pcilatreq.ini
    block A "ok" | latency_log
    printf 'an older result\n' > latcheck.log
    snapshot > "$EXPECT/snapshot.before"
    local value
    if [ "$LATCHECK_PLATFORM" = posix ]; then
        for value in abc "" 2x 0x10 99999999999; do
            run_checker -r "$value"
            if [ "$CHECKER_STATUS" -ne 2 ]; then
                complain "exit status $CHECKER_STATUS for -r '$value', expected 2"
            fi
            if ! grep -qx "latcheck: the return number '$value' is not a whole number" "$EXPECT/stderr" ||
                ! grep -q '^Usage: latcheck' "$EXPECT/stderr"; then
                complain "expected the usage message for -r '$value', got: $(cat "$EXPECT/stderr")"
            fi
            expect_empty "$EXPECT/stdout" "standard output"
            expect_untouched
        done
        run_checker "-rabc"
        expect_untouched
        run_checker -r
        expect_untouched
        EXPECTED_STATUS=2
        return
    fi
    run_checker "$(opt r)" abc
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    cp alpcilat.log "$EXPECT/alpcilat.before"
    run_checker "$(opt r)"
    fail_note | expect_log_appended
    cp alpcilat.log "$EXPECT/alpcilat.before"
    run_checker
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
}

# ---------------------------------------------------------------------------
# A plain requirements file is refused under any name: without ".ini" or
# ".log" in it, the file itself is probed when the name with ".log" appended
# names no file.

add_case plain-any-name
case_plain-any-name() {
    local name
    for name in req.txt requirements; do
        rm -f alpcilat.log latcheck.log
        standard_requirements > "../$name"
        cp "../$name" "$EXPECT/plain"
        passing_log | latency_log
        run_checker "$(opt i)" "../$name" "$(opt r)" 2
        fail_note | expect_log_appended
        expect_result_copy latcheck.log
        expect_bytes "../$name" "$EXPECT/plain"
        expect_missing "../$name.log"
    done
}

# Sealed, the same file under any name is judged and left as it was.
add_case sealed-any-name
case_sealed-any-name() {
    standard_requirements | sealed_requirements ../req.txt
    passing_log | latency_log
    run_checker "$(opt i)" ../req.txt "$(opt r)" 2
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../req.txt
    expect_missing ../req.txt.log
}

# The probe reads "req.log" when there is one; the plain "req" beside it is
# still refused.
add_case plain-behind-sealed-probe
case_plain-behind-sealed-probe() {
    standard_requirements | sealed_requirements ../req.log
    standard_requirements > ../req
    cp ../req "$EXPECT/plain"
    passing_log | latency_log
    run_checker "$(opt i)" ../req "$(opt r)" 2
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_bytes ../req "$EXPECT/plain"
    expect_kit_as_sealed ../req.log
}

# ---------------------------------------------------------------------------
# Reading the latency log: every byte counts, whatever the platform.

# A Ctrl-Z byte (0x1A) is an ordinary byte of a line: the ERROR after it in
# the same block is seen and the run fails. A text-mode read on Windows would
# end the file at that byte and count a passing run instead.
add_case scanner-ctrl-z
case_scanner-ctrl-z() {
    { printf 'Return#= 1\n'; req_test A 1; } | sealed_requirements ../pcilatreq.ini
    {
        lines "[PCI Latency Begin]" "A PCI Latency log: bus 0" $'device 1: status \x1a'
        lines "device 2: ERROR no response" "[PCI Latency End]"
    } | latency_log
    run_checker "$(opt r)" 1
    { detail A 1 1 0; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

# A run that crashed leaves its block without an end line; the next run's
# begin line ends that block. Read on through the next block instead, B's run
# would go uncounted (tests not run) and its ERROR charged to A.
add_case scanner-crashed-block
case_scanner-crashed-block() {
    { printf 'Return#= 1\n'; req_test A 1; req_test B 1; } | sealed_requirements ../pcilatreq.ini
    {
        lines "[PCI Latency Begin]" "A PCI Latency log: bus 0" "device 1: latency 32 cycles"
        block B "device 1: ERROR no response"
    } | latency_log
    run_checker "$(opt r)" 1
    { detail B 1 1 0; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

# The FAIL line ends without a line end, so the next block a test program
# appends can start on it (after a check that refused the requirements, say);
# that line is a begin line, and so is one that starts with the PASSED text
# glued to a begin marker. Unseen, the run would leave the check at tests not
# run.
add_case scanner-glued-begin
case_scanner-glued-begin() {
    local verdict
    { printf 'Return#= 1\n'; req_test A 1; } | sealed_requirements ../pcilatreq.ini
    for verdict in "$FAIL_TEXT" "$PASS_TEXT"; do
        rm -f latcheck.log
        { printf "${EOL_FORMAT}%s" "$verdict"; block A "device 1: latency 32 cycles"; } |
            latency_log
        run_checker "$(opt r)" 1
        pass_line | expect_log_appended
        expect_result_copy latcheck.log
        expect_kit_as_sealed ../pcilatreq.ini
        expect_no_notice
    done
}

# The scanner says why it gave no verdict: the line of the block that lacks
# its name line, or why the log could not be read. A FIFO as the log is
# refused at once, never waited on.
add_case scanner-diagnostics
case_scanner-diagnostics() {
    { printf 'Return#= 1\n'; req_test A 1; } | sealed_requirements ../pcilatreq.ini
    { block A "ok"; lines "banner" "[PCI Latency Begin]" "no name here"; } | latency_log
    run_checker "$(opt r)" 1
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_diagnostics "requirements file: $(default_requirements), return number 1" \
        "FAIL: the log block at line 6 of alpcilat.log has no name line" \
        "verdict: FAIL" "result log: latcheck.log written"
    [ "$LATCHECK_PLATFORM" = posix ] || return 0
    rm -f alpcilat.log latcheck.log
    mkfifo alpcilat.log
    run_checker_as "timeout 20 $LATCHECK" "$(opt r)" 1
    expect_missing latcheck.log
    expect_diagnostics "requirements file: $(default_requirements), return number 1" \
        "tests not run: cannot read alpcilat.log: not a regular file" \
        "verdict: tests not run" "result log: latcheck.log left alone (tests not run)"
    rm -f alpcilat.log
}

# A latency log the checker may not read: tests not run, with the system's
# reason, and the log left as it was.
add_posix_case scanner-unreadable-log
case_scanner-unreadable-log() {
    { printf 'Return#= 1\n'; req_test A 1; } | sealed_requirements ../pcilatreq.ini
    block A "ok" | latency_log
    chmod 0200 alpcilat.log
    if [ "$(id -u)" -eq 0 ]; then
        chmod o+x "$ROOT" "$CASE_DIR"
        chmod o+rwx "$CASE_DIR/work"
        run_checker_as "setpriv --reuid=65534 --regid=65534 --clear-groups $LATCHECK" "$(opt r)" 1
    else
        run_checker "$(opt r)" 1
    fi
    chmod 0644 alpcilat.log
    expect_log_unchanged
    expect_missing latcheck.log
    if ! grep -qx 'latcheck: tests not run: cannot read alpcilat.log: Permission denied' \
        "$EXPECT/stderr"; then
        complain "no reason for the unreadable log: $(cat "$EXPECT/stderr")"
    fi
}

# Runs the checker with the arguments given under an address-space limit of
# $1 KB (as "ulimit -v" sets it), where one can be set: not under an emulator, which needs far more
# for itself, nor with the sanitizers, which reserve terabytes.
run_checker_limited() {
    local limit=$1
    shift
    if [[ $LATCHECK == *wine* ]] || [ "${LATCHECK_SANITIZED:-OFF}" = ON ]; then
        run_checker "$@"
    else
        run_checker_as "prlimit --as=$((limit * 1024)) $LATCHECK" "$@"
    fi
}

# Memory does not follow the length of a line: a log that ends in 300 MB of
# NUL bytes without a line end, as a crash leaves it, is read within 32 MB of
# address space (the whole line in memory took 793 MB, and under a limit the
# checker ended on an allocation failure, with no outcome at all).
add_case scanner-huge-line
case_scanner-huge-line() {
    { printf 'Return#= 1\n'; req_test A 1; printf 'Return#= 2\n'; req_test A 1; req_test B 1; } |
        sealed_requirements ../pcilatreq.ini
    block A "ok" | latency_log
    truncate -s 300M alpcilat.log "$EXPECT/alpcilat.before"
    # B never ran: tests not run, the whole log read.
    run_checker_limited 32768 "$(opt r)" 2
    expect_log_unchanged
    expect_missing latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_notice
    # A passes: the verdict is written and the log copied.
    block A "ok" | latency_log
    truncate -s 48M alpcilat.log "$EXPECT/alpcilat.before"
    run_checker_limited 32768 "$(opt r)" 1
    lines "$PASS_TEXT" | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

# ---------------------------------------------------------------------------
# Help and version touch nothing; an unknown long option is refused before
# anything is touched, on Windows as on POSIX, where the answer goes to a
# message box.

# Every entry under the case directory with its kind, size, modification time,
# permissions and bytes, to tell whether a run changed anything at all.
snapshot() {
    local entry
    (
        cd "$CASE_DIR" || exit 2
        find . -printf '%p %y %s %T@ %m\n' | sort
        find . -type f -print | sort | while read -r entry; do
            md5sum "$entry"
        done
    )
}

# A kit the check would change: sealed requirements, a log, an older result.
touchable_kit() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    printf 'an older result\n' > latcheck.log
    snapshot > "$EXPECT/snapshot.before"
}

expect_untouched() {
    snapshot > "$EXPECT/snapshot.after"
    if ! cmp -s "$EXPECT/snapshot.before" "$EXPECT/snapshot.after"; then
        complain "the run changed files:"
        diff "$EXPECT/snapshot.before" "$EXPECT/snapshot.after" | head -20 >&2
    fi
}

# Standard output ($1: what, $2: pattern for grep -E) holds the pattern.
expect_stdout_matches() {
    if ! grep -Eq -- "$2" "$EXPECT/stdout"; then
        complain "standard output lacks $1: $(head -c 300 "$EXPECT/stdout")"
    fi
}

expect_empty() {  # file what
    if [ -s "$1" ]; then
        complain "expected nothing on $2, got: $(head -c 300 "$1")"
    fi
}

add_case help-touches-nothing
case_help-touches-nothing() {
    touchable_kit
    if [ "$LATCHECK_PLATFORM" = windows ]; then
        # The usage goes to a message box, none without a display.
        run_checker --help "$(opt r)" 2
        expect_untouched
        return
    fi
    local words
    for words in "--help" "-r 2 --help" "--help -r 2 --verbose" "--version --help"; do
        # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
        run_checker $words
        expect_stdout_matches "the usage" '^Usage: latcheck \[-i REQUIREMENTS\]'
        expect_stdout_matches "the files" 'alpcilat.log'
        expect_stdout_matches "the exit status rule" '^Exit status'
        expect_empty "$EXPECT/stderr" "standard error"
        expect_untouched
        if [ "$CHECKER_STATUS" -ne 0 ]; then
            complain "exit status $CHECKER_STATUS for $words"
        fi
    done
    # In a directory with nothing in it, nothing is created either.
    rm -f alpcilat.log latcheck.log
    snapshot > "$EXPECT/snapshot.before"
    run_checker --help
    expect_untouched
}

add_case version-touches-nothing
case_version-touches-nothing() {
    touchable_kit
    if [ "$LATCHECK_PLATFORM" = windows ]; then
        run_checker --version "$(opt r)" 2
        expect_untouched
        return
    fi
    run_checker --version
    if ! grep -Eqx 'latcheck [0-9]+\.[0-9]+\.[0-9]+' "$EXPECT/stdout" ||
        [ "$(wc -l < "$EXPECT/stdout")" -ne 1 ]; then
        complain "expected one line 'latcheck VERSION', got: $(cat "$EXPECT/stdout")"
    fi
    expect_empty "$EXPECT/stderr" "standard error"
    expect_untouched
}

# A word starting with "--" that the checker does not know: usage on standard
# error, exit 2, nothing touched, also beside a help request.
add_case unknown-long-option
case_unknown-long-option() {
    touchable_kit
    if [ "$LATCHECK_PLATFORM" = windows ]; then
        run_checker --bogus "$(opt r)" 2
        expect_untouched
        EXPECTED_STATUS=2
        return
    fi
    local words
    for words in "--bogus" "-r 2 --verbose=1" "--help --r" "--"; do
        # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
        run_checker $words
        if [ "$CHECKER_STATUS" -ne 2 ]; then
            complain "exit status $CHECKER_STATUS for $words, expected 2"
        fi
        if ! grep -q "^latcheck: unknown option '" "$EXPECT/stderr" ||
            ! grep -q '^Usage: latcheck' "$EXPECT/stderr"; then
            complain "expected the usage message on standard error for $words, got: $(cat "$EXPECT/stderr")"
        fi
        expect_empty "$EXPECT/stdout" "standard output"
        expect_untouched
    done
    EXPECTED_STATUS=2
}

# Paths with spaces: one argument each on POSIX; on Windows the command line
# quotes them, and the quotes are not part of the path.
add_case paths-with-spaces
case_paths-with-spaces() {
    mkdir "../dir with space"
    standard_requirements | sealed_requirements "../dir with space/req.ini"
    overview_log | latency_log
    run_checker "$(opt i)" "../dir with space/req.ini" "$(opt l)" "my result.log" "$(opt r)" 2
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_result_copy "my result.log"
    expect_kit_as_sealed "../dir with space/req.ini"
    expect_work_files alpcilat.log "my result.log"
    expect_missing ../pcilatreq.ini
}

# ---------------------------------------------------------------------------
# Every outcome explains itself on the diagnostics channel (standard error on
# POSIX), one line per fact; a PASS says nothing unless --verbose is given.
# The files stay exactly as they are.

# The default requirements path as the checker builds it from the current
# directory.
default_requirements() {
    printf '%s/pcilatreq.ini' "$(cd .. && pwd -P)"
}

add_case diagnostics-fail
case_diagnostics-fail() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    overview_log | latency_log
    run_checker "$(opt r)" 2
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_no_notice
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "FAIL: A: 2 passing runs required, 2 found, 1 failed" \
        "verdict: FAIL" "result log: latcheck.log written"
}

add_case diagnostics-not-run
case_diagnostics-not-run() {
    { printf 'Return#= 2\n'; req_test A 2; req_test B 1; req_test C 3; } |
        sealed_requirements ../pcilatreq.ini
    { block A "ERROR"; block A "ok"; block C "ok"; } | latency_log
    run_checker "$(opt r)" 2 "$(opt l)" result.log
    { detail A 2 2 1; detail B 1 0 0; detail C 3 1 1; } | expect_log_appended
    expect_missing result.log
    expect_notice
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "tests not run: B: 0 runs found, 1 required" \
        "tests not run: C: 1 runs found, 3 required" \
        "verdict: tests not run" "result log: result.log left alone (tests not run)"
}

add_case diagnostics-pass
case_diagnostics-pass() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    run_checker "$(opt r)" 2
    pass_line | expect_log_appended
    expect_diagnostics
    expect_no_notice
    # --verbose (no option where long options are not, so there the same
    # silent PASS): the whole table as well.
    cp alpcilat.log "$EXPECT/log"
    latency_log < "$EXPECT/log"
    run_checker "$(opt r)" 2 --verbose
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "test A: required 2, found 2, failed 0, passing 2" \
        "test B: required 1, found 1, failed 0, passing 1" \
        "verdict: PASS" "result log: latcheck.log written"
}

# A FAIL with --verbose lists the table before the tests that fell short.
# Where long options are not, the word is none, and the FAIL is the same.
add_case diagnostics-verbose-fail
case_diagnostics-verbose-fail() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    overview_log | latency_log
    run_checker --verbose "$(opt r)" 2
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "test A: required 2, found 2, failed 1, passing 1" \
        "test B: required 1, found 1, failed 0, passing 1" \
        "FAIL: A: 2 passing runs required, 2 found, 1 failed" \
        "verdict: FAIL" "result log: latcheck.log written"
}

# Each reason the requirements stage refuses a file, with its line; the FAIL
# note and the result log copy as always.
expect_requirements_refused() {  # reason-line
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_diagnostics "requirements file: $REQ, return number 2" "$1" \
        "verdict: FAIL" "result log: latcheck.log written"
}

add_case diagnostics-requirements
case_diagnostics-requirements() {
    passing_log | latency_log
    REQ=../none.ini
    run_checker "$(opt i)" "$REQ" "$(opt r)" 2
    expect_requirements_refused \
        "FAIL: cannot open the requirements file $REQ: No such file or directory"

    REQ=../plain.ini
    standard_requirements > "$REQ"
    cp "$EXPECT/alpcilat.before" "$EXPECT/log"
    latency_log < "$EXPECT/log"
    run_checker "$(opt i)" "$REQ" "$(opt r)" 2
    expect_requirements_refused \
        "FAIL: the requirements file $REQ is not sealed (seal it with: latseal seal $REQ)"

    REQ=../damaged.ini
    standard_requirements | sealed_requirements ../whole.ini
    head -c 30 ../whole.ini > "$REQ"
    cp "$REQ" "$EXPECT/damaged"
    cp "$EXPECT/alpcilat.before" "$EXPECT/log"
    latency_log < "$EXPECT/log"
    run_checker "$(opt i)" "$REQ" "$(opt r)" 2
    # The codec's messages are lines of the checker's own, where they were
    # met: the bit reader's for each byte it missed, then the expander's.
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_diagnostics "requirements file: $REQ, return number 2" \
        "Fatal error in InputBit!" "Fatal error in InputBit!" \
        "Input file is damaged and cannot be decrypted." \
        "FAIL: the requirements file $REQ is damaged" \
        "verdict: FAIL" "result log: latcheck.log written"
    expect_bytes "$REQ" "$EXPECT/damaged"

    REQ=../pcilatreq.ini
    standard_requirements | sealed_requirements "$REQ"
    cp "$EXPECT/alpcilat.before" "$EXPECT/log"
    latency_log < "$EXPECT/log"
    run_checker "$(opt i)" "$REQ" "$(opt r)" 9
    fail_note | expect_log_appended
    expect_diagnostics "requirements file: $REQ, return number 9" \
        "FAIL: no section for return number 9 in $REQ" \
        "verdict: FAIL" "result log: latcheck.log written"

    { printf 'Return#= 2\n'; req_test A 2; printf 'TestName= B, NumDevices=1\n'; } |
        sealed_requirements "$REQ"
    cp "$EXPECT/alpcilat.before" "$EXPECT/log"
    latency_log < "$EXPECT/log"
    run_checker "$(opt i)" "$REQ" "$(opt r)" 2
    expect_requirements_refused "FAIL: malformed test line 3 in $REQ: TestName= B, NumDevices=1"
    expect_kit_as_sealed "$REQ"

    { printf 'Return#= 2\n'; many_tests 450 | sed 1d; } | sealed_requirements "$REQ"
    cp "$EXPECT/alpcilat.before" "$EXPECT/log"
    latency_log < "$EXPECT/log"
    run_checker "$(opt i)" "$REQ" "$(opt r)" 2
    expect_requirements_refused "FAIL: the section for return number 2 holds 450 tests (at most 400)"
    expect_kit_as_sealed "$REQ"
}

# The result log that cannot be written is named with the reason.
add_case diagnostics-result-log-not-written
case_diagnostics-result-log-not-written() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    overview_log | latency_log
    run_checker "$(opt r)" 2 "$(opt l)" missing/result.log
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_work_files alpcilat.log
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "FAIL: A: 2 passing runs required, 2 found, 1 failed" \
        "verdict: FAIL" "result log: missing/result.log not written: No such file or directory"
}

# ---------------------------------------------------------------------------
# A kit that cannot be unsealed in place (read-only share, full disk, a name
# too long for the work files) is judged from the sealed text read in memory,
# and left exactly as it was; a damaged one still fails.

# Runs the checker as an unprivileged user when this script runs as root (root
# may write anywhere); the scratch directories are opened up for that user.
run_checker_unprivileged() {
    if [ "$(id -u)" -eq 0 ] && [ "$LATCHECK_PLATFORM" = posix ]; then
        chmod o+x "$ROOT" "$CASE_DIR"
        chmod o+rwx "$CASE_DIR/work"
        find "$CASE_DIR/work" -mindepth 1 -maxdepth 1 -type f -exec chmod o+rw {} +
        run_checker_as "setpriv --reuid=65534 --regid=65534 --clear-groups $LATCHECK" "$@"
    else
        run_checker "$@"
    fi
}

# The requirements file $1 and its directory may not be written. (Under Wine
# the read-only attribute does not stop a file's replacement, and the programs
# cannot run as another user, so these cases are POSIX ones; the blocked work
# file below stands in for them on both platforms.)
read_only_kit() {
    chmod a-w "$1" "$(dirname "$1")"
    snapshot > "$EXPECT/snapshot.kit"
}

# Everything outside the working directory is exactly as it was when
# snapshot.kit was taken.
expect_kit_untouched() {
    local before now
    before=$(grep -v -e '^\./work' -e ' \./work' "$EXPECT/snapshot.kit")
    now=$(snapshot | grep -v -e '^\./work' -e ' \./work')
    if [ "$now" != "$before" ]; then
        complain "the kit changed:"
        diff <(printf '%s\n' "$before") <(printf '%s\n' "$now") | head -20 >&2
    fi
}

# Lets the case directory be cleaned up again.
writable_kit() {
    chmod -R u+w "$CASE_DIR"
}

add_posix_case read-only-kit
case_read-only-kit() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    read_only_kit ../pcilatreq.ini
    run_checker_unprivileged "$(opt r)" 2
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_untouched
    expect_kit_as_sealed ../pcilatreq.ini
    expect_no_notice
    # A FAIL explains itself.
    overview_log | latency_log
    rm -f latcheck.log
    run_checker_unprivileged "$(opt r)" 2
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_untouched
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "FAIL: A: 2 passing runs required, 2 found, 1 failed" \
        "verdict: FAIL" "result log: latcheck.log written"
    writable_kit
}

# The refusals of a kit on a read-only share: a missing section, a malformed
# test line; the kit is left alone.
add_posix_case read-only-kit-refusals
case_read-only-kit-refusals() {
    { standard_requirements; printf 'Return#= 4\nTestName= D, NumDevices=1\n'; } |
        sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    read_only_kit ../pcilatreq.ini
    run_checker_unprivileged "$(opt r)" 9
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_untouched
    expect_diagnostics "requirements file: $(default_requirements), return number 9" \
        "FAIL: no section for return number 9 in $(default_requirements)" \
        "verdict: FAIL" "result log: latcheck.log written"
    passing_log | latency_log
    run_checker_unprivileged "$(opt r)" 4
    fail_note | expect_log_appended
    expect_kit_untouched
    expect_diagnostics "requirements file: $(default_requirements), return number 4" \
        "FAIL: malformed test line 9 in $(default_requirements): TestName= D, NumDevices=1" \
        "verdict: FAIL" "result log: latcheck.log written"
    writable_kit
}

# A kit whose directory may be written and entered but not listed (mode
# 0733, where no lock on it can be taken) is judged like any other and left
# alone.
add_posix_case kit-directory-write-only
case_kit-directory-write-only() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    overview_log | latency_log
    snapshot > "$EXPECT/snapshot.kit"
    chmod 733 "$CASE_DIR"
    run_checker_unprivileged "$(opt r)" 2
    chmod 755 "$CASE_DIR"
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_untouched
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "FAIL: A: 2 passing runs required, 2 found, 1 failed" \
        "verdict: FAIL" "result log: latcheck.log written"
}

# A damaged kit on a read-only share gives its FAIL, not a judgement.
add_posix_case read-only-kit-damaged
case_read-only-kit-damaged() {
    standard_requirements | sealed_requirements ../whole.ini
    head -c 30 ../whole.ini > ../pcilatreq.ini
    rm ../whole.ini
    passing_log | latency_log
    read_only_kit ../pcilatreq.ini
    run_checker_unprivileged "$(opt r)" 2
    fail_note | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_untouched
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "Fatal error in InputBit!" "Fatal error in InputBit!" \
        "Input file is damaged and cannot be decrypted." \
        "FAIL: the requirements file $(default_requirements) is damaged" \
        "verdict: FAIL" "result log: latcheck.log written"
    writable_kit
}

# Something that is no file stands at a name beside the kit where work files
# once went: the check writes nothing beside the kit, so it makes no
# difference.
add_case work-file-blocked
case_work-file-blocked() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    mkdir -p ../pcilatreq.ini.xxx/keep
    passing_log | latency_log
    snapshot > "$EXPECT/snapshot.kit"
    run_checker "$(opt r)" 2
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_untouched
    expect_no_notice
    overview_log | latency_log
    run_checker "$(opt r)" 2
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_kit_untouched
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "FAIL: A: 2 passing runs required, 2 found, 1 failed" \
        "verdict: FAIL" "result log: latcheck.log written"
    rm -r ../pcilatreq.ini.xxx
}

# A kit whose name is as long as the file system allows is judged like any
# other (it is sealed under a short name first, so that the case does not
# rest on latseal).
add_posix_case long-name-kit
case_long-name-kit() {
    local name
    name="$(printf 'r%.0s' {1..248}).ini"
    standard_requirements | sealed_requirements ../short.ini
    mv ../short.ini "../$name"
    overview_log | latency_log
    snapshot > "$EXPECT/snapshot.kit"
    run_checker "$(opt i)" "../$name" "$(opt r)" 2
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_untouched
    expect_diagnostics "requirements file: ../$name, return number 2" \
        "FAIL: A: 2 passing runs required, 2 found, 1 failed" \
        "verdict: FAIL" "result log: latcheck.log written"
}

# ---------------------------------------------------------------------------
# A dry run reads the sealed requirements in memory, scans the log, prints the
# table and the exact text the check would append, and changes no file:
# exit 0 for a PASS, 1 for a FAIL, 2 for tests not run.

# Runs a dry run with the arguments after $1, and checks that nothing at all
# changed and that it exited with $1.
dry_run() {  # status arguments...
    local status=$1
    shift
    snapshot > "$EXPECT/snapshot.before"
    run_checker --dry-run "$@"
    expect_untouched
    if [ "$CHECKER_STATUS" -ne "$status" ]; then
        complain "dry run $*: exit status $CHECKER_STATUS, expected $status"
    fi
    CHECKER_STATUS=0
}

# The dry run's standard output is exactly the text on standard input.
expect_dry_report() {
    cat > "$EXPECT/report.expected"
    expect_bytes "$EXPECT/stdout" "$EXPECT/report.expected"
}

add_posix_case dry-run
case_dry-run() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    printf 'an older result\n' > latcheck.log
    passing_log | latency_log
    dry_run 0 -r 2
    {
        printf '%s\n' "dry run: no file was changed" \
            "test A: required 2, found 2, failed 0, passing 2" \
            "test B: required 1, found 1, failed 0, passing 1" "verdict: PASS" \
            "the check would append these 54 bytes to alpcilat.log, between the marker lines:" \
            "----- begin -----" "$PASS_TEXT" "----- end -----" \
            "result log: latcheck.log would be written (a copy of alpcilat.log with the text above)"
    } | expect_dry_report
    expect_diagnostics

    overview_log | latency_log
    dry_run 1 -r 2 -l "my result.log"
    { detail A 2 2 1; detail B 1 1 1; fail_line; } > "$EXPECT/appended"
    {
        printf '%s\n' "dry run: no file was changed" \
            "test A: required 2, found 2, failed 1, passing 1" \
            "test B: required 1, found 1, failed 0, passing 1" "verdict: FAIL" \
            "the check would append these $(wc -c < "$EXPECT/appended") bytes to alpcilat.log, between the marker lines:" \
            "----- begin -----"
        cat "$EXPECT/appended"
        printf '%s\n' "----- end -----" \
            "result log: my result.log would be written (a copy of alpcilat.log with the text above)"
    } | expect_dry_report
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "FAIL: A: 2 passing runs required, 2 found, 1 failed" "verdict: FAIL"

    { block A "ok"; block A "ERROR"; } | latency_log
    dry_run 2 -r 2
    { detail A 2 2 1; detail B 1 0 0; } > "$EXPECT/appended"
    {
        printf '%s\n' "dry run: no file was changed" \
            "test A: required 2, found 2, failed 1, passing 1" \
            "test B: required 1, found 0, failed 0, passing 0" "verdict: tests not run" \
            "the check would append these $(wc -c < "$EXPECT/appended") bytes to alpcilat.log, between the marker lines:" \
            "----- begin -----"
        cat "$EXPECT/appended"
        printf '%s\n' "----- end -----" "the notice \"Tests Not Run\" would be shown" \
            "result log: latcheck.log would be left alone (tests not run)"
    } | expect_dry_report
    # The report says it; no notice waits for anyone.
    expect_no_notice
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "tests not run: B: 0 runs found, 1 required" "verdict: tests not run"

    # The real check afterwards does what the dry run said.
    overview_log | latency_log
    run_checker -r 2
    { detail A 2 2 1; detail B 1 1 1; fail_line; } | expect_log_appended
    expect_result_copy latcheck.log
    expect_kit_as_sealed ../pcilatreq.ini
}

# Refusals in a dry run: the FAIL note it would append, with no line end
# after it; a plain file is refused as always; nothing changes, also with no
# latency log or on a read-only kit.
add_posix_case dry-run-refusals
case_dry-run-refusals() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    dry_run 3 -r 9
    {
        printf '%s\n' "dry run: no file was changed" "verdict: FAIL" \
            "the check would append these 70 bytes to alpcilat.log, between the marker lines:" \
            "----- begin -----" "" "$FAIL_TEXT" "(no line end after the last line)" \
            "----- end -----" \
            "result log: latcheck.log would be written (a copy of alpcilat.log with the text above)"
    } | expect_dry_report
    expect_diagnostics "requirements file: $(default_requirements), return number 9" \
        "FAIL: no section for return number 9 in $(default_requirements)" "verdict: FAIL"

    standard_requirements > ../plain.ini
    dry_run 3 -i ../plain.ini -r 2
    expect_diagnostics "requirements file: ../plain.ini, return number 2" \
        "FAIL: the requirements file ../plain.ini is not sealed (seal it with: latseal seal ../plain.ini)" \
        "verdict: FAIL"

    rm alpcilat.log
    dry_run 2 -r 2
    expect_missing alpcilat.log

    passing_log | latency_log
    read_only_kit ../pcilatreq.ini
    dry_run 0 -r 2
    expect_kit_untouched
    expect_diagnostics
    writable_kit
}

# A kit sealed before latseal refused it (tests/e2e/data/ctrl-z-comment.txt,
# sealed into ctrl-z-comment.ini) holds the byte 0x1D in a comment, which the
# seal shifts onto Ctrl-Z, where Windows' text mode ends a file. It means the
# same on every platform: section 1 still needs A and B, and B never ran.
add_case ctrl-z-in-a-kit
case_ctrl-z-in-a-kit() {
    cp "$E2E_DATA/ctrl-z-comment.ini" ../pcilatreq.ini
    cp ../pcilatreq.ini "$EXPECT/pcilatreq.ini.sealed"
    block A "ok" | latency_log
    run_checker "$(opt r)" 1
    expect_log_unchanged
    expect_notice
    expect_diagnostics "requirements file: $(default_requirements), return number 1" \
        "tests not run: B: 0 runs found, 1 required" "verdict: tests not run" \
        "result log: latcheck.log left alone (tests not run)"
    expect_kit_as_sealed ../pcilatreq.ini
    block A "ok" | latency_log
    run_checker "$(opt r)" 2
    pass_line | expect_log_appended
}

# The result log is never a file the check reads: named as the kit, through
# a symlink or a hard link, it is refused with its reason, the kit untouched;
# the dry run says so beforehand.
add_posix_case result-log-is-the-kit
case_result-log-is-the-kit() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    ln -s ../pcilatreq.ini kit-link.log
    ln ../pcilatreq.ini kit-hard.log
    local result
    for result in ../pcilatreq.ini kit-link.log kit-hard.log; do
        passing_log | latency_log
        dry_run 0 -r 2 -l "$result"
        expect_stdout_matches "the refusal" \
            "^result log: $result would not be written: it is the requirements file\$"
        run_checker -r 2 -l "$result"
        pass_line | expect_log_appended
        expect_kit_as_sealed ../pcilatreq.ini
        expect_diagnostics "requirements file: $(default_requirements), return number 2" \
            "verdict: PASS" "result log: $result not written: it is the requirements file"
    done
}

# A result log that is a symlink another user planted is not followed: a
# check run by root would otherwise replace a file of that user's choosing.
# The link of the user the check runs as (or of root) is followed as before.
add_posix_case planted-result-link
case_planted-result-link() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    printf 'secret\n' > ../root-only
    chmod 600 ../root-only
    ln -s ../root-only latcheck.log
    if [ "$(id -u)" -eq 0 ]; then
        chown -h 65534:65534 latcheck.log
        run_checker -r 2
        pass_line | expect_log_appended
        expect_bytes ../root-only <(printf 'secret\n')
        expect_diagnostics "requirements file: $(default_requirements), return number 2" \
            "verdict: PASS" "result log: latcheck.log not written: it is a symlink owned by another user"
        chown -h 0:0 latcheck.log
    fi
    passing_log | latency_log
    run_checker -r 2
    pass_line | expect_log_appended
    expect_result_copy ../root-only
    expect_kit_as_sealed ../pcilatreq.ini
}

# A dangling link of the user's own at -l or -j is refused, as latseal -o
# refuses it, and stays a link: a file made through it would land wherever
# its text points, and one made in its place would turn it into a file.
add_case dangling-own-links
case_dangling-own-links() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    ln -s gone.log dangling.log
    passing_log | latency_log
    run_checker "$(opt r)" 2 "$(opt l)" dangling.log
    pass_line | expect_log_appended
    expect_diagnostics "requirements file: $(default_requirements), return number 2" \
        "verdict: PASS" "result log: dangling.log not written: it is a symlink to a file that does not exist"
    [ "$(readlink dangling.log)" = gone.log ] || complain "the dangling result log link was replaced"
    expect_missing gone.log
    ln -s gone.xml ../dangling.xml
    passing_log | latency_log
    run_checker_reporting ../dangling.xml "$(opt r)" 2
    pass_line | expect_log_appended
    expect_result_copy latcheck.log
    [ "$(readlink ../dangling.xml)" = gone.xml ] || complain "the dangling report link was replaced"
    expect_missing ../gone.xml
    if [ "$LATCHECK_PLATFORM" = posix ]; then
        grep -q "^latcheck: report: ../dangling.xml not written: it is a symlink to a file that does not exist$" \
            "$EXPECT/stderr" || complain "the dangling report link was not refused: $(cat "$EXPECT/stderr")"
    fi
}

# The owner rule holds for every link on the way, not just the first: the
# user's own result log link into a shared folder, where another user
# planted a link to a file of root's, and a directory link another user
# planted in the path.
add_posix_case planted-links-on-the-way
case_planted-links-on-the-way() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    mkdir ../shared
    printf 'secret\n' > ../root-only
    ln -s ../root-only ../shared/dev7.log
    ln -s ../shared/dev7.log latcheck.log
    ln -s .. ../shared/results
    # While every link on the way is the user's own, each is followed and
    # stays a link.
    passing_log | latency_log
    run_checker -r 2
    pass_line | expect_log_appended
    expect_result_copy ../root-only
    if [ ! -L latcheck.log ] || [ ! -L ../shared/dev7.log ]; then
        complain "a link on the way was replaced"
    fi
    [ "$(id -u)" -eq 0 ] || return 0
    printf 'secret\n' > ../root-only
    chown -h 65534:65534 ../shared/dev7.log ../shared/results
    local result
    for result in latcheck.log ../shared/results/root-only; do
        passing_log | latency_log
        run_checker -r 2 -l "$result"
        pass_line | expect_log_appended
        expect_bytes ../root-only <(printf 'secret\n')
        expect_diagnostics "requirements file: $(default_requirements), return number 2" \
            "verdict: PASS" "result log: $result not written: it is a symlink owned by another user"
    done
}

# The dry run tells of every result log the check could not write, with the
# very reason the check then gives.
add_posix_case dry-run-predicts-the-result-log
case_dry-run-predicts-the-result-log() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    mkdir a-directory
    mkfifo a-fifo
    local long
    long=$(printf 'l%.0s' {1..300})
    local result predicted said
    for result in a-directory a-fifo no/such/dir/latcheck.log "$long.log" ""; do
        passing_log | latency_log
        dry_run 0 -r 2 -l "$result"
        predicted=$(sed -n "s|^result log: $result would not be written: ||p" "$EXPECT/stdout")
        [ -n "$predicted" ] || complain "the dry run for '$result' foresaw no failure: $(tail -n 1 "$EXPECT/stdout")"
        run_checker -r 2 -l "$result"
        said=$(sed -n "s|^latcheck: result log: $result not written: ||p" "$EXPECT/stderr")
        [ "$said" = "$predicted" ] ||
            complain "for '$result' the dry run foresaw '$predicted', the check said '$said'"
        pass_line | expect_log_appended
    done
    [[ -d a-directory && -p a-fifo ]] || complain "the directory or the FIFO was replaced"
}

# ---------------------------------------------------------------------------
# The JUnit report (-j): written on every outcome, in one step, validated
# against the schema, its counts agreeing with the diagnostics; every other
# file exactly as the same check without -j leaves it.

# Runs the checker with -j $1 before the other arguments, whatever the report
# mode of the script.
run_checker_reporting() {  # report arguments...
    local report=$1
    shift
    $LATCHECK "$(opt j)" "$report" "$@" > "$EXPECT/stdout" 2> "$EXPECT/stderr"
    CHECKER_STATUS=$?
    CHECKER_RAN=yes
}

# The report's summary line (see expect_valid_report) is $1.
expect_summary() {
    if [ "$(cat "$EXPECT/report.summary" 2>/dev/null)" != "$1" ]; then
        complain "the report holds [$(cat "$EXPECT/report.summary" 2>/dev/null)], expected [$1]"
    fi
}

# Files of the working directory into directory $1 (emptied first).
keep_work_files() {
    rm -rf "$1"
    mkdir -p "$1"
    find . -mindepth 1 -maxdepth 1 -type f -exec cp -p {} "$1/" \;
}

# One outcome of the report table: the working directory set up by the
# caller is kept, the check run without -j, its files kept, the directory
# put back, the same check run with -j: the files must be the same bytes,
# the report must validate and hold $1 (a summary line), the exit status 0.
# The other arguments are the checker's.
check_with_and_without_report() {  # summary arguments...
    local summary=$1
    shift
    local report=$ROOT/$CASE.out/report.xml
    mkdir -p "$ROOT/$CASE.out"
    rm -f "$report"
    keep_work_files "$EXPECT/start"
    $LATCHECK "$@" > "$EXPECT/stdout" 2> "$EXPECT/stderr"
    keep_work_files "$EXPECT/without"
    find . -mindepth 1 -maxdepth 1 -type f -delete
    find "$EXPECT/start" -maxdepth 1 -type f -exec cp -p {} . \;
    run_checker_reporting "$report" "$@"
    [ "$CHECKER_STATUS" -eq 0 ] || complain "exit status $CHECKER_STATUS with -j $*"
    local file
    for file in "$EXPECT/without"/*; do
        [ -e "$file" ] && expect_bytes "$(basename "$file")" "$file"
    done
    [ "$(ls -A .)" = "$(ls -A "$EXPECT/without")" ] ||
        complain "with -j the directory holds [$(ls -A .)], without [$(ls -A "$EXPECT/without")]"
    if [ ! -f "$report" ]; then
        complain "no report for $*: $(cat "$EXPECT/stderr")"
        return
    fi
    if [ "$LATCHECK_PLATFORM" = posix ] && [ -s "$EXPECT/stderr" ]; then
        grep -q "^latcheck: report: $report written$" "$EXPECT/stderr" ||
            complain "no report line: $(cat "$EXPECT/stderr")"
        grep '^latcheck: ' "$EXPECT/stderr" > "$EXPECT/diagnostics"
        expect_valid_report "$report" "$EXPECT/diagnostics"
    else
        expect_valid_report "$report"
    fi
    expect_summary "$summary"
    expect_readers_answer "$report" "$summary"
}

# The schema is as strict as the strictest readers: the report $1 made
# wrong in each way one of them refuses no longer validates.
expect_schema_refuses_near_misses() {
    local edit
    while IFS= read -r edit; do
        sed -e "$edit" "$1" > "$EXPECT/near-miss.xml"
        if cmp -s "$1" "$EXPECT/near-miss.xml"; then
            complain "the near miss [$edit] changed nothing in the report"
        elif xmllint --noout --schema "$JUNIT_SCHEMA" "$EXPECT/near-miss.xml" 2> /dev/null; then
            complain "the schema takes a report made wrong by [$edit]"
        fi
    done <<'EOF'
s/<testsuites name="latcheck"/<testsuites skipped="0" name="latcheck"/
s/ hostname="[^"]*"//
s/ timestamp="[^"]*"//
s/ timestamp="\([^"]*\)"/ timestamp="\1Z"/
s/ errors="0" skipped/ skipped/
s/<testsuite name="latcheck"/<testsuite/
s/ time="[^"]*" timestamp/ timestamp/
s/<testcase \(.*\) time="0"/<testcase \1/
s/ classname="[^"]*"//
s/ *<system-out><\/system-out>//
s/\(<testcase [^>]*>\)/\1<skipped message="x"\/><failure message="y"\/>/
EOF
}

# The real JUnit readers (see junit_readers.sh) take the report $1, whose
# summary line is $2, for a passing run exactly when its verdict is PASS.
expect_readers_answer() {
    local answer=fail answers
    [[ $2 == *" verdict=PASS" ]] && answer=pass
    if [ -z "${LATCHECK_JUNIT_READERS:-}" ]; then
        complain "LATCHECK_JUNIT_READERS names no folder of JUnit readers (ctest sets it)"
        return
    fi
    if ! answers=$(bash "$JUNIT_READERS" answers "$LATCHECK_JUNIT_READERS" "$1" 2>&1); then
        complain "the JUnit readers could not answer: $answers"
        return
    fi
    echo "$2 | $answers" >> "$ROOT/$CASE.readers"
    if [ "$answers" != "junitparser=$answer verify-junit-xml=$answer" ]; then
        complain "the JUnit readers answer [$answers] for [$2], expected $answer"
    fi
}

# A PASS, a FAIL, tests not run (runs missing, the log missing) and every
# refusal of the requirements and the log, each with and without -j.
add_case junit-outcomes
case_junit-outcomes() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    check_with_and_without_report "tests=2 failures=0 errors=0 skipped=0 verdict=PASS" \
        "$(opt r)" 2 "$(opt l)" result.log
    expect_schema_refuses_near_misses "$ROOT/$CASE.out/report.xml"
    overview_log | latency_log
    check_with_and_without_report "tests=2 failures=1 errors=0 skipped=0 verdict=FAIL" \
        "$(opt r)" 2
    # A fell short of passing runs, B has none: A's failure, B skipped, and
    # the judgement's error.
    { block A "ok"; block A "ERROR"; } | latency_log
    printf 'an older result\n' > latcheck.log
    check_with_and_without_report "tests=3 failures=1 errors=1 skipped=1 verdict=tests not run" \
        "$(opt r)" 2
    rm -f alpcilat.log latcheck.log
    check_with_and_without_report "tests=3 failures=0 errors=1 skipped=2 verdict=tests not run" \
        "$(opt r)" 2
    local refused="tests=1 failures=0 errors=1 skipped=0 verdict=FAIL"
    passing_log | latency_log
    check_with_and_without_report "$refused" "$(opt r)" 9
    check_with_and_without_report "$refused" "$(opt i)" ../none.ini "$(opt r)" 2
    standard_requirements > ../plain.ini
    check_with_and_without_report "$refused" "$(opt i)" ../plain.ini "$(opt r)" 2
    head -c 30 ../pcilatreq.ini > ../damaged.ini
    check_with_and_without_report "$refused" "$(opt i)" ../damaged.ini "$(opt r)" 2
    { printf 'Return#= 2\n'; req_test A 2; printf 'TestName= B, NumDevices=1\n'; } |
        sealed_requirements ../malformed.ini
    check_with_and_without_report "$refused" "$(opt i)" ../malformed.ini "$(opt r)" 2
    many_tests 401 | sealed_requirements ../many.ini
    check_with_and_without_report "$refused" "$(opt i)" ../many.ini "$(opt r)" 1
    { lines "[PCI Latency Begin]"; passing_log; } | latency_log
    check_with_and_without_report "$refused" "$(opt r)" 2
    if [ "$LATCHECK_PLATFORM" = windows ]; then
        passing_log | latency_log
        check_with_and_without_report "$refused" "$(opt r)" abc
    fi
}

# The report is written in one step over an older one, and refused, with the
# check's files as they would be without it, where it would replace a file
# the check reads or writes, a directory or FIFO, or go where no file can be
# made; on POSIX a symlink another user planted is refused and one of the
# user's own keeps pointing at the report.
add_case junit-report-places
case_junit-report-places() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    passing_log | latency_log
    printf 'an older report\n' > ../old.xml
    run_checker_reporting ../old.xml "$(opt r)" 2
    expect_valid_report ../old.xml
    expect_summary "tests=2 failures=0 errors=0 skipped=0 verdict=PASS"
    mkdir ../a-directory
    local place reason
    for place in alpcilat.log ./alpcilat.log latcheck.log ../pcilatreq.ini ../a-directory \
        ../no/such/dir/r.xml; do
        passing_log | latency_log
        printf 'an older result\n' > latcheck.log
        run_checker_reporting "$place" "$(opt r)" 2
        pass_line | expect_log_appended
        expect_result_copy latcheck.log
        expect_kit_as_sealed ../pcilatreq.ini
        [ -d ../a-directory ] || complain "the directory was replaced"
        if [ "$LATCHECK_PLATFORM" = posix ]; then
            reason=$(sed -n "s|^latcheck: report: $place not written: ||p" "$EXPECT/stderr")
            [ -n "$reason" ] || complain "-j $place was not refused: $(cat "$EXPECT/stderr")"
        fi
    done
    expect_work_files alpcilat.log latcheck.log
    # A missing latency log or requirements file is not made by the report.
    rm alpcilat.log
    run_checker_reporting alpcilat.log "$(opt r)" 2
    expect_missing alpcilat.log
    passing_log | latency_log
    run_checker_reporting ../none.ini "$(opt i)" ../none.ini "$(opt r)" 2
    expect_missing ../none.ini
    [ "$LATCHECK_PLATFORM" = posix ] || return 0
    mkfifo ../a-fifo
    passing_log | latency_log
    run_checker_reporting ../a-fifo -r 2
    grep -q "^latcheck: report: ../a-fifo not written: not a regular file$" "$EXPECT/stderr" ||
        complain "the FIFO was not refused: $(cat "$EXPECT/stderr")"
    [ -p ../a-fifo ] || complain "the FIFO was replaced"
    printf 'kept\n' > ../target.xml
    ln -s target.xml ../link.xml
    run_checker_reporting ../link.xml -r 2
    [ -L ../link.xml ] || complain "the report's symlink is gone"
    expect_valid_report ../target.xml
    if [ "$(id -u)" -eq 0 ]; then
        printf 'secret\n' > ../root-only
        ln -s root-only ../planted.xml
        chown -h 65534:65534 ../planted.xml
        run_checker_reporting ../planted.xml -r 2
        expect_bytes ../root-only <(printf 'secret\n')
        grep -q "^latcheck: report: ../planted.xml not written: it is a symlink owned by another user$" \
            "$EXPECT/stderr" || complain "the planted link was followed: $(cat "$EXPECT/stderr")"
    fi
}

# Test names of any bytes make a report of ASCII that still validates:
# markup characters, control bytes, bytes that are no UTF-8 (a lone byte, an
# encoded surrogate), and UTF-8 itself, read back as the characters.
add_case junit-escaping
case_junit-escaping() {
    # Markup, a control byte, DEL, a byte that is no UTF-8, UTF-8 of two and
    # three bytes, a surrogate's bytes, ESC; the four characters of "\x01"
    # beside the byte; and the UTF-8 of a stand-in character itself.
    local odd=$'A<&>"\x27\x01\x7f\xff\xc3\xa9 \xe2\x82\xac\xed\xa0\x80\x1bZ'
    local literal='B\x01' stand_in=$'C\xf4\x8f\xb9\x81'
    { printf 'Return#= 2\n'; req_test "$odd" 1; req_test "]]>" 1; req_test "$literal" 1
        req_test "$stand_in" 1; } | sealed_requirements ../pcilatreq.ini
    { block "$odd" "ERROR"; block "]]>" "ok"; block "$literal" "ok"; block "$stand_in" "ok"; } |
        latency_log
    run_checker_reporting ../report.xml "$(opt r)" 2
    expect_valid_report ../report.xml
    expect_summary "tests=4 failures=1 errors=0 skipped=0 verdict=FAIL"
    # Each name comes back byte for byte once every stand-in is its byte.
    local names expected
    names=$(python3 -c 'import sys, xml.etree.ElementTree as E
for case in E.parse(sys.argv[1]).getroot().iter("testcase"):
    out = bytearray()
    for char in case.get("name"):
        code = ord(char)
        out += bytes([code - 0x10FE00]) if 0x10FE00 <= code <= 0x10FEFF else char.encode()
    print(out.hex())' ../report.xml)
    expected=$(for name in "$odd" "]]>" "$literal" "$stand_in"; do
        printf '%s' "$name" | od -An -v -tx1 | tr -d ' \n'
        echo
    done)
    [ "$names" = "$expected" ] || complain "the names read back as [$names], expected [$expected]"
    # Valid UTF-8 stands as it is, not as references.
    grep -q $'name="A&lt;&amp;&gt;&quot;\x27\xf4\x8f\xb8\x81\x7f\xf4\x8f\xbb\xbf\xc3\xa9 \xe2\x82\xac' \
        ../report.xml || complain "the name is not written as UTF-8: $(grep -a 'testcase name="A' ../report.xml)"
}
add_case junit-dry-run
case_junit-dry-run() {
    standard_requirements | sealed_requirements ../pcilatreq.ini
    printf 'an older result\n' > latcheck.log
    local report=$ROOT/$CASE.out/report.xml
    mkdir -p "$ROOT/$CASE.out"
    local status log summary args
    while IFS='|' read -r status log summary args; do
        case $log in
            passing) passing_log | latency_log ;;
            overview) overview_log | latency_log ;;
            short) block A "ok" | latency_log ;;
            no-name) { lines "[PCI Latency Begin]"; passing_log; } | latency_log ;;
        esac
        rm -f "$report"
        snapshot > "$EXPECT/snapshot.before"
        # shellcheck disable=SC2086 # LATCHECK and the arguments are command lines: split into their words
        $LATCHECK --dry-run "$(opt j)" "$report" $args > "$EXPECT/stdout" 2> "$EXPECT/stderr"
        CHECKER_STATUS=$?
        CHECKER_RAN=yes
        expect_untouched
        [ "$CHECKER_STATUS" -eq "$status" ] ||
            complain "dry run $args: exit status $CHECKER_STATUS, expected $status"
        if [ -f "$report" ]; then
            expect_valid_report "$report"
            expect_summary "$summary"
        else
            complain "the dry run $args wrote no report"
        fi
        if [ "$LATCHECK_PLATFORM" = posix ] &&
            [ "$(head -n 1 "$EXPECT/stdout")" != "dry run: no file was changed but the report" ]; then
            complain "the dry run's first line: $(head -n 1 "$EXPECT/stdout")"
        fi
    done <<EOF
0|passing|tests=2 failures=0 errors=0 skipped=0 verdict=PASS|$(opt r) 2
1|overview|tests=2 failures=1 errors=0 skipped=0 verdict=FAIL|$(opt r) 2
2|short|tests=3 failures=0 errors=1 skipped=2 verdict=tests not run|$(opt r) 2
3|passing|tests=1 failures=0 errors=1 skipped=0 verdict=FAIL|$(opt r) 9
3|passing|tests=1 failures=0 errors=1 skipped=0 verdict=FAIL|$(opt i) ../none.ini $(opt r) 2
3|no-name|tests=1 failures=0 errors=1 skipped=0 verdict=FAIL|$(opt r) 2
EOF
    CHECKER_STATUS=0
}

# Kits made to be huge: a 1 MB file of 10 GB of empty lines, a 475 KB file
# of 4 GiB of NUL bytes, and 400 test names of 1 MB each. The check, latseal
# judge and latseal lint each refuse them with the reason, within 16 MB of
# address space where a limit can be set (they took minutes and gigabytes).
add_case requirements-bombs
case_requirements-bombs() {
    local bomb=$E2E_SOURCE/data/sealed_bomb.py kind limit="prlimit --as=$((16384 * 1024))"
    if [[ $LATCHECK == *wine* ]] || [ "${LATCHECK_SANITIZED:-OFF}" = ON ]; then
        limit=""
    fi
    passing_log | latency_log
    # Named so that no kit is a Windows device name ("nul").
    for kind in lines nul names; do
        python3 "$bomb" "$kind" "../bomb-$kind.ini" || complain "could not make the $kind kit"
        cp "../bomb-$kind.ini" "$EXPECT/bomb-$kind.sealed"
    done
    local too_long="expands to more than 67108864 bytes"
    REQ=../bomb-lines.ini
    run_checker_limited 16384 "$(opt i)" "$REQ" "$(opt r)" 2
    expect_requirements_refused "FAIL: the requirements file $REQ $too_long"
    passing_log | latency_log
    REQ=../bomb-names.ini
    run_checker_limited 16384 "$(opt i)" "$REQ" "$(opt r)" 2
    expect_requirements_refused "FAIL: test line 2 in $REQ names a test longer than 4096 bytes: TestName= $(printf 'x%.0s' $(seq 1 110))..."
    for kind in lines nul names; do
        # shellcheck disable=SC2086 # the limit and LATSEAL are command lines: split into their words
        $limit $LATSEAL lint "../bomb-$kind.ini" > "$EXPECT/lint.out" 2> "$EXPECT/lint.err"
        local status=$?
        [ "$status" -eq 2 ] || complain "latseal lint of the $kind kit: exit $status"
        grep -q "the text is longer than 67108864 bytes, which every check refuses" \
            "$EXPECT/lint.err" || complain "latseal lint of the $kind kit said: $(head -c 300 "$EXPECT/lint.err")"
        # shellcheck disable=SC2086 # the limit and LATSEAL are command lines: split into their words
        $limit $LATSEAL judge "$(opt i)" "../bomb-$kind.ini" "$(opt r)" 2 \
            > "$EXPECT/judge.out" 2> "$EXPECT/judge.err"
        status=$?
        [ "$status" -eq 3 ] || complain "latseal judge of the $kind kit: exit $status"
        cmp -s "../bomb-$kind.ini" "$EXPECT/bomb-$kind.sealed" || complain "the $kind kit changed"
    done
    CHECKER_STATUS=0
}

# Option words that ask for no check touch no file: on POSIX an unknown
# letter (-x, -R), a word that is no option nor an option's value ("2",
# "/?") and an option without its value (-i as the last word) are refused
# with the usage, exit 2, and -h and -V are --help and --version; on Windows
# every word starting with "--", and "/?", -h, -V, /h and /V, answers in a
# message box (none without a display) and never runs a check.
add_case no-check-words
case_no-check-words() {
    touchable_kit
    local status args
    if [ "$LATCHECK_PLATFORM" = posix ]; then
        while IFS='|' read -r status args; do
            # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
            run_checker $args
            expect_untouched
            [ "$CHECKER_STATUS" -eq "$status" ] ||
                complain "$args: exit $CHECKER_STATUS, expected $status"
            if [ "$status" -eq 2 ]; then
                grep -q '^Usage: latcheck' "$EXPECT/stderr" ||
                    complain "$args: no usage: $(cat "$EXPECT/stderr")"
                expect_empty "$EXPECT/stdout" "standard output"
            else
                expect_empty "$EXPECT/stderr" "standard error"
                [ -s "$EXPECT/stdout" ] || complain "$args: nothing on standard output"
            fi
        done <<'EOF'
2|-x
2|-R 1
2|-r 2 -x -j report.xml
2|-r2 -x
2|-j report.xml --bogus
2|2
2|foo
2|/?
2|-r 2 extra
2|-i
2|-r 2 -l
2|-r 2 -j
2|-h -i
0|-h
0|-V
0|-r 2 -h -j report.xml
EOF
        CHECKER_STATUS=0
        return
    fi
    while IFS='|' read -r status args; do
        # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
        run_checker $args
        expect_untouched
        [ "$CHECKER_STATUS" -eq "$status" ] ||
            complain "$args: exit $CHECKER_STATUS, expected $status"
    done <<'EOF'
0|/?
0|/r 2 /?
0|--help /r 2
0|--version /r 2
0|-h
0|-V
0|/h /r 2
0|/r 2 /V
0|/l /h /r 2
2|--bogus /r 2
2|/r 2 -- /j report.xml
3|--dry-run /r 9
0|--dry-run --verbose /r 2 /i ..\pcilatreq.ini /l x.log
EOF
    CHECKER_STATUS=0
}

# The files of the directory $1 and below, each with the digest of its
# bytes, times left out.
tree_bytes() {
    (
        cd "$1" || exit 2
        find . -type f -print | sort | while read -r entry; do
            md5sum "$entry"
        done
    )
}

# With --exit-status a check does all a check does, the same bytes in the
# same files and the same notice, and then ends with the status a dry run
# gives the outcome: 0 PASS, 1 FAIL, 2 tests not run, 3 could not judge.
# Without it the same check ends with 0.
add_case exit-status
case_exit-status() {
    local status log args run
    while IFS='|' read -r status log args; do
        for run in plain asked; do
            rm -rf "${CASE_DIR:?}/$run"
            mkdir -p "$CASE_DIR/$run/work"
            cd "$CASE_DIR/$run/work" || exit 2
            standard_requirements | sealed_requirements ../pcilatreq.ini
            printf 'an older result\n' > latcheck.log
            case $log in
                passing) passing_log | latency_log ;;
                overview) overview_log | latency_log ;;
                short) block A "ok" | latency_log ;;
                no-name) { lines "[PCI Latency Begin]"; passing_log; } | latency_log ;;
            esac
            if [ "$run" = asked ]; then
                # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
                run_checker --exit-status $args
                [ "$CHECKER_STATUS" -eq "$status" ] ||
                    complain "--exit-status $args: exit $CHECKER_STATUS, expected $status"
            else
                # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
                run_checker $args
                [ "$CHECKER_STATUS" -eq 0 ] || complain "$args: exit $CHECKER_STATUS, expected 0"
            fi
            # The two runs' own directories aside.
            grep -v '^latcheck: report: ' "$EXPECT/stderr" | sed "s|$CASE_DIR/$run/||g" \
                > "$EXPECT/stderr.$run"
        done
        if ! diff <(tree_bytes "$CASE_DIR/plain") <(tree_bytes "$CASE_DIR/asked") > "$EXPECT/diff"; then
            complain "--exit-status $args changed what the check wrote: $(head -c 600 "$EXPECT/diff")"
        fi
        if ! cmp -s "$EXPECT/stderr.plain" "$EXPECT/stderr.asked"; then
            complain "--exit-status $args changed the notice or the diagnostics: $(cat "$EXPECT/stderr.asked")"
        fi
    done <<EOF
0|passing|$(opt r) 2
1|overview|$(opt r) 2
2|short|$(opt r) 2
2|none|$(opt r) 2
3|passing|$(opt r) 9
3|passing|$(opt i) ../none.ini $(opt r) 2
3|no-name|$(opt r) 2
EOF
    cd "$CASE_DIR/work" || exit 2
    CHECKER_STATUS=0
}

# ---------------------------------------------------------------------------

main() {
    if [ $# -ne 1 ]; then
        echo "usage: $0 CASE | all | --list" >&2
        exit 2
    fi
    if [ "$1" = --list ]; then
        printf '%s\n' "${ALL_CASES[@]}"
        exit 0
    fi
    : "${LATCHECK:?set LATCHECK to the command that runs the checker}"
    : "${LATSEAL:?set LATSEAL to the command that runs latseal}"
    LATCHECK_EOL=${LATCHECK_EOL:-lf}
    LATCHECK_OPT=${LATCHECK_OPT:--}
    LATCHECK_NOTICE=${LATCHECK_NOTICE:-stderr}
    # The report cases read the reports with these.
    # shellcheck source=../../scripts/lib/packages.sh source-path=SCRIPTDIR
    source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/packages.sh"
    need_packages e2e.sh "xmllint libxml2-utils" "python3 python3" \
        "/usr/lib/python3/dist-packages/junitparser/__init__.py python3-junitparser"
    case $LATCHECK_EOL in
        lf) EOL_FORMAT='\n' ;;
        crlf) EOL_FORMAT='\r\n' ;;
        *) echo "LATCHECK_EOL must be lf or crlf" >&2; exit 2 ;;
    esac
    local cases=("$1")
    if [ "$1" = all ]; then
        cases=("${ALL_CASES[@]}")
    elif ! printf '%s\n' "${ALL_CASES[@]}" | grep -qx -- "$1"; then
        echo "unknown case '$1'; --list shows them" >&2
        exit 2
    fi
    local own_root=no
    if [ -n "${LATCHECK_E2E_DIR:-}" ]; then
        ROOT=$LATCHECK_E2E_DIR
        mkdir -p "$ROOT"
    else
        ROOT=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-e2e.XXXXXX")
        own_root=yes
    fi
    ROOT=$(cd "$ROOT" && pwd)
    local name before
    for name in "${cases[@]}"; do
        before=$failures
        begin_case "$name"
        "case_$name"
        end_case
        if [ "$failures" -eq "$before" ]; then
            echo "ok   $name"
        else
            echo "FAIL $name (files kept in $ROOT/$name)"
        fi
    done
    if [ "$failures" -ne 0 ]; then
        exit 1
    fi
    if [ "$own_root" = yes ]; then
        rm -rf "$ROOT"
    fi
}

main "$@"
