#!/usr/bin/env bash
# Checks the resources built into the Windows programs, as the platform reads
# them: both programs carry icon 128 with a 32x32 and a 16x16 image of 16
# colours, the application manifest (run as the invoker, four supported
# Windows versions) and the product's version record with its maker and
# copyright.
#
#   WINE                the Wine loader (wine64)
#   WINEPREFIX          the Wine prefix to run in
#   LATCHECK_EXE        latcheck.exe
#   LATSEAL_EXE         latseal.exe
#   RESOURCE_PROBE_EXE  resource_probe.exe
#   LATCHECK_VERSION    the project version, as A.B.C
#   LATCHECK_VENDOR     the maker, as the version record's CompanyName gives it
#   LATCHECK_COPYRIGHT  the version record's LegalCopyright
set -u

: "${WINE:?}" "${WINEPREFIX:?}" "${LATCHECK_EXE:?}" "${LATSEAL_EXE:?}" "${RESOURCE_PROBE_EXE:?}"
: "${LATCHECK_VERSION:?}" "${LATCHECK_VENDOR:?}" "${LATCHECK_COPYRIGHT:?}"
# shellcheck source=../lib/test_lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test_lib.sh"
wine_environment "$WINEPREFIX"
make_scratch latcheck-resources

# probe PROGRAM: what resource_probe reads from PROGRAM, one item a line.
probe() { "$WINE" "$RESOURCE_PROBE_EXE" "$1" 2>/dev/null | tr -d '\r'; }

# expect_lines WHAT FILE EXPECTED: FILE holds exactly the lines EXPECTED.
expect_lines() {
    if [ "$(cat "$2")" = "$3" ]; then
        record_pass "$1"
    else
        record_failure "$1; got:"
        sed 's/^/  /' "$2" >&2
    fi
}

probe "$LATCHECK_EXE" > "$scratch/latcheck.txt"
expect_lines "latcheck.exe carries icon 128 with a 32x32 and a 16x16 image of 16 colours, its manifest and its version" \
    "$scratch/latcheck.txt" "icon 128: 32x32, 16 colours, 4 bits
icon 128: 16x16, 16 colours, 4 bits
manifest: asInvoker, 4 supported OS
ProductName: PCI Latency Check
ProductVersion: $LATCHECK_VERSION
FileVersion: $LATCHECK_VERSION
FileDescription: PCI latency result checker
OriginalFilename: latcheck.exe
CompanyName: $LATCHECK_VENDOR
LegalCopyright: $LATCHECK_COPYRIGHT
fixed version: $LATCHECK_VERSION.0"

probe "$LATSEAL_EXE" > "$scratch/latseal.txt"
expect_lines "latseal.exe carries the same icon, its manifest and its version" \
    "$scratch/latseal.txt" "icon 128: 32x32, 16 colours, 4 bits
icon 128: 16x16, 16 colours, 4 bits
manifest: asInvoker, 4 supported OS
ProductName: PCI Latency Check
ProductVersion: $LATCHECK_VERSION
FileVersion: $LATCHECK_VERSION
FileDescription: Seals and unseals PCI latency requirements files
OriginalFilename: latseal.exe
CompanyName: $LATCHECK_VENDOR
LegalCopyright: $LATCHECK_COPYRIGHT
fixed version: $LATCHECK_VERSION.0"

finish resources
