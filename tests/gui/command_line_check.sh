#!/usr/bin/env bash
# Runs latcheck.exe with command lines given byte for byte, as a Windows
# harness may write them, and checks which result log each run wrote and
# with which verdict: the program path is skipped by the platform's rule
# (quoted: up to the closing quote; unquoted: up to the first white space)
# and only the rest is searched for options.
#
#   WINE          the Wine loader (wine64)
#   WINEPREFIX    the Wine prefix to run in
#   LATCHECK_EXE  latcheck.exe
#   LATSEAL_EXE   latseal.exe
#   SPAWN_EXE     spawn.exe, which starts a program with an exact command line
set -u

: "${WINE:?}" "${WINEPREFIX:?}" "${LATCHECK_EXE:?}" "${LATSEAL_EXE:?}" "${SPAWN_EXE:?}"
# shellcheck source=../lib/test_lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test_lib.sh"
wine_environment "$WINEPREFIX"

pass_text="This system/device has PASSED the PCI Latency testing"
fail_text="The PCI Latency testing has resulted in a FAIL for this system/device"

make_scratch latcheck-cmdline

# The Windows path of a file, through the drive Wine maps to the root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
latcheck=$(windows_path "$LATCHECK_EXE")

# A sealed requirements file with one section, for return number 1.
printf 'Return#= 1\r\nTestName= Bus master idle, NumDevices= 1\r\n' > "$scratch/pcilatreq.ini"
(cd "$scratch" && "$WINE" "$LATSEAL_EXE" seal pcilatreq.ini) || { echo "sealing failed" >&2; exit 1; }

# check WHAT COMMAND_LINE RESULT_LOG VERDICT: a fresh kit, one run with
# COMMAND_LINE; RESULT_LOG (relative to the current directory of the run)
# must be the only result log and must end with the VERDICT line (pass or
# fail).
check() {
    local what=$1 line=$2 log=$3 verdict=$4
    local kit=$scratch/kit
    rm -rf "$kit"
    mkdir -p "$kit/tests/ab" "$kit/dir with space" "$kit/dir -lx"
    cp "$scratch/pcilatreq.ini" "$kit/"
    cp "$scratch/pcilatreq.ini" "$kit/dir with space/"
    cp "$scratch/pcilatreq.ini" "$kit/dir -lx/"
    printf '[PCI Latency Begin]\r\nBus master idle PCI Latency log:\r\nAll checks passed\r\n[PCI Latency End]\r\n' \
        > "$kit/tests/alpcilat.log"
    (cd "$kit/tests" && SPAWN_COMMAND_LINE=$line "$WINE" "$SPAWN_EXE" "$latcheck" </dev/null >/dev/null 2>&1)
    local status=$? text
    [ "$verdict" = pass ] && text=$pass_text || text=$fail_text
    local logs
    logs=$(cd "$kit/tests" && find . -type f ! -name alpcilat.log | sed 's|^\./||' | sort | tr '\n' ' ')
    if [ "$status" -eq 0 ] && [ "$logs" = "$log " ] &&
        [ "$(tail -n 1 "$kit/tests/$log" | tr -d '\r')" = "$text" ]; then
        record_pass "$what"
    else
        record_failure "$what: command line [$line]: exit $status, result logs [$logs],\
 last line [$(tail -n 1 "$kit/tests/$log" 2>/dev/null | tr -d '\r')],\
 expected $log with the $verdict verdict"
    fi
}

tab=$'\t'
check "a quoted program path is skipped up to its closing quote" \
    "\"C:\\pci -lab\\latcheck.exe\" /r 1" latcheck.log pass
check "an unquoted program path is skipped up to the first space" \
    "C:\\pci-lab\\latcheck.exe /l out.log /r 1" out.log pass
check "a tab ends the program path too" \
    "C:\\kit\\latcheck.exe${tab}/r 1" latcheck.log pass
check "an unquoted path with a space ends at it, so the rest is read for options" \
    "C:\\pci -lab\\latcheck.exe /r 1" "ab/latcheck.exe" pass
check "without its closing quote the whole line is the program path" \
    "\"C:\\pci -lab\\latcheck.exe /l out.log /r 1" latcheck.log fail
check "the path alone gives the defaults: return number 0 has no section" \
    "\"$latcheck\"" latcheck.log fail
check "the slash form is looked for before the hyphen form" \
    "C:\\kit\\latcheck.exe -r 2 /r 1" latcheck.log pass
check "the hyphen forms count as well" \
    "C:\\kit\\latcheck.exe -r 1 -l out.log" out.log pass
check "a requirements path with backslashes" \
    "C:\\kit\\latcheck.exe /i ..\\pcilatreq.ini /r 1" latcheck.log pass
check "a requirements path that names no file fails the check" \
    "C:\\kit\\latcheck.exe /i ..\\missing.ini /r 1" latcheck.log fail

check "a quoted requirements path runs to its closing quote, without the quotes" \
    "C:\\kit\\latcheck.exe /i \"..\\dir with space\\pcilatreq.ini\" /r 1" latcheck.log pass
check "a quoted result log path, the quote right after the letter" \
    "C:\\kit\\latcheck.exe /l\"my result.log\" /r 1" "my result.log" pass
check "an option inside a quoted path is part of the path" \
    "C:\\kit\\latcheck.exe /i \"..\\dir -lx\\pcilatreq.ini\" /r 1" latcheck.log pass
check "an unquoted path still ends at the first space" \
    "C:\\kit\\latcheck.exe /i ..\\dir with space\\pcilatreq.ini /r 1" latcheck.log fail
check "a quoted return number is read without its quotes" \
    "C:\\kit\\latcheck.exe /r \"1\"" latcheck.log pass
check "a quoted return number right after the letter" \
    "C:\\kit\\latcheck.exe /r\"1\" /l out.log" out.log pass
check "a quoted return number that is no whole number fails the check" \
    "C:\\kit\\latcheck.exe /r \"1 2\"" latcheck.log fail

finish "command line"
