#!/usr/bin/env bash
# Runs latseal as its users do and checks what it prints, what it exits with
# and what it leaves on disk.
#
#   LATSEAL       command that runs latseal (may carry an emulator prefix)
#   LATSEAL_EOL   line end the build's text mode writes: lf or crlf
set -u

: "${LATSEAL:?set LATSEAL to the command that runs latseal}"
EOL_NAME=${LATSEAL_EOL:-lf}
if [ "$EOL_NAME" = crlf ]; then NL=$'\r\n'; else NL=$'\n'; fi

source "$(dirname "${BASH_SOURCE[0]}")/../lib/test_lib.sh"
make_scratch latseal-test
cd "$scratch" || exit 1

# run ARGS...: runs latseal, keeping stdout, stderr and the exit status.
run() {
    # shellcheck disable=SC2086
    $LATSEAL "$@" >out.txt 2>err.txt </dev/null
    status=$?
}

has() { grep -qF -- "$2" "$1"; }
no_work_files() { [ -z "$(ls -A | grep -E '\.(tmp|xxx)$')" ]; }
same() { cmp -s "$1" "$2"; }

text="Return#= 1${NL}TestName= Bus master idle, NumDevices= 2${NL}Return#= 2${NL}TestName= Burst write, NumDevices= 3${NL}"
printf '%s' "$text" > expected.txt

# Help and version.
run --help
expect "--help exits 0" [ "$status" -eq 0 ]
expect "--help shows usage" has out.txt "Usage: latseal COMMAND FILE..."
run --version
expect "--version exits 0" [ "$status" -eq 0 ]
expect "--version names the program" has out.txt "latseal "

# Usage errors.
for args in "" "frobnicate req.ini" "seal" "check a b" "--bogus seal req.ini"; do
    # shellcheck disable=SC2086
    run $args
    expect "usage error for '$args' exits 2" [ "$status" -eq 2 ]
    expect "usage error for '$args' says so" has err.txt "latseal:"
done

# Seal, check, show, refuse, unseal.
printf 'Return#= 1\nTestName= Bus master idle, NumDevices= 2\nReturn#= 2\nTestName= Burst write, NumDevices= 3\n' > req.ini
run check req.ini
expect "check on plain text exits 1" [ "$status" -eq 1 ]
expect "check on plain text says not sealed" [ "$(tr -d '\r' < out.txt)" = "not sealed" ]
run seal req.ini
expect "seal exits 0" [ "$status" -eq 0 ]
expect "sealed file starts with the signature" [ "$(head -c 12 req.ini)" = "Crypt-951116" ]
expect "seal leaves no work file" no_work_files
cp req.ini sealed.ini
run check req.ini
expect "check on sealed file exits 0" [ "$status" -eq 0 ]
expect "check on sealed file says sealed" [ "$(tr -d '\r' < out.txt)" = "sealed" ]
run show req.ini
expect "show exits 0" [ "$status" -eq 0 ]
expect "show writes the plain text" same out.txt expected.txt
expect "show leaves the file sealed" same req.ini sealed.ini
run seal req.ini
expect "sealing a sealed file is refused" [ "$status" -eq 1 ]
expect "refusal names file and reason" has err.txt "req.ini: already sealed"
expect "refused seal leaves the file" same req.ini sealed.ini
run unseal req.ini
expect "unseal exits 0" [ "$status" -eq 0 ]
expect "unseal gives the text back" same req.ini expected.txt
expect "unseal leaves no work file" no_work_files
run unseal req.ini
expect "unsealing a plain file is refused" [ "$status" -eq 1 ]
expect "refusal says not sealed" has err.txt "req.ini: not sealed"
expect "refused unseal leaves the file" same req.ini expected.txt
run show req.ini
expect "show of a plain file is refused" [ "$status" -eq 1 ]

# Sealing the same text again gives the same bytes.
run seal req.ini
expect "resealing the unsealed text gives the same bytes" same req.ini sealed.ini

# Missing files are reported and never created.
for command in seal unseal show check; do
    run "$command" missing.ini
    expect "$command of a missing file fails" [ "$status" -ne 0 ]
    expect "$command names the missing file" has err.txt "missing.ini: cannot open"
    expect "$command does not create the missing file" [ ! -e missing.ini ]
done
run check missing.ini
expect "check of a missing file exits 2" [ "$status" -eq 2 ]

# Bytes that would not come back are refused, naming line and byte.
printf 'Return#= 1\nTestName= Page\x0c break, NumDevices= 1\n' > formfeed.ini
cp formfeed.ini formfeed.orig
run seal formfeed.ini
expect "text with an unsealable byte is refused" [ "$status" -eq 1 ]
expect "refusal names line and byte" has err.txt "formfeed.ini: line 2: byte 0x0C"
expect "refused text is untouched" same formfeed.ini formfeed.orig

# A damaged sealed file is refused and left as it was.
head -c $(( $(wc -c < sealed.ini) - 2 )) sealed.ini > cut.ini
cp cut.ini cut.orig
run unseal cut.ini
expect "unsealing a cut-off file fails" [ "$status" -eq 1 ]
expect "failure says damaged" has err.txt "cut.ini: damaged"
expect "cut-off file is left as it was" same cut.ini cut.orig
expect "failed unseal leaves no work file" no_work_files
run show cut.ini
expect "show of a cut-off file fails" [ "$status" -eq 1 ]

# Several files: each is treated, a refusal does not stop the rest.
printf 'a\n' > a.ini
printf 'b\n' > b.ini
run seal a.ini b.ini
expect "sealing two files exits 0" [ "$status" -eq 0 ]
expect "first of two is sealed" [ "$(head -c 12 a.ini)" = "Crypt-951116" ]
expect "second of two is sealed" [ "$(head -c 12 b.ini)" = "Crypt-951116" ]
printf 'c\n' > c.ini
run seal a.ini c.ini
expect "one refusal among several exits 1" [ "$status" -eq 1 ]
expect "the other file is still sealed" [ "$(head -c 12 c.ini)" = "Crypt-951116" ]

# A file name that starts with a hyphen, after "--".
printf 'x\n' > ./-dash.ini
run seal -- -dash.ini
expect "'--' ends the options" [ "$status" -eq 0 ]

finish latseal
