#!/usr/bin/env bash
# Checks that the sealed-file code's diagnostics reach the debugger channel of
# the Windows build: Wine prints what a program sends there when its
# "debugstr" channel is on.
#
#   WINE          the Wine loader (wine64)
#   WINEPREFIX    the Wine prefix to run in
#   LATSEAL_EXE   latseal.exe
#   LATCHECK_EXE  latcheck.exe
set -u

: "${WINE:?}" "${WINEPREFIX:?}" "${LATSEAL_EXE:?}" "${LATCHECK_EXE:?}"
# shellcheck source=../lib/test_lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test_lib.sh"
# Each run below turns on the channels it reads.
wine_environment "$WINEPREFIX"
make_scratch latcheck-debugstr

# on_channel FILE MESSAGE: MESSAGE went to the debugger channel exactly as
# written, as Wine reports it: the quoted text, a line end spelled "\n". A
# message goes there as its sender wrote it, with no line end added, so the
# closing quote must follow the text at once.
on_channel() {
    grep -F "debugstr:OutputDebugStringA \"$2\"" "$1" >/dev/null
}

latseal() { WINEDEBUG=-all "$WINE" "$LATSEAL_EXE" "$@" >/dev/null 2>&1; }
channel_of() {
    local out=$1
    shift
    (cd "$scratch/kit/tests" && WINEDEBUG=-all,+debugstr "$WINE" "$@" >"$out" 2>&1 </dev/null)
}

mkdir -p "$scratch/kit/tests"
cd "$scratch/kit" || exit 1
printf 'Return#= 1\r\nTestName= Bus master idle, NumDevices= 1\r\nTestName= Burst write, NumDevices= 3\r\n' > pcilatreq.ini
latseal seal pcilatreq.ini
expect "the requirements file was sealed" [ "$(head -c 12 pcilatreq.ini)" = "Crypt-951116" ]
cp pcilatreq.ini whole.ini

# A sealed file cut short: the bit reader runs into the end of the file and the
# expander finds no end code.
head -c 20 whole.ini > tests/cut.ini
# latseal says the sealed-file code's messages on standard error, behind its
# own prefix, and sends nothing to the channel.
channel_of "$scratch/cut.out" "$LATSEAL_EXE" unseal cut.ini
expect "latseal says the failed bit read with its prefix" \
    grep -qF "latseal: cut.ini: Fatal error in InputBit!" "$scratch/cut.out"
expect "latseal says the damage with its prefix" \
    grep -qF "latseal: cut.ini: Input file is damaged and cannot be decrypted." "$scratch/cut.out"
expect "latseal sends nothing to the channel" \
    [ -z "$(grep -F 'debugstr:OutputDebugStringA' "$scratch/cut.out")" ]

# The checker meets a damaged requirements file: the message goes to the
# channel and the check fails.
head -c 20 whole.ini > pcilatreq.ini
printf '[PCI Latency Begin]\r\nBus master idle PCI Latency log:\r\n[PCI Latency End]\r\n' > tests/alpcilat.log
channel_of "$scratch/check.out" "$LATCHECK_EXE" /r 1
expect "the checker exits 0" [ "$?" -eq 0 ]
expect "the checker reports the damage on the channel" \
    on_channel "$scratch/check.out" "Input file is damaged and cannot be decrypted."
expect "the checker fails the check" \
    grep -qF "The PCI Latency testing has resulted in a FAIL for this system/device" tests/alpcilat.log

# A plain file whose name ends in neither ".ini" nor ".log": the seal probe
# looks at the name with ".log" appended, finds nothing, and probes the file
# itself; the plain file is refused and left as it was.
printf 'Return#= 1\r\nTestName= Bus master idle, NumDevices= 1\r\n' > req.txt
cp req.txt req.before
printf '[PCI Latency Begin]\r\nBus master idle PCI Latency log:\r\n[PCI Latency End]\r\n' > tests/alpcilat.log
channel_of "$scratch/plain.out" "$LATCHECK_EXE" /i ..\\req.txt /r 1
expect "a plain file under any name fails the check" \
    grep -qF "The PCI Latency testing has resulted in a FAIL for this system/device" tests/alpcilat.log
expect "the plain file is left as it was" cmp -s req.txt req.before
expect "the checker says why on the channel, one line per message" \
    on_channel "$scratch/plain.out" \
    "latcheck: FAIL: the requirements file ..\\\\req.txt is not sealed (seal it with: latseal seal ..\\\\req.txt)\\n"
