#!/usr/bin/env bash
# The files a check treats, as a careless harness or a hostile one lays them
# out: a result log that is the latency log under another name, links where
# files are expected, FIFOs and device nodes, symlinks planted at the work
# file names, files the checker may write but not read, a full disk. Whatever
# is laid out, no file is lost or changed beyond what a check does, nothing
# outside the files treated is written, and every check ends.
#
# Every case runs in a fresh directory of its own; FIFOs and device nodes are
# made there, never taken from the system.
#
# Usage: file_identity_test.sh [CASE...]   (all cases when none is named)
#
# Environment:
#   LATCHECK, LATSEAL  commands that run the programs (a launcher may lead)
#   LATCHECK_OPT       the option lead of the checker: "-" (default) or "/"
#   LATCHECK_POSIX     "yes" (default) to run the cases that need POSIX file
#                      types, permission bits and accounts; "no" for a
#                      Windows build
set -u
: "${LATCHECK:?}" "${LATSEAL:?}"
LATCHECK_OPT=${LATCHECK_OPT:--}
LATCHECK_POSIX=${LATCHECK_POSIX:-yes}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-identity-XXXXXX")
trap 'cd / && rm -rf "$scratch"' EXIT
# Cases that run as another account need to reach their directories. The
# umask of a usual account, so that the identity cases see what it takes.
chmod 755 "$scratch"
umask 022

passed=0
failed=0
CASE=none

expect() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $CASE: $what" >&2
    fi
}

# ---------------------------------------------------------------------------
# Fixture: section 2 needs A twice and B once; the log passes it.

requirements_text() {
    printf 'Return#= 1\nTestName= Bus master idle, NumDevices= 1\n'
    printf 'Return#= 2\nTestName= A, NumDevices= 2\nTestName= B, NumDevices= 1\n'
}

block() {
    printf '[PCI Latency Begin] 2024-05-01 10:00:00\n%s PCI Latency log: bus 0\n' "$1"
    printf '  device 1: latency 32 cycles\n[PCI Latency End]\n'
}

latency_text() {
    block A
    block A
    block B
}

opt() {
    printf '%s%s' "$LATCHECK_OPT" "$1"
}

# Starts case $1: $CASE_DIR holds the sealed requirements file (kept as
# $CASE_DIR.sealed) and the directory "work" with the latency log, which is
# the current directory.
new_case() {
    CASE=$1
    CASE_DIR=$scratch/$CASE
    mkdir -p "$CASE_DIR/work"
    requirements_text > "$CASE_DIR/pcilatreq.ini"
    $LATSEAL seal "$CASE_DIR/pcilatreq.ini" || echo "latseal could not seal" >&2
    cp "$CASE_DIR/pcilatreq.ini" "$scratch/$CASE.sealed"
    cd "$CASE_DIR/work" || exit 2
    latency_text > alpcilat.log
}

# Runs the checker in the current directory, bounded in time so that a check
# that waits for ever fails the case instead of hanging the suite.
run_checker() {
    # shellcheck disable=SC2086 # LATCHECK is a command line, a launcher may lead: split into its words
    timeout 120 $LATCHECK "$@" > "$scratch/$CASE.out" 2> "$scratch/$CASE.err" < /dev/null
    STATUS=$?
}

# The latency log a check with the given options leaves when the files are
# laid out as usual, for cases to compare with.
reference_log() {
    local name
    name=reference$(printf '%s' "$*" | tr -c 'a-zA-Z0-9' '_')
    if [ ! -f "$scratch/$name.log" ]; then
        (
            new_case "$name"
            run_checker "$@"
            cp alpcilat.log "$scratch/$name.log"
        )
    fi
    cat "$scratch/$name.log"
}

same_bytes() {
    cmp -s "$1" "$2"
}

# No ".tmp" or ".xxx" work file is left anywhere in the case.
no_work_files() {
    [ -z "$(find "$CASE_DIR" -name '.*.tmp')" ]
}

