#!/usr/bin/env bash
# Links flipped while checks and latseal write through them: one process
# keeps turning the user's own links at the result log, the report and
# latseal's output between harmless files and the requirements file or the
# latency log, and (where root can switch to another account) another user
# keeps turning the links it planted in a shared directory between its own
# file and a file of root's. Whatever a run met, the requirements file, the
# latency log (beyond the lines a check appends) and root's file must be as
# they were after every run. Prints "k of n" runs that changed one; k must
# be 0.
#
# Environment:
#   LATCHECK, LATSEAL  commands that run the programs (a launcher may lead)
#   LINK_FLIP_RUNS     runs in all (default 300)
set -u
: "${LATCHECK:?}" "${LATSEAL:?}"
runs=${LINK_FLIP_RUNS:-300}

# shellcheck source=../lib/flip_links.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/flip_links.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-link-flip-XXXXXX")
cleanup() {
    stop_flips
    cd / && rm -rf "$scratch"
}
trap cleanup EXIT
chmod 755 "$scratch"

fail() {
    echo "link flip: $*" >&2
    exit 1
}

as_other=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

block() {
    printf '[PCI Latency Begin] 2024-05-01 10:00:00\n%s PCI Latency log: bus 0\n' "$1"
    printf '  device 1: latency 32 cycles\n[PCI Latency End]\n'
}

cd "$scratch" || exit 2
mkdir work shared work/one work/two
printf 'Return#= 2\nTestName= A, NumDevices= 1\n' > pcilatreq.ini
$LATSEAL seal pcilatreq.ini || fail "latseal could not seal"
cp pcilatreq.ini sealed.copy
printf 'secret\n' > precious
chmod 600 precious
cp precious precious.copy
printf 'Return#= 2\nTestName= B, NumDevices= 1\n' > work/plain.txt
block A > work/alpcilat.log
cp work/alpcilat.log log.copy
log_size=$(wc -c < log.copy)

cd work || exit 2
# The user's own links, each to a harmless file or to one a check must
# never write: the requirements file, the latency log; and a directory link
# between two folders, which latseal's work file must not be split across.
flip latcheck.log=real.log,../pcilatreq.ini,alpcilat.log \
    report.xml=real.xml,alpcilat.log,../pcilatreq.ini,latcheck.log \
    out=one,two &
flippers+=($!)
if [ "${#as_other[@]}" -gt 0 ]; then
    # Another user's links in a directory open to all, each to a file of
    # that user's or to root's file; the user's own link leads there.
    chmod 777 ../shared
    "${as_other[@]}" touch ../shared/dev7.real
    ln -s ../shared/dev7.log chain.log
    ln -s ../shared/out.ini chain.ini
    (cd ../shared && exec "${as_other[@]}" bash -c "$(declare -f flip); flip \
        dev7.log=dev7.real,../precious results=.,.. out.ini=dev7.real,../precious" \
        > /dev/null 2>&1) &
    flippers+=($!)
fi
sleep 0.2

changed=0
for ((run = 0; run < runs; run++)); do
    case $((run % 4)) in
        0) $LATCHECK -i ../pcilatreq.ini -r 2 -l latcheck.log -j report.xml 2>/dev/null ;;
        1) if [ "${#as_other[@]}" -gt 0 ]; then
            $LATCHECK -i ../pcilatreq.ini -r 2 -l chain.log -j ../shared/results/precious 2>/dev/null
        else
            $LATCHECK -i ../pcilatreq.ini -r 2 -l report.xml -j latcheck.log 2>/dev/null
        fi ;;
        2) $LATSEAL seal -f -o out/kit.ini plain.txt 2>/dev/null ;;
        3) if [ "${#as_other[@]}" -gt 0 ]; then
            $LATSEAL seal -f -o chain.ini plain.txt 2>/dev/null
        else
            $LATSEAL unseal -f -o out/plain.txt ../pcilatreq.ini 2>/dev/null
        fi ;;
    esac
    what=""
    cmp -s ../pcilatreq.ini ../sealed.copy || what+=" the requirements file"
    cmp -s ../precious ../precious.copy || what+=" root's file"
    if ! cmp -s -n "$log_size" alpcilat.log ../log.copy || grep -q -e '<?xml' -e 'Crypt-' alpcilat.log; then
        what+=" the latency log"
    fi
    if [ -n "$what" ]; then
        changed=$((changed + 1))
        echo "link flip: run $run changed$what" >&2
        cp ../sealed.copy ../pcilatreq.ini
        cp ../precious.copy ../precious
        cp ../log.copy alpcilat.log
    fi
done
echo "link flip: $changed of $runs runs changed a file they must not"
left=$(find .. -name '*.tmp' | head -n 3)
[ -z "$left" ] || fail "work files left: $left"
[ "$changed" -eq 0 ]
