#!/usr/bin/env bash
# Whole-process benchmarks against the tools a user would reach for instead;
# usage() below says what it does and takes.
set -euo pipefail
export LC_ALL=C
caller_dir=$PWD
cd "$(dirname "$0")/.."
source_dir=$PWD

runs=7
smoke=0
keep=0
build_dir=build-bench
work_dir=
reference=

usage() {
    cat <<'EOF'
Whole-process benchmarks against the tools a user would reach for instead:
builds Release in its own build directory, generates the data, runs each
pair of commands interleaved (A B A B ...) and prints the medians, the
speed ratio of each pair and the peak memory of every command.

  scripts/bench.sh            full sizes: 64 MB of prose, 64 MB of C source,
                              200 MB latency log
  scripts/bench.sh --smoke    tiny sizes, for CI: the script runs in seconds
                              and cannot rot; the figures mean nothing

The codec is timed on two texts: generated prose, and real source code made
from the machine's C headers (/usr/include, in a fixed order, control bytes
other than TAB and LF removed, repeated to size). The scan alone, without the
process around it, is timed by the scanner's microbenchmark (scan_bench) on
a log of the same size and bytes as the one the peers read.

Options: --runs N (timed runs of each command, at least 7; default 7),
--build-dir DIR (default build-bench in the source tree), --work-dir DIR
(the data goes to DIR/bench-work, by default in the build directory, and
is removed afterwards unless --keep), --keep, and
--reference LATSEAL: before timing, seal both texts and both logs with this
other latseal (say, one built before a change) as well and stop unless
the sealed bytes are the same.

Needs compress and uncompress (Debian package ncompress), GNU time
(package time) and Google Benchmark (package libbenchmark-dev); installs
them with apt-get when missing and running as root, otherwise names the
packages and stops.
EOF
}

while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) smoke=1 ;;
        --keep) keep=1 ;;
        --runs) runs=${2:?--runs needs a number}; shift ;;
        --build-dir) build_dir=${2:?--build-dir needs a directory}; shift ;;
        --work-dir) work_dir=${2:?--work-dir needs a directory}; shift ;;
        --reference) reference=${2:?--reference needs a latseal program}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "bench.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    esac
    shift