ended_with_0() {
    [ "$STATUS" -eq 0 ]
}

is_empty_directory() {
    [ -d "$1" ] && [ -z "$(ls -A "$1")" ]
}

holds_the_fail_note() {
    grep -q "resulted in a FAIL" "$1"
}

# ---------------------------------------------------------------------------
# Cases for every platform

# A result log that is the latency log, under every name a harness may give
# it: the copy over itself must leave it whole, with this run's lines.
case_result_is_latency_log() {
    reference_log "$(opt r)" 2 > "$scratch/expected.log"
    local spelling
    for spelling in alpcilat.log ./alpcilat.log ../work/alpcilat.log hard.log soft.log; do
        new_case "result_is_latency_log_${spelling//[^a-z]/_}"
        ln alpcilat.log hard.log
        ln -s alpcilat.log soft.log
        run_checker "$(opt r)" 2 "$(opt l)" "$spelling"
        expect "$spelling: exit 0" ended_with_0
        expect "$spelling: the latency log is whole, with this run's lines" \
            same_bytes alpcilat.log "$scratch/expected.log"
        expect "$spelling: the requirements file keeps its sealed bytes" \
            same_bytes ../pcilatreq.ini "$scratch/$CASE.sealed"
        expect "$spelling: no work file is left" no_work_files
    done
}

# The result log's old copy stays when the new one cannot be made.
case_result_kept_when_copy_fails() {
    new_case result_kept_when_copy_fails
    printf 'an older result\n' > latcheck.log
    mkdir ../latcheck.log
    run_checker "$(opt r)" 2 "$(opt l)" ../latcheck.log
    expect "exit 0" ended_with_0
    expect "a result log path that is a directory is left alone" is_empty_directory ../latcheck.log
    expect "no work file is left beside it" [ ! -e ../latcheck.log.tmp ]
    expect "no work file is left" no_work_files
}

# Symlinks planted at names beside the files, where work files once went, are
# neither followed nor removed: the programs' work files have names of their
# own, made exclusively.
planted_links_stay() {
    [ -L ../pcilatreq.ini.xxx ] && [ -L ../pcilatreq.ini.tmp ] && [ -L latcheck.log.tmp ]
}
case_planted_work_file_links() {
    new_case planted_work_file_links
    printf 'must stay\n' > ../victim
    ln -s victim ../pcilatreq.ini.xxx
    ln -s victim ../pcilatreq.ini.tmp
    ln -s ../victim latcheck.log.tmp
    run_checker "$(opt r)" 2
    expect "exit 0" ended_with_0
    expect "the links' target is never written" [ "$(cat ../victim)" = "must stay" ]
    expect "the links stay" planted_links_stay
    expect "the requirements file is as it was" same_bytes ../pcilatreq.ini "$scratch/$CASE.sealed"
    expect "the check passes as usual" same_bytes alpcilat.log <(reference_log "$(opt r)" 2)
    expect "the result log is a copy" same_bytes latcheck.log alpcilat.log
    expect "no work file is left" no_work_files
}

# ---------------------------------------------------------------------------
# Cases for POSIX: links the checker follows itself, file types, permission
# bits, accounts

# A symlinked requirements file: its target is read and left as it was, the
# link stays a link.
case_requirements_symlink() {
    new_case requirements_symlink
    mkdir ../kit
    mv ../pcilatreq.ini ../kit/real.ini
    ln -s kit/real.ini ../pcilatreq.ini
    run_checker "$(opt r)" 2
    expect "exit 0" ended_with_0
    expect "the link is still a link" [ -L ../pcilatreq.ini ]
    expect "the target is as it was, byte for byte" same_bytes ../kit/real.ini "$scratch/$CASE.sealed"
    expect "the check passes as usual" same_bytes alpcilat.log <(reference_log "$(opt r)" 2)
    expect "no work file is left" no_work_files
}

