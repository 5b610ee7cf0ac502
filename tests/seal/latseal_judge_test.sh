#!/usr/bin/env bash
# latseal judge and latseal check, run as their users do: judge gives the
# checker's dry run on a console (the same output and exit statuses as
# latcheck --dry-run on POSIX) and changes no file but its -j report; check
# decodes the whole code stream and tells a cut or damaged one; the codec's
# messages carry latseal's prefix.
#
#   LATSEAL        command that runs latseal (may carry an emulator prefix)
#   LATCHECK       command that runs latcheck, the same way
#   LATSEAL_EOL    line end the build's text mode writes: lf or crlf
#   LATCHECK_PLATFORM  posix or windows: where latcheck --dry-run has a
#                  console to compare judge with
set -u

: "${LATSEAL:?set LATSEAL to the command that runs latseal}"
: "${LATCHECK:?set LATCHECK to the command that runs latcheck}"
EOL_NAME=${LATSEAL_EOL:-lf}
if [ "$EOL_NAME" = crlf ]; then NL=$'\r\n'; else NL=$'\n'; fi
PLATFORM=${LATCHECK_PLATFORM:-posix}

# shellcheck source=../lib/test_lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test_lib.sh"
# shellcheck source=../../scripts/lib/packages.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/packages.sh"
need_packages latseal_judge_test.sh "xmllint libxml2-utils" "python3 python3"
schema=$(cd "$(dirname "${BASH_SOURCE[0]}")/../e2e/data" && pwd)/junit.xsd
junit_check=$(cd "$(dirname "${BASH_SOURCE[0]}")/../e2e" && pwd)/junit_check.py
make_scratch latseal-judge-test
mkdir -p "$scratch/kit/work"
cd "$scratch/kit/work" || exit 1

# run ARGS...: runs latseal, keeping stdout and stderr without CR and the
# exit status.
run() {
    $LATSEAL "$@" >"$scratch/out.raw" 2>"$scratch/err.raw" </dev/null
    status=$?
    tr -d "\r" < "$scratch/out.raw" > "$scratch/out.txt"
    tr -d "\r" < "$scratch/err.raw" > "$scratch/err.txt"
    rm -f "$scratch/out.raw" "$scratch/err.raw"
}

# Every entry of the kit with its kind, size, modification time and bytes.
snapshot() {
    (cd "$scratch/kit" && find . -printf '%p %y %s %T@ %m\n' | sort &&
        find . -type f -print0 | sort -z | xargs -0 md5sum)
}
untouched() { [ "$(snapshot)" = "$(cat "$scratch/snapshot")" ]; }
has() { grep -qF -- "$2" "$1"; }
same() { cmp -s "$1" "$2"; }
says() { [ "$(cat "$scratch/out.txt")" = "$1" ]; }
lines_start_with() { [ -s "$1" ] && ! grep -qvF -- "$2" "$1"; }

line() { printf "%s${NL}" "$@"; }
block() { line "[PCI Latency Begin]" "$1 PCI Latency log:" "${@:2}" "[PCI Latency End]"; }

printf 'Return#= 1\nTestName= A, NumDevices= 2\nTestName= B, NumDevices= 1\n' > ../req.txt
run seal -o ../pcilatreq.ini ../req.txt
expect "the kit is sealed" [ "$status" -eq 0 ]
printf 'Return#= 1\nTestName= A, NumDevices= 2\n' > ../plain.ini
printf 'an older result\n' > latcheck.log

# judge: each outcome with its exit status, nothing changed, the report
# written and valid where -j asks for one; on POSIX the very output of
# latcheck --dry-run.
while IFS='|' read -r want what args; do
    case $what in
        pass) { block A ok; block A ok; block B ok; } > alpcilat.log ;;
        fail) { block A ok; block A ERROR; block B ok; } > alpcilat.log ;;
        short) block A ok > alpcilat.log ;;
        no-name) { line "[PCI Latency Begin]"; block A ok; } > alpcilat.log ;;
    esac
    snapshot > "$scratch/snapshot"
    # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
    run judge $args
    expect "judge $args ($what) exits $want" [ "$status" -eq "$want" ]
    expect "judge $args changes no file" untouched
    expect "judge $args says it changed nothing" has "$scratch/out.txt" "dry run: no file was changed"
    if [ "$PLATFORM" = posix ]; then
        cp "$scratch/out.txt" "$scratch/judge.out"
        cp "$scratch/err.txt" "$scratch/judge.err"
        # shellcheck disable=SC2086 # LATCHECK and the arguments are command lines: split into their words
        $LATCHECK --dry-run $args >"$scratch/dry.out" 2>"$scratch/dry.err" </dev/null
        expect "judge $args exits as latcheck --dry-run" [ "$?" -eq "$status" ]
        expect "judge $args prints what latcheck --dry-run prints" same "$scratch/judge.out" "$scratch/dry.out"
        expect "judge $args says on stderr what latcheck --dry-run says" same "$scratch/judge.err" "$scratch/dry.err"
    fi
    # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
    run judge -j ../report.xml $args
    expect "judge -j $args exits $want" [ "$status" -eq "$want" ]
    expect "judge -j $args writes a report that validates" \
        xmllint --noout --schema "$schema" ../report.xml
    expect "judge -j $args writes a report that agrees with itself" \
        python3 "$junit_check" ../report.xml
    rm -f ../report.xml
done <<'LIST'
0|pass|-r 1
0|pass|-r 1 --verbose -l other.log
1|fail|-r 1
2|short|-r 1
3|pass|-r 7
3|pass|-i ../plain.ini -r 1
3|pass|-i ../missing.ini -r 1
3|no-name|-r 1
LIST

