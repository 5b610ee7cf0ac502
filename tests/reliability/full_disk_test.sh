#!/usr/bin/env bash
# A check that asks for a report on a full file system (a small tmpfs, which
# only root can mount; skipped otherwise): the report of an earlier check
# that passed is never left in place, though no new report fits beside it.
# It is replaced by the report of a check that did not finish, or removed
# where even that cannot be written; the final report then says the check's
# own outcome, or the diagnostics say it could not be written.
#
# Environment: LATCHECK, LATSEAL name the programs.
set -u
: "${LATCHECK:?}" "${LATSEAL:?}"
if [ "$(id -u)" -ne 0 ]; then
    echo "full_disk: not root, no tmpfs to fill: skipped"
    exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-full-XXXXXX")
mkdir "$scratch/full" "$scratch/work"
if ! mount -t tmpfs -o size=64k tmpfs "$scratch/full" 2> /dev/null; then
    rm -rf "$scratch"
    echo "full_disk: no tmpfs could be mounted: skipped"
    exit 77
fi
trap 'umount "$scratch/full"; rm -rf "$scratch"' EXIT
cd "$scratch/work" || exit 1
failures=0

fail() {
    echo "full_disk: $*" >&2
    failures=$((failures + 1))
}

printf 'Return#= 5\nTestName= Bus idle, NumDevices= 1\n' > "$scratch/plain.txt"
"$LATSEAL" seal -o "$scratch/pcilatreq.ini" "$scratch/plain.txt" > /dev/null 2>&1 ||
    { echo "full_disk: latseal could not seal the kit" >&2; exit 1; }
report=$scratch/full/report.xml
for outcome in pass fail; do
    if [ "$outcome" = pass ]; then line='  latency 28'; else line='  ERROR'; fi
    printf '[PCI Latency Begin]\nBus idle PCI Latency log: bus 0\n%s\n[PCI Latency End]\n' "$line" \
        > alpcilat.log
    rm -f "$scratch/full/"*
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites>\n  <!-- an earlier check -->\n</testsuites>\n' \
        > "$report"
    head -c 1M /dev/zero > "$scratch/full/filler" 2> /dev/null
    "$LATCHECK" -i ../pcilatreq.ini -r 5 -j "$report" --verbose > /dev/null 2> err.txt
    where="a $outcome check"
    if [ -e "$report" ] && grep -q "an earlier check" "$report"; then
        fail "$where: the earlier report outlived the check: $(cat err.txt)"
    fi
    if grep -q "^latcheck: report: $report written$" err.txt; then
        tail -n 1 "$report" | grep -q '^</testsuites>$' || fail "$where: a partial report"
        grep -q "name=\"verdict\" value=\"${outcome^^}\"" "$report" ||
            fail "$where: the report gives another verdict"
    elif grep -q "^latcheck: report: $report not written: No space left on device$" err.txt; then
        [ ! -e "$report" ] || grep -q 'type="not finished"' "$report" ||
            fail "$where: not written, yet a report that is not the stand-in is there"
    else
        fail "$where: no word of the report: $(cat err.txt)"
    fi
    [ -z "$(find "$scratch/full" -name '.*.tmp')" ] || fail "$where: a work file was left"
done
echo "full disk: $failures faults"
[ "$failures" -eq 0 ]
