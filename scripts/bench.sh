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
big=0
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
                              a 200 MB latency log of 1 to 2 KB blocks and a
                              150 MB one of dense blocks (four short lines)
  scripts/bench.sh --big      the same, then checks of dense logs of 1 MB,
                              100 MB, 1 GB and 4 GB (is the time linear?) and
                              the peak memory of a check of a 10 GB one; needs
                              about 21 GB free in the work directory
  scripts/bench.sh --smoke    tiny sizes, for CI: the script runs in seconds
                              and cannot rot; the figures mean nothing

A check reads the log once, appends its verdict, and copies the log to the
result log, which it syncs before it calls it written; its peer is the
least a shell does for the same bytes: wc -l over the log (one pass over
every byte), then cp of the log and sync of the copy. Both are timed in a
harness's steady state: the result log, and the peer's copy, of the run
before are there, and each run replaces its own. The file system is the
one the work directory is on (named in the table): give --work-dir a
directory on tmpfs (say /dev/shm) and one on the disk to time both. The scan alone,
without the process around it, is timed by the scanner's microbenchmark
(scan_bench) on logs of the same sizes and bytes, against wc -l.

The codec is timed on two texts: generated prose, and real source code made
from the machine's C headers (/usr/include, in a fixed order, control bytes
other than TAB and LF removed, repeated to size).

Options: --runs N (timed runs of each command, at least 7; default 7),
--build-dir DIR (default build-bench in the source tree), --work-dir DIR
(the data goes to DIR/bench-work, by default in the build directory, and
is removed afterwards unless --keep; the file system it is on is named in
the table), --keep, and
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
        --big) big=1 ;;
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
    dense_size=2M dense_label="2 MB"
    big_sizes="256K 1M" big_base=256K
    huge_size=2M
else
    text_size=64M text_label="64 MB"
    log_size=200M log_label="200 MB"
    dense_size=150M dense_label="150 MB"
    big_sizes="1M 100M 1G 4G" big_base=100M
    huge_size=10G
fi
kit_tests=400

# shellcheck source=lib/packages.sh source-path=SCRIPTDIR
source scripts/lib/packages.sh
need_packages bench.sh "compress ncompress" "uncompress ncompress" "/usr/bin/time time" \
    "cmake cmake" "/usr/include/benchmark/benchmark.h libbenchmark-dev" \
    "/usr/include/openssl/evp.h libssl-dev"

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
# The logs, and a kit for each as a harness lays it out: the sealed
# requirements in the parent of the directory the checker runs in, which
# holds the latency log.
make_kit() {
    local kit=$1
    mkdir -p "$work/$kit-kit/run"
    "$gen_data" requirements --out "$work/$kit-kit/pcilatreq.ini" --tests "$kit_tests"
    "$latseal" seal "$work/$kit-kit/pcilatreq.ini"
}
"$gen_data" log --out "$work/blocks.log" --tests "$kit_tests" --bytes "$log_size"
"$gen_data" dense-log --out "$work/dense.log" --tests "$kit_tests" --bytes "$dense_size"
logs="blocks dense"
for log in $logs; do
    make_kit "$log"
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
    for input in prose.txt source.txt blocks.log dense.log; do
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
# before every run the kit gets its pristine log back. The result log of the
# run before stays, as a harness always has one there: replacing it, and
# freeing the old one's pages, is part of every check.
reset_kit() {
    local kit=$1
    cp "$work/$kit.log" "$work/$kit-kit/run/alpcilat.log"
}

# The commands compared. Each runs in the shell itself, so that a timing
# holds the command's own process and nothing else. The peers write to a
# file as ours do. Sealing reports what its check of the text finds on
# standard error; that goes to a file too. The codec's commands treat the
# text named by $text, the checks and their peers the log named by $log.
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
prepare_check() { reset_kit "$log"; }
run_check() { cd "$work/$log-kit/run"; "$latcheck" -r 1; cd "$source_dir"; }
# The copy of the run before stays too: cp replaces it, as the check does its
# result log.
prepare_peer() { :; }

