#!/usr/bin/env bash
# A link flipped while latseal treats the file it names in place: one
# process keeps turning kit.ini between a text the lint finds fault with and
# a clean one, while `latseal seal --strict kit.ini` runs again and again.
# The name is resolved once: the lock, the probe, the lint and the seal all
# look at the file that resolve reached, so the faulty text is never sealed
# (a lint of the clean text must not let the other be sealed), whatever the
# link pointed at between the steps. Prints "k of n" runs that sealed it;
# k must be 0.
#
# Environment:
#   LATSEAL          the command that runs latseal (a launcher may lead)
#   IN_PLACE_RUNS    runs in all (default 200)
set -u
: "${LATSEAL:?}"
runs=${IN_PLACE_RUNS:-200}

# shellcheck source=../lib/flip_links.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/flip_links.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-in-place-flip-XXXXXX")
cleanup() {
    stop_flips
    cd / && rm -rf "$scratch"
}
trap cleanup EXIT

cd "$scratch" || exit 2
# A text with no section, which the lint reports; and a clean kit.
printf 'no section here\n' > faulty.txt
printf 'Return#= 1\nTestName= A, NumDevices= 1\n' > clean.txt
cp faulty.txt faulty.copy
cp clean.txt clean.copy
ln -s faulty.txt kit.ini

flip kit.ini=faulty.txt,clean.txt &
flippers+=($!)
sleep 0.1

sealed_faulty=0 sealed_clean=0
for ((run = 0; run < runs; run++)); do
    $LATSEAL seal --strict kit.ini > /dev/null 2>&1
    if ! cmp -s faulty.txt faulty.copy; then
        sealed_faulty=$((sealed_faulty + 1))
        echo "in-place flip: run $run sealed the text the lint refuses" >&2
        cp faulty.copy faulty.txt
    fi
    if ! cmp -s clean.txt clean.copy; then
        sealed_clean=$((sealed_clean + 1))
        cp clean.copy clean.txt
    fi
done
echo "in-place flip: $sealed_faulty of $runs runs sealed the text the lint refuses" \
    "($sealed_clean sealed the clean one)"
left=$(find . -name '*.tmp' | head -n 3)
[ -z "$left" ] || { echo "in-place flip: work files left: $left" >&2; exit 1; }
[ "$sealed_faulty" -eq 0 ]