# A symlinked result log: its target gets the copy, the link stays a link.
case_result_symlink() {
    new_case result_symlink
    mkdir ../results
    printf 'an older result\n' > ../results/device1.log
    ln -s ../results/device1.log latcheck.log
    run_checker "$(opt r)" 2
    expect "exit 0" ended_with_0
    expect "the link is still a link" [ -L latcheck.log ]
    expect "the target is the copy" same_bytes ../results/device1.log alpcilat.log
    expect "no work file is left" no_work_files
}

# The mode of a file, with owner and group: "400 65534:65534".
mode_owner() {
    stat -c '%a %u:%g' "$1"
}

# The requirements file and the result log keep their permission bits, owner
# and group across a check by root.
case_files_keep_identity() {
    new_case files_keep_identity
    printf 'an older result\n' > latcheck.log
    chmod 400 ../pcilatreq.ini
    chmod 640 latcheck.log
    if [ "$(id -u)" -eq 0 ]; then
        chown 65534:65534 ../pcilatreq.ini latcheck.log
    fi
    local requirements_before result_before
    requirements_before=$(mode_owner ../pcilatreq.ini)
    result_before=$(mode_owner latcheck.log)
    run_checker "$(opt r)" 2
    expect "exit 0" ended_with_0
    expect "the requirements file keeps $requirements_before" \
        [ "$(mode_owner ../pcilatreq.ini)" = "$requirements_before" ]
    expect "the result log keeps $result_before" [ "$(mode_owner latcheck.log)" = "$result_before" ]
    expect "the requirements file is as it was" same_bytes ../pcilatreq.ini "$scratch/$CASE.sealed"
    expect "the result log is a copy" same_bytes latcheck.log alpcilat.log
    expect "no work file is left" no_work_files
}

# latseal treating a symlinked file in place: the target is sealed and
# unsealed, keeping its bits, owner and group; the link stays a link, and a
# link planted at a work file's name is not followed.
case_latseal_keeps_identity() {
    new_case latseal_keeps_identity
    requirements_text > ../plain.ini
    cp ../plain.ini "$scratch/$CASE.plain"
    chmod 640 ../plain.ini
    if [ "$(id -u)" -eq 0 ]; then
        chown 65534:65534 ../plain.ini
    fi
    local before
    before=$(mode_owner ../plain.ini)
    ln -s plain.ini ../link.ini
    printf 'must stay\n' > ../victim
    ln -s victim ../plain.ini.xxx
    local command
    for command in seal unseal; do
        $LATSEAL "$command" ../link.ini > /dev/null 2> "$scratch/$CASE.err"
        STATUS=$?
        expect "$command: exit 0" ended_with_0
        expect "$command: the link is still a link" [ -L ../link.ini ]
        expect "$command: the target keeps $before" [ "$(mode_owner ../plain.ini)" = "$before" ]
        expect "$command: the planted link's target is never written" [ "$(cat ../victim)" = "must stay" ]
    done
    expect "the text came back" same_bytes ../plain.ini "$scratch/$CASE.plain"
    expect "no work file is left" no_work_files
}