# Peak resident memory in KB of the command line "$@" run in directory $1
# with standard output to $2, as GNU time reports it.
peak_rss() {
    local dir=$1 out=$2
    shift 2
    (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" "$@" > "$out")
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

# Seconds between two readings of $EPOCHREALTIME.
elapsed() {
    awk -v s="$1" -v e="$2" 'BEGIN { printf "%.6f", e - s }'
}

# Seconds that the shell function $2 takes, after the shell function $1
# has prepared for it untimed, kept under the name $3. The files written
# before are flushed to the disk first, so that no run pays for the writes
# of the one before.
declare -A samples
time_run() {
    local prepare=$1 run=$2 key=$3 start end
    "$prepare"
    sync
    start=$EPOCHREALTIME
    "$run"
    end=$EPOCHREALTIME
    samples[$key]+="$(elapsed "$start" "$end") "
}

# The check's peer over the log $log: wc -l, cp and sync of the copy, each
# timed on its own as well, so that the table can say what the sync costs.
time_peer() {
    local start counted copied synced
    prepare_peer
    sync
    start=$EPOCHREALTIME
    wc -l "$work/$log.log" > "$work/wc.out"
    counted=$EPOCHREALTIME
    cp "$work/$log.log" "$work/copied.log"
    copied=$EPOCHREALTIME
    sync "$work/copied.log"
    synced=$EPOCHREALTIME
    samples["peer $log"]+="$(elapsed "$start" "$synced") "
    samples["wc $log"]+="$(elapsed "$start" "$counted") "
    samples["cp $log"]+="$(elapsed "$counted" "$copied") "
    samples["sync $log"]+="$(elapsed "$copied" "$synced") "
}

median() {
    tr ' ' '\n' <<< "$1" | grep . | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The check of $log must have passed, with the result log the latency log
# as the check left it; stops otherwise.
check_passed() {
    local run=$work/$log-kit/run
    tail -n 1 "$run/alpcilat.log" |
        grep -q -x -F "This system/device has PASSED the PCI Latency testing" ||
        { echo "bench.sh: the check of the $log log did not pass" >&2; exit 1; }
    cmp -s "$run/alpcilat.log" "$run/latcheck.log" ||
        { echo "bench.sh: the result log of the $log log is not the latency log" >&2; exit 1; }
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
for log in $logs; do
    rss["check $log"]=$(prepare_check; peak_rss "$work/$log-kit/run" /dev/null "$latcheck" -r 1)
    check_passed
    rss["wc $log"]=$(peak_rss "$work" "$work/wc.out" wc -l "$work/$log.log")
    rss["cp $log"]=$(prepare_peer; peak_rss "$work" /dev/null cp "$work/$log.log" "$work/copied.log")
    rss["peer $log"]=$((rss["wc $log"] > rss["cp $log"] ? rss["wc $log"] : rss["cp $log"]))
done

echo "== $runs interleaved runs of each command"
for ((i = 1; i <= runs; i++)); do
    for text in $texts; do
        time_run prepare_seal run_seal "seal $text"
        time_run prepare_compress run_compress "compress $text"
        time_run prepare_shown run_show "show $text"
        time_run prepare_shown run_uncompress "uncompress $text"
    done
    for log in $logs; do
        time_run prepare_check run_check "check $log"
        time_peer
    done
done
for log in $logs; do
    check_passed
done

# The scan alone, without the process start, the requirements and the copy:
# the scanner's microbenchmark over logs of the same sizes from the same
# generator with the same settings, so the same bytes as wc -l reads. Its
# logs go where the data is. Prints the median seconds of benchmark $1 and
# its median user time a line in ns, which the process's user time over the
# runs gives (the kernel's reads left out).
scan_bench() {
    local name=$1
    TMPDIR=$work "$build_dir/scan_bench" --benchmark_filter="^$name\$" \
        --benchmark_repetitions="$runs" --benchmark_format=csv 2> /dev/null |
        awk -F, -v want="\"${name}_median\"" '
            NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"user_ns_per_line\"") user = i }
            $1 == want && user { printf "%.6f %.2f\n", $3 / 1000, $user }'
}
declare -A user_ns
for log in $logs; do
    dense=0 size=${log_size%M}
    [ "$log" = dense ] && dense=1 size=${dense_size%M}
    read -r seconds "user_ns[$log]" < <(scan_bench "BM_ScanLatencyLog/mb:$size/dense:$dense/paths:0")
    samples["scan $log"]=${seconds:-}
    [ -n "${samples["scan $log"]}" ] ||
        { echo "bench.sh: scan_bench gave no time for the $log log" >&2; exit 1; }
done
# The floor under the scan's user time: the dense log read in the same
# blocks and only its line ends marked and counted.
read -r _ floor_ns < <(scan_bench "BM_LineEndsAlone/mb:${dense_size%M}")

# One line of the table: what, our command, the peer, and the least ratio of
# the peer's time to ours that the targets ask for, as a number and as shown
# (0 and "-": no target, the figure is reported).
report() {
    local what=$1 ours=$2 peer=$3 target=$4 shown=$5
    local ours_s peer_s
    ours_s=$(median "${samples[$ours]}")
    peer_s=$(median "${samples[$peer]}")
    awk -v what="$what" -v o="$ours_s" -v p="$peer_s" -v t="$target" -v shown="$shown" \
        -v smoke="$smoke" -v ro="${rss[$ours]:-}" -v rp="${rss[$peer]:-}" 'BEGIN {
        ratio = (o > 0) ? p / o : 0
        verdict = (smoke || t == 0) ? "-" : (ratio >= t ? "met" : "MISSED")
        # A microbenchmark runs inside a process of its own: no RSS of its own.
        mo = ro == "" ? "-" : sprintf("%.1f MB", ro / 1024)
        mp = rp == "" ? "-" : sprintf("%.1f MB", rp / 1024)
        printf "%-50s %9.3f s %9.3f s %7.2f %8s %11s %11s  %s\n",
               what, o, p, ratio, shown, mo, mp, verdict
    }'
}

# One line of the table for a peak memory of $1 KB, which must stay below
# 8 MB.
report_rss() {
    awk -v what="$1" -v r="$2" -v smoke="$smoke" 'BEGIN {
        verdict = smoke ? "-" : (r < 8 * 1024 ? "met" : "MISSED")
        printf "%-50s %11s %11s %7s %8s %8.1f MB %11s  %s\n", what, "", "", "", "< 8 MB",
               r / 1024, "", verdict
    }'
}