done
# Paths given on the command line are taken from where the script was run.
absolute() {
    case "$1" in
        /*) echo "$1" ;;
        *) echo "$caller_dir/$1" ;;
    esac
}
[ "$build_dir" = build-bench ] || build_dir=$(absolute "$build_dir")
[ -z "$work_dir" ] || work_dir=$(absolute "$work_dir")
[ -z "$reference" ] || reference=$(absolute "$reference")
if ! [[ $runs =~ ^[0-9]+$ ]] || [ "$runs" -lt 7 ]; then
    echo "bench.sh: --runs must be a whole number of at least 7" >&2
    exit 2
fi

if [ "$smoke" = 1 ]; then
    text_size=256K text_label="256 KB"
    log_size=2M log_label="2 MB"
    check_blocks=2400
else
    text_size=64M text_label="64 MB"
    log_size=200M log_label="200 MB"
    check_blocks=10000
fi
kit_tests=400

# shellcheck source=lib/packages.sh source-path=SCRIPTDIR
source scripts/lib/packages.sh
need_packages bench.sh "compress ncompress" "uncompress ncompress" "/usr/bin/time time" \
    "cmake cmake" "/usr/include/benchmark/benchmark.h libbenchmark-dev"

echo "== Release build in $build_dir"
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
if ! { cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DLATCHECK_BENCH=ON \
             -DLATCHECK_TESTS=OFF && cmake --build "$build_dir" -j "${LATCHECK_JOBS:-$(nproc)}"; } \
        > "$build_dir/bench-build.log" 2>&1; then
    tail -n 30 "$build_dir/bench-build.log" >&2
    echo "bench.sh: the build failed; the whole log is $build_dir/bench-build.log" >&2
    exit 1
fi
latseal=$build_dir/latseal
latcheck=$build_dir/latcheck
gen_data=$build_dir/gen_data
count_awk=$source_dir/bench/count_runs.awk
for program in "$latseal" "$latcheck" "$gen_data"; do
    [ -x "$program" ] || { echo "bench.sh: $program was not built" >&2; exit 1; }
done

work=${work_dir:-$build_dir}/bench-work
rm -rf "$work"
mkdir -p "$work"
if [ "$keep" = 0 ]; then
    trap 'rm -rf "$work"' EXIT
fi

# Writes to $1 exactly $2 bytes of the machine's C headers: every .h file
# under /usr/include in byte order of its path, without the control bytes
# other than TAB and LF (which a requirements text does not hold), repeated
# as often as needed.
make_source_text() {
    local out=$1 size=$2 all=$work/headers.all
    find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat |
        tr -d '\000-\010\013-\037\177' > "$all"
    [ -s "$all" ] ||
        { echo "bench.sh: no C headers under /usr/include for the source text" >&2; exit 2; }
    local bytes
    bytes=$(numfmt --from=iec "$size")
    : > "$out"
    while [ "$(wc -c < "$out")" -lt "$bytes" ]; do
        cat "$all" >> "$out"
    done
    truncate -s "$bytes" "$out"
    rm -f "$all"
}

echo "== data in $work"
"$gen_data" text --out "$work/prose.txt" --bytes "$text_size"
make_source_text "$work/source.txt" "$text_size"
texts="prose source"
for text in $texts; do
    compress -c "$work/$text.txt" > "$work/$text.txt.Z"
    cp "$work/$text.txt" "$work/sealed-$text.txt"
    "$latseal" seal "$work/sealed-$text.txt" 2> "$work/seal-$text.err" ||
        { cat "$work/seal-$text.err" >&2; echo "bench.sh: latseal cannot seal the $text text" >&2; exit 1; }
done
"$gen_data" log --out "$work/scan.log" --tests "$kit_tests" --bytes "$log_size"
"$gen_data" log --out "$work/check.log" --tests "$kit_tests" --blocks "$check_blocks"
# Each kit as a harness lays it out: the sealed requirements in the parent
# of the directory the checker runs in, which holds the latency log.
for kit in scan check; do
    mkdir -p "$work/$kit-kit/run"
    "$gen_data" requirements --out "$work/$kit-kit/pcilatreq.ini" --tests "$kit_tests"
    "$latseal" seal "$work/$kit-kit/pcilatreq.ini"
done
# Every command must do its job on this data, or its time means nothing.
for text in $texts; do
    "$latseal" show "$work/sealed-$text.txt" | cmp -s - "$work/$text.txt" ||
        { echo "bench.sh: latseal show does not give the $text text back" >&2; exit 1; }
    uncompress -c "$work/$text.txt.Z" | cmp -s - "$work/$text.txt" ||
        { echo "bench.sh: uncompress does not give the $text text back" >&2; exit 1; }
done

if [ -n "$reference" ]; then
    echo "== sealed bytes against $reference"
    for input in prose.txt source.txt scan.log check.log; do
        cp "$work/$input" "$work/ours-$input"
        cp "$work/$input" "$work/reference-$input"
        "$latseal" seal "$work/ours-$input" 2> /dev/null
        "$reference" seal "$work/reference-$input" 2> /dev/null
        cmp "$work/ours-$input" "$work/reference-$input" ||
            { echo "bench.sh: $input seals to other bytes than with $reference" >&2; exit 1; }
        echo "$input: $(wc -c < "$work/ours-$input") sealed bytes, the same"
        rm -f "$work/ours-$input" "$work/reference-$input"
    done
fi

# The checker appends to the latency log and copies it to latcheck.log, so
# before every run the kit gets its pristine log back and no result log.
reset_kit() {
    local kit=$1
    rm -f "$work/$kit-kit/run/latcheck.log"
    cp "$work/$kit.log" "$work/$kit-kit/run/alpcilat.log"
}

# The commands compared. Each runs in the shell itself, so that a timing
# holds the command's own process and nothing else. The peers write to a
# file as ours do. Sealing reports what its check of the text finds on
# standard error; that goes to a file too.
prepare_none() { :; }
# The codec's commands treat the text named by $text: prose or source.
prepare_seal() { cp "$work/$text.txt" "$work/seal-me.txt"; }
run_seal() { "$latseal" seal "$work/seal-me.txt" 2> "$work/seal-me.err"; }
prepare_compress() { rm -f "$work/peer.Z"; }
run_compress() { compress -c "$work/$text.txt" > "$work/peer.Z"; }
# The text shown before is removed untimed: emptying 64 MB in the page
# cache, which the shell's redirection would do inside the timing, is no
# work of the expander's nor of its peer's, and it would cost both alike.
prepare_shown() { rm -f "$work/shown.txt"; }
run_show() { "$latseal" show "$work/sealed-$text.txt" > "$work/shown.txt"; }
run_uncompress() { uncompress -c "$work/$text.txt.Z" > "$work/shown.txt"; }
prepare_scan() { reset_kit scan; }
run_latcheck_scan() { cd "$work/scan-kit/run"; "$latcheck" -r 1; cd "$source_dir"; }
run_grep() { grep -c -F "[PCI Latency Begin]" "$work/scan.log" > "$work/grep.out"; }
run_awk() { awk -f "$count_awk" "$work/scan.log" > "$work/awk.out"; }
prepare_check() { reset_kit check; }
prepare_copy() { rm -f "$work/copied.log"; }
run_latcheck_check() { cd "$work/check-kit/run"; "$latcheck" -r 1; cd "$source_dir"; }
run_cp_grep() {
    cp "$work/check.log" "$work/copied.log"
    grep -c -F "[PCI Latency Begin]" "$work/copied.log" > "$work/grep.out"
}

# Peak resident memory in KB of the command line "$@" run in directory $1
# with standard output to $2, as GNU time reports it.
peak_rss() {
    local dir=$1 out=$2
    shift 2
    (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" "$@" > "$out")
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

# Seconds that the shell function $2 takes, after the shell function $1
# has prepared for it untimed, kept under the name $3 (by default $2). The
# files written before are flushed to the disk first, so that no run pays
# for the writes of the one before.
declare -A samples
time_run() {
    local prepare=$1 run=$2 key=${3:-$2} start end
    "$prepare"
    sync
    start=$EPOCHREALTIME
    "$run"
    end=$EPOCHREALTIME
    samples[$key]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') "
}

median() {
    tr ' ' '\n' <<< "$1" | grep . | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "== peak memory"
declare -A rss
for text in $texts; do
    rss["seal $text"]=$(prepare_seal
        peak_rss "$work" "$work/seal-me.out" "$latseal" seal "$work/seal-me.txt" 2> /dev/null)
    rss["compress $text"]=$(peak_rss "$work" "$work/peer.Z" compress -c "$work/$text.txt")
    rss["show $text"]=$(peak_rss "$work" "$work/shown.txt" "$latseal" show "$work/sealed-$text.txt")
    rss["uncompress $text"]=$(peak_rss "$work" "$work/shown.txt" uncompress -c "$work/$text.txt.Z")
done
rss[run_latcheck_scan]=$(prepare_scan; peak_rss "$work/scan-kit/run" /dev/null "$latcheck" -r 1)
rss[run_grep]=$(peak_rss "$work" "$work/grep.out" grep -c -F "[PCI Latency Begin]" "$work/scan.log")
rss[run_awk]=$(peak_rss "$work" "$work/awk.out" awk -f "$count_awk" "$work/scan.log")
rss[run_latcheck_check]=$(prepare_check; peak_rss "$work/check-kit/run" /dev/null "$latcheck" -r 1)
cp_rss=$(prepare_copy; peak_rss "$work" /dev/null cp "$work/check.log" "$work/copied.log")
grep_rss=$(peak_rss "$work" "$work/grep.out" grep -c -F "[PCI Latency Begin]" "$work/copied.log")
rss[run_cp_grep]=$((cp_rss > grep_rss ? cp_rss : grep_rss))

echo "== $runs interleaved runs of each command"
for ((i = 1; i <= runs; i++)); do
    for text in $texts; do
        time_run prepare_seal run_seal "seal $text"
        time_run prepare_compress run_compress "compress $text"
        time_run prepare_shown run_show "show $text"
        time_run prepare_shown run_uncompress "uncompress $text"
    done
    time_run prepare_scan run_latcheck_scan
    time_run prepare_none run_grep
    time_run prepare_none run_awk
    time_run prepare_check run_latcheck_check
    time_run prepare_copy run_cp_grep
done

# The scan alone, without the process start, the requirements and the copy:
# the scanner's microbenchmark over a log of the same size from the same
# generator with the same settings, so the same bytes as the one grep reads.
scan_megabytes=${log_size%M}
samples[scan_bench]=$("$build_dir/scan_bench" --benchmark_filter="BM_ScanLatencyLog/$scan_megabytes\$" \
    --benchmark_repetitions="$runs" --benchmark_format=csv 2> /dev/null |
    awk -F, '/_median"/ { printf "%.6f", $3 / 1000 }')
[ -n "${samples[scan_bench]}" ] ||
    { echo "bench.sh: scan_bench gave no time for a $log_label log" >&2; exit 1; }

# The runs must have done what they stand for: the kits passed, and the
# counts the peers made agree with the log.
for kit in scan check; do
    tail -n 1 "$work/$kit-kit/run/alpcilat.log" |
        grep -q -x -F "This system/device has PASSED the PCI Latency testing" ||
        { echo "bench.sh: the $kit kit did not pass" >&2; exit 1; }
done
begin_lines=$(grep -c -F "[PCI Latency Begin]" "$work/scan.log")
awk_runs=$(awk -F '\t' '{ runs += $2 } END { print runs }' "$work/awk.out")
[ "$begin_lines" = "$awk_runs" ] ||
    { echo "bench.sh: awk counted $awk_runs runs, the log holds $begin_lines" >&2; exit 1; }

# One line of the table: what, our command, the peer, and the least ratio of
# the peer's time to ours that the targets ask for, as a number and as shown.
report() {
    local what=$1 ours=$2 peer=$3 target=$4 shown=$5
    local ours_s peer_s
    ours_s=$(median "${samples[$ours]}")
    peer_s=$(median "${samples[$peer]}")
    awk -v what="$what" -v o="$ours_s" -v p="$peer_s" -v t="$target" -v shown="$shown" \
        -v smoke="$smoke" -v ro="${rss[$ours]:-}" -v rp="${rss[$peer]}" 'BEGIN {
        ratio = (o > 0) ? p / o : 0
        verdict = smoke ? "-" : (ratio >= t ? "met" : "MISSED")
        # A microbenchmark runs inside a process of its own: no RSS of its own.
        mo = ro == "" ? "-" : sprintf("%.1f MB", ro / 1024)
        printf "%-44s %9.3f s %9.3f s %7.2f %8s %11s %8.1f MB  %s\n",
               what, o, p, ratio, shown, mo, rp / 1024, verdict
    }'
}

echo
echo "Whole processes, median of $runs interleaved runs; ratio = peer time / our time"
echo "($(date -u +%Y-%m-%d), $(nproc) CPUs, $(uname -sm), awk is $(readlink -f "$(command -v awk)"))"
if [ "$smoke" = 1 ]; then
    echo "(smoke sizes: process start dominates, the targets are not judged)"
fi
printf "%-44s %11s %11s %7s %8s %11s %11s  %s\n" \
       "comparison (ours / peer)" "ours" "peer" "ratio" "target" "ours RSS" "peer RSS" ""
report "latseal seal, $text_label prose / compress -c" "seal prose" "compress prose" 1.8 ">= 1.8"
report "latseal show, prose / uncompress -c" "show prose" "uncompress prose" 2.8 ">= 2.8"
report "latseal seal, $text_label C source / compress -c" "seal source" "compress source" 1.8 \
    ">= 1.8"
report "latseal show, C source / uncompress -c" "show source" "uncompress source" 2.8 ">= 2.8"
report "latcheck, $log_label log / grep -c -F" run_latcheck_scan run_grep 1.0 ">= 1.0"
report "scan alone (scan_bench), $log_label / grep -c -F" scan_bench run_grep 1.2 ">= 1.2"
report "latcheck, $log_label log / awk per test" run_latcheck_scan run_awk 5 ">= 5"
report "check, $check_blocks blocks / cp + grep -c -F" run_latcheck_check run_cp_grep 0.33333 ">= 1/3"
awk -v r="${rss[run_latcheck_scan]}" -v smoke="$smoke" -v size="$log_label" 'BEGIN {
    verdict = smoke ? "-" : (r < 8 * 1024 ? "met" : "MISSED")
    printf "%-44s %11s %11s %7s %8s %8.1f MB %11s  %s\n", "latcheck peak RSS, " size " log",
           "", "", "", "< 8 MB", r / 1024, "", verdict
}'
codec_rss=0
for text in $texts; do
    for command in seal show; do
        value=${rss["$command $text"]}
        [ "$value" -gt "$codec_rss" ] && codec_rss=$value
    done
done
awk -v r="$codec_rss" -v smoke="$smoke" 'BEGIN {
    verdict = smoke ? "-" : (r < 8 * 1024 ? "met" : "MISSED")
    printf "%-44s %11s %11s %7s %8s %8.1f MB %11s  %s\n", "latseal peak RSS, seal and show",
           "", "", "", "< 8 MB", r / 1024, "", verdict
}'
