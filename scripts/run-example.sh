#!/usr/bin/env bash
# Builds the checker and runs it on the example kit in examples/, as a test
# harness would: for each return number, a fresh scratch directory with the
# requirements file sealed by latseal in the parent of the working directory
# and a copy of the latency log in it. Prints what the checker appended to the
# latency log and whether it wrote the result log.
#
#   return number 1: every required run passed     -> PASSED
#   return number 2: a Config read run has an ERROR -> FAIL, with details
#   return number 3: a required test never ran      -> the "Tests Not Run"
#                                                      notice, no result log
#
# Builds only the two programs, in Release, with a job per core, in a build
# directory of its own: BUILD_DIR (default: build-example). LATCHECK_JOBS
# sets the number of jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=lib/help.sh source-path=SCRIPTDIR
source scripts/lib/help.sh
no_arguments run-example.sh scripts/run-example.sh "$@"
build=${BUILD_DIR:-build-example}

mkdir -p "$build"
cmake --preset example -B "$build" > "$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "${LATCHECK_JOBS:-$(nproc)}" --target latcheck latseal
case $build in
    /*) ;;
    *) build=$root/$build ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-example.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

for number in 1 2 3; do
    kit=$scratch/kit-$number
    mkdir -p "$kit/work"
    cp examples/pcilatreq.txt "$kit/pcilatreq.ini"
    "$build/latseal" seal "$kit/pcilatreq.ini"
    cp examples/alpcilat.log "$kit/work/alpcilat.log"
    before=$(wc -c < "$kit/work/alpcilat.log")

    echo
    echo "== latcheck -r $number"
    (cd "$kit/work" && "$build/latcheck" -r "$number")
    echo "-- appended to alpcilat.log:"
    if [ "$(wc -c < "$kit/work/alpcilat.log")" -eq "$before" ]; then
        echo "   (nothing)"
    else
        tail -c +"$((before + 1))" "$kit/work/alpcilat.log" | sed 's/^/   | /'
        echo
    fi
    if [ -f "$kit/work/latcheck.log" ]; then
        echo "-- result log latcheck.log: written ($(wc -c < "$kit/work/latcheck.log") bytes)"
    else
        echo "-- result log latcheck.log: not written"
    fi
    echo "-- requirements file: $("$build/latseal" check "$kit/pcilatreq.ini")"
done