expect "the checker names the verdict on the channel" \
    on_channel "$scratch/plain.out" "latcheck: verdict: FAIL\\n"

# Every outcome explains itself on the channel, a PASS too; a quoted path
# with spaces reads as one path.
mkdir -p "dir with space"
cp whole.ini "dir with space/req.ini"
block() { printf '[PCI Latency Begin]\r\n%s PCI Latency log:\r\nok\r\n[PCI Latency End]\r\n' "$1"; }
{ block "Bus master idle"; block "Burst write"; block "Burst write"; block "Burst write"; } \
    > tests/alpcilat.log
channel_of "$scratch/pass.out" "$LATCHECK_EXE" /i "../dir with space/req.ini" /r 1
expect "a PASS names the requirements file and return number" \
    on_channel "$scratch/pass.out" \
    "latcheck: requirements file: ../dir with space/req.ini, return number 1\\n"
expect "a PASS names its verdict" on_channel "$scratch/pass.out" "latcheck: verdict: PASS\\n"
expect "a PASS names the result log it wrote" \
    on_channel "$scratch/pass.out" "latcheck: result log: latcheck.log written\\n"
expect "the quoted path was judged and left as it was" cmp -s "dir with space/req.ini" whole.ini

cp whole.ini pcilatreq.ini
block "Bus master idle" > tests/alpcilat.log
channel_of "$scratch/notrun.out" "$LATCHECK_EXE" /i ../pcilatreq.ini /r 1
expect "tests not run names the test short of runs" \
    on_channel "$scratch/notrun.out" "latcheck: tests not run: Burst write: 0 runs found, 3 required\\n"
expect "tests not run names its outcome" \
    on_channel "$scratch/notrun.out" "latcheck: verdict: tests not run\\n"
expect "tests not run leaves the result log alone" \
    on_channel "$scratch/notrun.out" "latcheck: result log: latcheck.log left alone (tests not run)\\n"

{ block "Bus master idle"; printf '[PCI Latency Begin]\r\nBurst write PCI Latency log:\r\nERROR\r\n[PCI Latency End]\r\n'; block "Burst write"; block "Burst write"; } \
    > tests/alpcilat.log
channel_of "$scratch/fail.out" "$LATCHECK_EXE" /i ../pcilatreq.ini /r 1
expect "a FAIL names the test that fell short" \
    on_channel "$scratch/fail.out" "latcheck: FAIL: Burst write: 3 passing runs required, 3 found, 1 failed\\n"

channel_of "$scratch/nosection.out" "$LATCHECK_EXE" /i ../pcilatreq.ini /r 7
expect "a missing section is named" \
    on_channel "$scratch/nosection.out" "latcheck: FAIL: no section for return number 7 in ../pcilatreq.ini\\n"

# A return number that is not a whole number fails the check, named on the
# channel, instead of judging section 0.
printf 'Return#= 0\r\nTestName= Bus master idle, NumDevices= 1\r\n' > zero.txt
latseal seal -o pcilatreq.ini zero.txt
block "Bus master idle" > tests/alpcilat.log
channel_of "$scratch/badnumber.out" "$LATCHECK_EXE" /r abc
expect "a return number that is not a number fails the check" \
    grep -qF "The PCI Latency testing has resulted in a FAIL for this system/device" tests/alpcilat.log
expect "the refused return number is named on the channel" \
    on_channel "$scratch/badnumber.out" "latcheck: FAIL: the return number 'abc' is not a whole number\\n"
# The diagnostics open with the requirements file on every path, this one
# too, with the number as it was written.
first=$(grep -o 'debugstr:OutputDebugStringA "latcheck: [^"]*' "$scratch/badnumber.out" | head -n 1)
expect "the refused return number's diagnostics open with the requirements file" \
    grep -q "\"latcheck: requirements file: .*pcilatreq.ini, return number 'abc'\\\\n$" <<< "$first"

# Nothing goes to the channel on a clean run.
cp whole.ini pcilatreq.ini
channel_of "$scratch/clean.out" "$LATSEAL_EXE" show ../pcilatreq.ini
expect "a sound file sends nothing to the channel" \
    [ -z "$(grep -F 'debugstr:OutputDebugStringA' "$scratch/clean.out")" ]

finish "debug channel"
