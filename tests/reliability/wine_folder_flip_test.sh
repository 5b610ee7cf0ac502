#!/usr/bin/env bash
# A folder link flipped while checks of the Windows build write through it,
# under Wine: one process keeps turning a directory link of the file system
# beneath Wine between a harmless folder and the folder of the requirements
# file, while checks write their report and result log to a name in it that
# is the requirements file's, or the latency log's, when the link points
# there. A check that met the link pointing at the harmless folder writes
# there, through the folder it holds open, never through the path again;
# one that met the other refuses. The requirements file and the latency log
# (beyond the lines a check appends) must be as they were after every run.
# Prints "k of n" runs that changed one; k must be 0.
#
# Wine names a file made in a folder held open by that folder's path, not by
# the folder itself: once the link has turned, it can neither give such a
# file a second name (the check then says its file was not written) nor
# remove it when it is closed, so a work file may stay in the harmless
# folder, where Windows leaves none. Those are counted, never elsewhere.
#
# Environment:
#   WINE, WINEPREFIX   the Wine loader and the prefix to run in
#   LATCHECK_EXE, LATSEAL_EXE   the Windows programs
#   FOLDER_FLIP_RUNS   runs in all (default 60)
set -u
: "${WINE:?}" "${WINEPREFIX:?}" "${LATCHECK_EXE:?}" "${LATSEAL_EXE:?}"
runs=${FOLDER_FLIP_RUNS:-60}
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# shellcheck source=../lib/flip_links.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/flip_links.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-folder-flip-XXXXXX")
cleanup() {
    stop_flips
    cd / && rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "folder flip: $*" >&2
    exit 1
}

cd "$scratch" || exit 2
mkdir work work/harmless
printf 'Return#= 2\r\nTestName= A, NumDevices= 1\r\n' > plain.txt
cp plain.txt pcilatreq.ini
"$WINE" "$LATSEAL_EXE" seal pcilatreq.ini > /dev/null 2>&1 || fail "the kit could not be sealed"
cp pcilatreq.ini kit.copy
printf '[PCI Latency Begin] 2024-05-01 10:00:00\r\nA PCI Latency log: bus 0\r\n' > work/alpcilat.log
printf '  device 1: latency 32 cycles\r\n[PCI Latency End]\r\n' >> work/alpcilat.log
cp work/alpcilat.log log.copy
log_size=$(wc -c < log.copy)

cd work || exit 2
# Turns the links given as LINK=TEXT,TEXT... between their texts, each time
# in one rename, until killed.
flip dir=harmless,.. here=harmless,. &
flippers+=($!)
sleep 0.2

changed=0 stranded=0
for ((run = 0; run < runs; run++)); do
    if [ $((run % 2)) -eq 0 ]; then
        "$WINE" "$LATCHECK_EXE" /i '..\pcilatreq.ini' /r 2 /j 'dir\pcilatreq.ini' \
            /l 'here\alpcilat.log' > /dev/null 2>&1
    else
        "$WINE" "$LATCHECK_EXE" /i '..\pcilatreq.ini' /r 2 /l 'dir\pcilatreq.ini' \
            /j 'here\alpcilat.log' > /dev/null 2>&1
    fi
    what=""
    cmp -s ../pcilatreq.ini ../kit.copy || what+=" the requirements file"
    if ! cmp -s -n "$log_size" alpcilat.log ../log.copy || grep -q -e '<?xml' alpcilat.log; then
        what+=" the latency log"
    fi
    if [ -n "$(find harmless -name '.*.tmp')" ]; then
        stranded=$((stranded + 1))
        rm -f harmless/.*.tmp
    fi
    if [ -n "$what" ]; then
        changed=$((changed + 1))
        echo "folder flip: run $run changed$what" >&2
        cp ../kit.copy ../pcilatreq.ini
    fi
    cp ../log.copy alpcilat.log
done
stop_flips
echo "folder flip: $changed of $runs runs changed a file they must not;" \
    "$stranded left a work file in the harmless folder"
left=$(find .. -path ../work/harmless -prune -o -name '*.tmp' -print | head -n 3)
[ -z "$left" ] || fail "work files left: $left"
[ "$changed" -eq 0 ]