filesystem=$(df --output=fstype "$work" | tail -n 1)
table_header() {
    printf "%-50s %11s %11s %7s %8s %11s %11s  %s\n" \
        "comparison (ours / peer)" "ours" "peer" "ratio" "target" "ours RSS" "peer RSS" ""
}
echo
echo "Whole processes, median of $runs interleaved runs; ratio = peer time / our time"
echo "($(date -u +%Y-%m-%d), $(nproc) CPUs, $(uname -sm), data on $filesystem)"
if [ "$smoke" = 1 ]; then
    echo "(smoke sizes: process start dominates, the targets are not judged)"
fi
table_header
report "check, $log_label log / wc -l + cp + sync" "check blocks" "peer blocks" 1.0 ">= 1.0"
report "check, $dense_label dense log / wc -l + cp + sync" "check dense" "peer dense" 1.0 ">= 1.0"
report "scan alone (scan_bench), $log_label log / wc -l" "scan blocks" "wc blocks" 0 "-"
report "scan alone (scan_bench), $dense_label dense / wc -l" "scan dense" "wc dense" 0 "-"
awk -v u="${user_ns[dense]}" -v f="${floor_ns:-0}" -v smoke="$smoke" \
    -v what="scan alone, user time a line, $dense_label dense" 'BEGIN {
    verdict = smoke ? "-" : (u <= 4 ? "met" : "MISSED")
    printf "%-50s %9.2f ns %9.2f ns %7s %8s %11s %11s  %s\n", what, u, f, "", "<= 4 ns", "", "",
           verdict
}'
echo "  (peer column of that row: the floor, the same reads with only the line ends marked)"
report "latseal seal, $text_label prose / compress -c" "seal prose" "compress prose" 2.0 ">= 2.0"
report "latseal show, prose / uncompress -c" "show prose" "uncompress prose" 3.0 ">= 3.0"
report "latseal seal, $text_label C source / compress -c" "seal source" "compress source" 2.0 \
    ">= 2.0"
