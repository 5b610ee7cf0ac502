#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each of them
# for a while, starting from its seed corpus in tests/fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET [TARGET...]]
#
# SECONDS-PER-TARGET defaults to 10, which keeps the whole run near a minute;
# without TARGETs every target is run, one after another. Inputs that reach
# new code are kept in build-fuzz/corpus/<target>/ (the seeds in the repo are
# only read), so a later run starts where this one stopped. Fails on the first
# target that crashes, leaks, times out or breaks one of its checks; the input
# is then in build-fuzz/findings/ and the command to replay it is printed.
# Installs clang and its fuzzer runtime with apt-get when they are missing
# and the script runs as root (CXX_FUZZ names another compiler instead).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-10}
shift || true

# clang and its libFuzzer runtime, unless another compiler is named.
# shellcheck source=lib/packages.sh source-path=SCRIPTDIR
source scripts/lib/packages.sh
if [ -z "${CXX_FUZZ:-}" ]; then
    need_packages fuzz.sh "clang++ clang"
    need_packages fuzz.sh "$(clang++ --print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a libclang-rt-dev"
fi

build=$root/build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DLATCHECK_FUZZ=ON \
    -DLATCHECK_TESTS=OFF -DLATCHECK_WERROR=ON >/dev/null
cmake --build "$build" -j "${LATCHECK_JOBS:-$(nproc)}"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for binary in "$build"/fuzz/fuzz_*; do
        targets+=("$(basename "$binary")")
    done
fi

# The targets make their scratch directories here; a crashed run cannot
# clean up after itself, so the whole place goes at the end. A memory file
# system where there is one: the targets rewrite their files on every run,
# and a disk file system that flushes rewritten files would set the pace.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d /dev/shm/latcheck-fuzz-XXXXXX)
else
    scratch=$build/scratch
    mkdir -p "$scratch"
fi
mkdir -p "$build/findings"
trap 'rm -rf "$scratch"' EXIT

# Longer inputs for the loader, so that a section can outgrow the table.
max_len() {
    case $1 in
    fuzz_requirements) echo 12000 ;;
    *) echo 4096 ;;
    esac
}

summary=()
for target in "${targets[@]}"; do
    binary=$build/fuzz/$target
    if [ ! -x "$binary" ]; then
        echo "fuzz.sh: no fuzz target $target in $build/fuzz" >&2
        exit 2
    fi
    mkdir -p "$build/corpus/$target"
    log=$build/findings/$target.log
    echo "== $target, $seconds s"
    # Standard error of the code under test is closed (-close_fd_mask=2): the
    # damaged streams make the codec report on every run. The fuzzer's own
    # report still comes through.
    if ! TMPDIR=$scratch "$binary" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
        -timeout=20 -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target-" \
        "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        # The broken check's own message went to the closed standard error;
        # one replay with it open shows it.
        for finding in "$build/findings/$target"-*; do
            [ -f "$finding" ] || continue
            TMPDIR=$scratch "$binary" "$finding" 2>&1 | grep -m 1 '^fuzz check failed' >&2 || true
            echo "fuzz.sh: $target failed on $finding; replay it with: $binary $finding" >&2
        done
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    summary+=("$(printf '%-20s %12s executions' "$target" "${runs:-?}")")
done

echo "== all targets ran clean"
printf '%s\n' "${summary[@]}"