# FIFOs where the checker expects its files: each gets the outcome of a file
# that cannot be opened, and no check waits for a writer or reader.
case_fifos() {
    # The latency log: the tests are not run, the result log is left alone.
    new_case fifo_latency_log
    rm alpcilat.log
    mkfifo alpcilat.log
    printf 'an older result\n' > latcheck.log
    run_checker "$(opt r)" 2
    expect "latency log: the check ends, with exit 0" ended_with_0
    expect "latency log: the FIFO stays" [ -p alpcilat.log ]
    expect "latency log: the result log is left alone" [ "$(cat latcheck.log)" = "an older result" ]
    expect "latency log: the notice is shown" grep -q "Tests Not Run" "$scratch/$CASE.err"
    expect "latency log: the requirements file keeps its sealed bytes" \
        same_bytes ../pcilatreq.ini "$scratch/$CASE.sealed"

    # The requirements file: the FAIL note, as for one that is missing.
    new_case fifo_requirements
    rm ../pcilatreq.ini
    mkfifo ../pcilatreq.ini
    run_checker "$(opt r)" 2
    expect "requirements: the check ends, with exit 0" ended_with_0
    expect "requirements: the FIFO stays" [ -p ../pcilatreq.ini ]
    expect "requirements: the FAIL note is appended" holds_the_fail_note alpcilat.log
    expect "requirements: the result log is a copy" same_bytes latcheck.log alpcilat.log
    expect "requirements: no work file is left" no_work_files

    # The result log: the copy cannot be made, as for an unwritable one.
    new_case fifo_result_log
    mkfifo latcheck.log
    run_checker "$(opt r)" 2
    expect "result log: the check ends, with exit 0" ended_with_0
    expect "result log: the FIFO stays" [ -p latcheck.log ]
    expect "result log: the check passes as usual" same_bytes alpcilat.log <(reference_log "$(opt r)" 2)
    expect "result log: no work file is left" no_work_files
}

# latseal on a device node: refused, exit 2, the node untouched.
case_latseal_device_node() {
    new_case latseal_device_node
    if ! mknod ../device c 1 3 2> /dev/null; then
        echo "latseal_device_node: skipped, this account may not make device nodes"
        return
    fi
    local command status
    for command in seal unseal; do
        $LATSEAL "$command" ../device > /dev/null 2> "$scratch/$CASE.err"
        status=$?
        expect "$command: exit 2, as for a file that cannot be opened" [ "$status" -eq 2 ]
        expect "$command: the node is still the same device" [ "$(stat -c '%F %t:%T' ../device)" = "character special file 1:3" ]
        expect "$command: the refusal names the file" grep -q "device" "$scratch/$CASE.err"
    done
    expect "no work file is left" no_work_files
}

# A latency log the checker may write but not read, on a disk that is full:
# the FAIL note cannot be appended, and the log keeps every byte it had.
case_write_only_log_on_full_disk() {
    new_case write_only_log_on_full_disk
    # 14 KiB, exactly the file size limit below, so that any append fails.
    local line="[PCI Latency Begin] filler of a log that the checker may write but not read."
    : > alpcilat.log
    while [ "$(stat -c %s alpcilat.log)" -lt 14336 ]; do printf '%s\n' "$line" >> alpcilat.log; done
    truncate -s 14336 alpcilat.log
    cp alpcilat.log "$scratch/$CASE.before"
    chmod 200 alpcilat.log
    local runner=()
    if [ "$(id -u)" -eq 0 ]; then
        # Root may read any file; the case needs an account that may not.
        chown -R 65534:65534 "$CASE_DIR"
        runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    # Section 9 does not exist: the check appends its FAIL note. SIGXFSZ is
    # ignored, so a write past the limit fails as on a full disk.
    "${runner[@]}" bash -c "trap '' XFSZ; ulimit -f 14; exec timeout 120 $LATCHECK $(opt r) 9" \
        > "$scratch/$CASE.out" 2> "$scratch/$CASE.err" < /dev/null
    STATUS=$?
    expect "exit 0" ended_with_0
    expect "the latency log still exists" [ -f alpcilat.log ]
    expect "the latency log keeps its bytes" same_bytes alpcilat.log "$scratch/$CASE.before"
    expect "the requirements file keeps its sealed bytes" same_bytes ../pcilatreq.ini "$scratch/$CASE.sealed"
}

# ---------------------------------------------------------------------------

cases=(result_is_latency_log result_kept_when_copy_fails planted_work_file_links)
if [ "$LATCHECK_POSIX" = yes ]; then
    cases+=(requirements_symlink result_symlink files_keep_identity latseal_keeps_identity fifos
        latseal_device_node write_only_log_on_full_disk)
fi
if [ $# -gt 0 ]; then
    cases=("$@")
fi
for name in "${cases[@]}"; do
    "case_$name"
    cd "$scratch" || exit 2
done
echo "file identity: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