report "latseal show, C source / uncompress -c" "show source" "uncompress source" 3.0 ">= 3.0"
check_rss=0
for log in $logs; do
    [ "${rss["check $log"]}" -gt "$check_rss" ] && check_rss=${rss["check $log"]}
done
report_rss "latcheck peak RSS, both logs" "$check_rss"
codec_rss=0
for text in $texts; do
    for command in seal show; do
        value=${rss["$command $text"]}
        [ "$value" -gt "$codec_rss" ] && codec_rss=$value
    done
done
report_rss "latseal peak RSS, seal and show" "$codec_rss"
for log in $logs; do
    printf 'peer parts, %s log: wc -l %.3f s, cp %.3f s, sync of the copy %.3f s\n' "$log" \
        "$(median "${samples["wc $log"]}")" "$(median "${samples["cp $log"]}")" \
        "$(median "${samples["sync $log"]}")"
done

[ "$big" = 1 ] || exit 0

# Checks of ever larger dense logs, each made, timed and removed in turn so
# that the work directory holds one at a time: the time per MB of the
# largest must stay within 1.2 of the 100 MB one's. The largest logs get
# fewer runs: each takes seconds, and their spread is small against that.
echo
echo "== checks of dense logs of $big_sizes, then the peak memory of one of $huge_size"
big_runs() {
    local bytes
    bytes=$(numfmt --from=iec "$1")
    if [ "$bytes" -ge $((1 << 30)) ]; then echo 3; else echo "$runs"; fi
}
log=big
make_kit big
declare -A per_mb
for size in $big_sizes; do
    "$gen_data" dense-log --out "$work/big.log" --tests "$kit_tests" --bytes "$size"
    megabytes=$(awk -v b="$(stat -c %s "$work/big.log")" 'BEGIN { print b / 1048576 }')
    samples[big]=
    # One check untimed first, so that the timed ones replace a result log
    # as every other check here does.
    prepare_check
    run_check
    for ((i = 1; i <= $(big_runs "$size"); i++)); do
        time_run prepare_check run_check big
    done
    check_passed
    seconds=$(median "${samples[big]}")
    per_mb[$size]=$(awk -v s="$seconds" -v m="$megabytes" 'BEGIN { printf "%.6f", s / m }')
    printf '%-50s %9.3f s %9.2f ms per MB\n' "check, $size dense log" "$seconds" \
        "$(awk -v p="${per_mb[$size]}" 'BEGIN { print p * 1000 }')"
    rm -f "$work/big.log" "$work/big-kit/run/alpcilat.log" "$work/big-kit/run/latcheck.log"
done
last=${big_sizes##* }
first=$big_base
awk -v a="${per_mb[$first]}" -v b="${per_mb[$last]}" -v first="$first" -v last="$last" \
    -v smoke="$smoke" 'BEGIN {
    ratio = b / a
    verdict = smoke ? "-" : (ratio <= 1.2 ? "met" : "MISSED")
    printf "%-50s %9.2f %8s  %s\n", "time per MB, " last " / " first " dense log", ratio,
           "<= 1.2", verdict
}'
# Made where the check reads it, which it is run on once: no pristine copy.
"$gen_data" dense-log --out "$work/big-kit/run/alpcilat.log" --tests "$kit_tests" \
    --bytes "$huge_size"
report_rss "latcheck peak RSS, $huge_size dense log" \
    "$(peak_rss "$work/big-kit/run" /dev/null "$latcheck" -r 1)"
check_passed