snapshot > "$scratch/snapshot"
run judge -r 1 -x
expect "judge refuses an unknown option with exit 2" [ "$status" -eq 2 ]
expect "judge names the unknown option" has "$scratch/err.txt" "latseal: unknown option '-x'"
expect "judge shows its usage" has "$scratch/err.txt" "Usage: latseal judge"
run judge -r abc
expect "judge refuses a return number that is no number with exit 2" [ "$status" -eq 2 ]
run judge --help
expect "judge --help exits 0" [ "$status" -eq 0 ]
expect "judge --help shows the usage" has "$scratch/out.txt" "Usage: latseal judge"
expect "no judge command line changed a file" untouched

# check: the whole code stream and the 10-byte trailer after it. A file cut
# anywhere after its signature is damaged, with its own message, and no file
# is written, but for the cut that takes the whole trailer off: that is a
# file of the format before the trailer, which is read as it always was.
run check ../pcilatreq.ini
expect "check of a whole file exits 0" [ "$status" -eq 0 ]
expect "check of a whole file says sealed" says sealed
size=$(wc -c < ../pcilatreq.ini)
codes_end=$((size - 10))
expect "the sealed file ends with the trailer's marker and checksum" \
    [ "$(tail -c 10 ../pcilatreq.ini | head -c 6)" = CRC32C ]
for ((cut = 12; cut < size; cut++)); do
    head -c "$cut" ../pcilatreq.ini > ../cut.ini
    snapshot > "$scratch/snapshot"
    run check ../cut.ini
    if [ "$cut" -eq "$codes_end" ]; then
        expect "the file without its trailer exits 0" [ "$status" -eq 0 ]
        expect "the file without its trailer is sealed" says sealed
        continue
    fi
    if [ "$cut" -lt "$codes_end" ]; then
        why="the code stream is cut short or broken"
    else
        why="the bytes after the code stream are not its checksum trailer"
    fi
    expect "a file cut to $cut of $size bytes exits 1" [ "$status" -eq 1 ]
    expect "a file cut to $cut of $size bytes is damaged" says damaged
    expect "check of the file cut to $cut bytes says why" \
        has "$scratch/err.txt" "latseal: ../cut.ini: damaged sealed file: $why"
    expect "every message of check on the file cut to $cut bytes names the file" \
        lines_start_with "$scratch/err.txt" "latseal: ../cut.ini: "
    expect "check of the file cut to $cut bytes writes nothing" untouched
done
# Bytes after the code stream are a trailer or damage, with or without a
# trailer before them; a trailer that does not match the text is damage.
head -c "$codes_end" ../pcilatreq.ini > ../old.ini
for kit in pcilatreq old; do
    { cat "../$kit.ini"; printf 'trailing bytes'; } > ../trailing.ini
    run check ../trailing.ini
    expect "bytes after the $kit kit's codes exit 1" [ "$status" -eq 1 ]
    expect "bytes after the $kit kit's codes are damage" says damaged
    expect "check says what the bytes after the $kit kit's codes are not" \
        has "$scratch/err.txt" "damaged sealed file: the bytes after the code stream are not its checksum trailer"
done
last=$(tail -c 1 ../pcilatreq.ini | od -An -tu1 | tr -d ' ')
{ head -c $((size - 1)) ../pcilatreq.ini; printf '%b' "\\0$(printf '%03o' $(((last + 1) % 256)))"; } > ../sum.ini
run check ../sum.ini
expect "a changed checksum exits 1" [ "$status" -eq 1 ]
expect "a changed checksum is damage" says damaged
expect "check says the text does not match the checksum" \
    has "$scratch/err.txt" "latseal: ../sum.ini: damaged sealed file: the text does not match its checksum"
run show ../sum.ini
expect "show of a kit whose checksum does not match exits 1" [ "$status" -eq 1 ]
expect "show says the text shown is not the one sealed" \
    has "$scratch/err.txt" "latseal: ../sum.ini: damaged sealed file: the text does not match its checksum; the text shown is not the text sealed"
run judge -i ../sum.ini -r 1
expect "judge of a kit whose checksum does not match could not judge" [ "$status" -eq 3 ]
expect "judge names the damage" has "$scratch/err.txt" "is damaged"
# A code above the next free one, right after the first code.
{ head -c 12 ../pcilatreq.ini; printf '\x20\xff\xff\xff\xff'; } > ../broken.ini
run check ../broken.ini
expect "a broken code stream exits 1" [ "$status" -eq 1 ]
expect "a broken code stream is damaged" says damaged
run check ../plain.ini
expect "a plain file exits 1" [ "$status" -eq 1 ]
expect "a plain file is still not sealed" says "not sealed"

# The codec's own messages carry latseal's prefix on every command.
head -c 20 ../pcilatreq.ini > ../cut.ini
for command in show lint "unseal -o ../out.plain"; do
    run $command ../cut.ini
    # lint's 1 is its findings alone: a file it cannot read through is 2.
    want=1
    [ "$command" = lint ] && want=2
    expect "$command of a cut file fails with $want" [ "$status" -eq "$want" ]
    expect "$command of a cut file says the codec's message with the prefix" \
        has "$scratch/err.txt" "latseal: ../cut.ini: Input file is damaged and cannot be decrypted."
    expect "$command of a cut file says the bit reader's message once, with the prefix" \
        [ "$(grep -c 'latseal: ../cut.ini: Fatal error in InputBit!' "$scratch/err.txt")" -eq 1 ]
done
run judge -i ../cut.ini -r 1
expect "judge of a cut kit could not judge" [ "$status" -eq 3 ]
expect "judge says the codec's message with the kit's name" \
    has "$scratch/err.txt" "latseal: ../cut.ini: Input file is damaged and cannot be decrypted."

finish "latseal judge and check"
