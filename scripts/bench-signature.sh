#!/usr/bin/env bash
# What a signed kit adds to a check, whole processes timed: builds latcheck
# in Release with a trust store of its own build directory, seals and signs
# the example kit, then runs `latcheck --dry-run -r 1` on it N times with the
# trust store away (the kit read as without signatures) and N times with it
# there holding the signing key (the signature checked), interleaved (A B A
# B ...) so that the machine's drift falls on both alike. Prints the median
# and the quartiles of each, and the difference of the medians.
#
#   scripts/bench-signature.sh [--runs N] [--build-dir DIR]
#
# N defaults to 1000 (at least 50); DIR to build-bench-signature in the
# source tree. LATCHECK_JOBS sets the build's jobs.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
source_dir=$PWD
runs=1000
build_dir=build-bench-signature
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=${2:?--runs needs a number}; shift ;;
        --build-dir) build_dir=${2:?--build-dir needs a directory}; shift ;;
        -h|--help) sed -n '2,14p' "$0" | cut -c3-; exit 0 ;;
        *) echo "bench-signature.sh: unknown option '$1'" >&2; exit 2 ;;
    esac
    shift
done
case $runs in
    '' | *[!0-9]*) echo "bench-signature.sh: --runs needs a whole number" >&2; exit 2 ;;
esac
[ "$runs" -ge 50 ] || { echo "bench-signature.sh: --runs must be at least 50" >&2; exit 2; }
case $build_dir in
    /*) ;;
    *) build_dir=$source_dir/$build_dir ;;
esac
# shellcheck source=lib/packages.sh source-path=SCRIPTDIR
source scripts/lib/packages.sh
need_packages bench-signature.sh "cmake cmake" "/usr/include/openssl/evp.h libssl-dev"

store=$build_dir/trusted
mkdir -p "$build_dir"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DLATCHECK_TRUST_DIR="$store" >"$build_dir/configure.log" 2>&1 ||
    { cat "$build_dir/configure.log" >&2; exit 1; }
cmake --build "$build_dir" -j "${LATCHECK_JOBS:-3}" --target latcheck latseal >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-bench-signature.XXXXXX")
trap 'rm -rf "$work"; rm -rf "$store" "$store.away"' EXIT
mkdir "$work/station"
"$build_dir/latseal" seal -o "$work/pcilatreq.ini" examples/pcilatreq.txt 2>/dev/null
"$build_dir/latseal" keygen "$work/author" >/dev/null
"$build_dir/latseal" sign -k "$work/author.key" "$work/pcilatreq.ini"
cp examples/alpcilat.log "$work/station/"
rm -rf "$store" "$store.away"
mkdir "$store.away"
cp "$work/author.pub" "$store.away/"
cd "$work/station"

# timed_check TIMES: one check of the kit, its time in microseconds (from
# bash's own clock: no process is started to read it) appended to TIMES.
# Fails the bench when the check did not judge the kit: a store that refused
# it would time a refusal.
timed_check() {
    local start end
    start=${EPOCHREALTIME/[.,]/}
    "$build_dir/latcheck" --dry-run -r 1 >out.txt 2>err.txt
    end=${EPOCHREALTIME/[.,]/}
    grep -q "^verdict: PASS" out.txt || { cat out.txt err.txt >&2; exit 1; }
    echo $((end - start)) >>"$1"
}
# One run of each first, untimed, so that both start with warm caches.
timed_check warm.txt
mv "$store.away" "$store"
timed_check warm.txt
mv "$store" "$store.away"

: >unsigned.txt
: >signed.txt
for _ in $(seq "$runs"); do
    timed_check unsigned.txt
    mv "$store.away" "$store"
    timed_check signed.txt
    mv "$store" "$store.away"
done

# quartiles FILE: the lower quartile, the median and the upper quartile of
# the numbers in FILE.
quartiles() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%d %d %d", v[int(NR / 4) + 1], v[int(NR / 2) + 1], v[int(3 * NR / 4) + 1] }'
}
read -r u1 u2 u3 <<<"$(quartiles unsigned.txt)"
read -r s1 s2 s3 <<<"$(quartiles signed.txt)"
printf 'latcheck --dry-run of the example kit, %d runs each, microseconds (quartiles: 25%% median 75%%)\n' "$runs"
printf '  no trust store (unsigned path):   %6d %6d %6d\n' "$u1" "$u2" "$u3"
printf '  trust store, signed kit checked:  %6d %6d %6d\n' "$s1" "$s2" "$s3"
printf '  signed minus unsigned, medians:   %6d\n' $((s2 - u2))
