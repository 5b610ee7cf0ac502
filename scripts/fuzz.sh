#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each of them
# for a while, starting from its seed corpus in tests/fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET [TARGET...]]
#   scripts/fuzz.sh --long MINUTES [TARGET...]
#
# SECONDS-PER-TARGET defaults to 10, which keeps the whole run near a minute;
# without TARGETs every target is run, one after another.
#
# --long runs the targets side by side for MINUTES, each in libFuzzer's fork
# mode on its share of the cores (LATCHECK_JOBS, default all; the slower
# targets get larger shares), then merges what each found into its seed
# corpus in tests/fuzz/corpus/<target>/ (a minimal set with the coverage of
# both, plus the seeds named for their case, so the seeds stay a few hundred
# files; commit them) and prints the executions of each target. Inputs that
# reach new code are kept in build-fuzz/corpus/<target>/ (the seeds in the
# repo are only read), so a later run starts where this one stopped. Fails
# on the first target that crashes, leaks, times out or breaks one of its
# checks; the input is then in build-fuzz/findings/ and the command to
# replay it is printed.
# Installs clang and its fuzzer runtime with apt-get when they are missing
# and the script runs as root (CXX_FUZZ names another compiler instead).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=lib/help.sh source-path=SCRIPTDIR
source scripts/lib/help.sh

# Stops unless $2 is a whole number, naming what it is for ($1).
whole_number() {
    case $2 in
    '' | *[!0-9]*)
        echo "fuzz.sh: $1 takes whole $3, not '$2'" >&2
        header_help scripts/fuzz.sh >&2
        exit 2
        ;;
    esac
}

long=0
case ${1:-} in
-h | --help)
    header_help scripts/fuzz.sh
    exit 0
    ;;
esac
if [ "${1:-}" = --long ]; then
    long=1
    shift
    minutes=${1:?--long needs the minutes to run}
    whole_number --long "$minutes" minutes
    seconds=$((minutes * 60))
else
    seconds=${1:-10}
    whole_number SECONDS-PER-TARGET "$seconds" seconds
fi
shift || true

# clang and its libFuzzer runtime, unless another compiler is named.
# shellcheck source=lib/packages.sh source-path=SCRIPTDIR
source scripts/lib/packages.sh
if [ -z "${CXX_FUZZ:-}" ]; then
    need_packages fuzz.sh "clang++ clang"
    need_packages fuzz.sh "$(clang++ --print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a libclang-rt-dev"
fi

build=$root/build-fuzz
cmake --preset fuzz -B "$build" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" >/dev/null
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

# A target's share of the cores in a long run: the slower a run of it, the
# larger, so that every target gets about as deep in the same time (the
# executions per second of each, on one core, are in the README).
weight() {
    case $1 in
    fuzz_requirements) echo 4 ;;
    fuzz_roundtrip) echo 3 ;;
    fuzz_unseal | fuzz_command_line | fuzz_line_reader) echo 2 ;;
    *) echo 1 ;;
    esac
}

# Longer inputs for the loader, so that a section can outgrow the table.
max_len() {
    case $1 in
    fuzz_requirements) echo 12000 ;;
    *) echo 4096 ;;
    esac
}

# replay_findings TARGET: names each input the target failed on, with the
# broken check's own message (it went to the closed standard error; one
# replay with it open shows it) and the command that replays it.
replay_findings() {
    local target=$1 binary=$build/fuzz/$1 finding
    for finding in "$build/findings/$target"-*; do
        [ -f "$finding" ] || continue
        TMPDIR=$scratch "$binary" "$finding" 2>&1 | grep -m 1 '^fuzz check failed' >&2 || true
        echo "fuzz.sh: $target failed on $finding; replay it with: $binary $finding" >&2
    done
}

# The options every run of a target gets.
fuzz_options() {
    echo -max_len="$(max_len "$1")" -timeout=20 -rss_limit_mb=4096 -close_fd_mask=2 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$1-"
}

if [ "$long" = 1 ]; then
    for target in "${targets[@]}"; do
        [ -x "$build/fuzz/$target" ] || { echo "fuzz.sh: no fuzz target $target in $build/fuzz" >&2; exit 2; }
    done
    cores=${LATCHECK_JOBS:-$(nproc)}
    weights=0
    for target in "${targets[@]}"; do
        weights=$((weights + $(weight "$target")))
    done
    echo "== ${#targets[@]} targets side by side for $minutes min on $cores cores"
    pids=()
    for target in "${targets[@]}"; do
        forks=$((cores * $(weight "$target") / weights))
        [ "$forks" -ge 1 ] || forks=1
        echo "$target: $forks processes"
        mkdir -p "$build/corpus/$target"
        # shellcheck disable=SC2046 # the options are words of their own
        TMPDIR=$scratch "$build/fuzz/$target" -fork="$forks" -max_total_time="$seconds" \
            $(fuzz_options "$target") "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" \
            >"$build/findings/$target.log" 2>&1 &
        pids+=($!)
    done
    failed=()
    for i in "${!targets[@]}"; do
        wait "${pids[$i]}" || failed+=("${targets[$i]}")
    done
    summary=()
    for target in "${targets[@]}"; do
        # The fork mode's last progress line starts with the executions of all
        # its processes: "#N: cov: ...".
        runs=$(sed -n 's/^#\([0-9][0-9]*\): .*/\1/p' "$build/findings/$target.log" | tail -n 1)
        summary+=("$(printf '%-20s %12s executions' "$target" "${runs:-?}")")
    done
    if [ "${#failed[@]}" -gt 0 ]; then
        for target in "${failed[@]}"; do
            tail -n 20 "$build/findings/$target.log" >&2
            replay_findings "$target"
        done
        printf '%s\n' "${summary[@]}"
        exit 1
    fi
    echo "== merging what the targets found into their seed corpora"
    for target in "${targets[@]}"; do
        seeds=$root/tests/fuzz/corpus/$target
        merged=$scratch/merged-$target
        mkdir -p "$merged"
        # A minimal set of inputs that keeps all the coverage of the seeds
        # and of what was found, so the corpus stays small however long the
        # run; the seeds named for the case they hold (not by a hash, as the
        # fuzzer names its finds) are kept as they are besides.
        # shellcheck disable=SC2046 # the options are words of their own
        TMPDIR=$scratch "$build/fuzz/$target" -merge=1 $(fuzz_options "$target") "$merged" \
            "$seeds" "$build/corpus/$target" >"$build/findings/$target-merge.log" 2>&1 || {
            tail -n 20 "$build/findings/$target-merge.log" >&2
            exit 1
        }
        find "$seeds" -maxdepth 1 -type f -regextype posix-extended \
            ! -regex '.*/[0-9a-f]{40}' -exec cp -p {} "$merged"/ \;
        rm -rf "$seeds"
        mv "$merged" "$seeds"
        printf '%-20s %5s seeds\n' "$target" "$(find "$seeds" -type f | wc -l)"
    done
    echo "== all targets ran clean"
    printf '%s\n' "${summary[@]}"
    exit 0
fi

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
    # shellcheck disable=SC2046 # the options are words of their own
    if ! TMPDIR=$scratch "$binary" -max_total_time="$seconds" $(fuzz_options "$target") \
        "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        replay_findings "$target"
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    summary+=("$(printf '%-20s %12s executions' "$target" "${runs:-?}")")
done

echo "== all targets ran clean"
printf '%s\n' "${summary[@]}"
