#!/usr/bin/env bash
# The Windows check's trust store, under Wine: the folder "trusted" beside
# latcheck.exe. Copies of the programs go to a folder of their own with a
# store beside them; the key and the signatures are made by openssl, as on
# an author's POSIX machine, or by latseal.exe itself. A kit signed by a
# trusted key is judged, one
# changed in a byte, with a changed, missing, untrusted or misplaced
# signature is refused; an empty store changes nothing; latseal verify and
# check -p agree.
#
#   LAUNCHER      command that runs a Windows program (Wine, in its prefix)
#   LATCHECK_EXE  latcheck.exe
#   LATSEAL_EXE   latseal.exe
set -u

: "${LAUNCHER:?set LAUNCHER to the command that runs a Windows program}"
: "${LATCHECK_EXE:?set LATCHECK_EXE to latcheck.exe}"
: "${LATSEAL_EXE:?set LATSEAL_EXE to latseal.exe}"

# shellcheck source=../lib/test_lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test_lib.sh"
# shellcheck source=../../scripts/lib/packages.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/packages.sh"
need_packages windows_trust_test.sh "openssl openssl"
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
make_scratch windows-trust-test
cd "$scratch" || exit 1

mkdir -p prog/trusted
cp "$LATCHECK_EXE" prog/latcheck.exe
cp "$LATSEAL_EXE" prog/latseal.exe
# win DIR PROGRAM ARGS...: runs prog/PROGRAM under the launcher in the
# folder DIR, keeping stdout and stderr without CR and the exit status.
win() {
    local dir=$1 program=$2
    shift 2
    # shellcheck disable=SC2086 # the launcher's words are meant to be split
    (cd "$dir" && $LAUNCHER "$scratch/prog/$program" "$@") >"$scratch/out.raw" \
        2>"$scratch/err.raw" </dev/null
    status=$?
    tr -d '\r' <"$scratch/out.raw" >"$scratch/out.txt"
    tr -d '\r' <"$scratch/err.raw" >"$scratch/err.txt"
}
has() { grep -qF -- "$2" "$1"; }
# flip_last FILE: the last byte of FILE changed.
flip_last() {
    local size last
    size=$(wc -c <"$1")
    last=$(tail -c 1 "$1" | od -An -tu1 | tr -d ' ')
    { head -c $((size - 1)) "$1"; printf '%b' "\\0$(printf '%03o' $(((last + 1) % 256)))"; } >"$1.new"
    mv "$1.new" "$1"
}

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out author.key 2>/dev/null
openssl pkey -in author.key -pubout -out author.pub 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other.key 2>/dev/null
id=$(openssl pkey -pubin -in author.pub -outform DER 2>/dev/null | sha256sum | cut -c1-16)
win . latseal.exe seal -o "$scratch/kit.ini" "$examples/pcilatreq.txt"
expect "latseal.exe seals the example kit" [ "$status" -eq 0 ]

# station NAME SETUP...: a station of its own with the signed kit in the
# parent of its working folder and the example log, then SETUP run there.
station() {
    local name=$1
    shift
    mkdir -p "station/$name/work"
    cp kit.ini "station/$name/pcilatreq.ini"
    openssl dgst -sha256 -sign author.key -out "station/$name/pcilatreq.ini.sig" kit.ini
    cp "$examples/alpcilat.log" "station/$name/work/"
    (cd "station/$name" && "$@")
}
no_change() { :; }
changed_kit() { flip_last pcilatreq.ini; }
changed_sig() { flip_last pcilatreq.ini.sig; }
untrusted() { openssl dgst -sha256 -sign ../../other.key -out pcilatreq.ini.sig pcilatreq.ini; }
missing_sig() { rm pcilatreq.ini.sig; }
sig_dir() { rm pcilatreq.ini.sig && mkdir pcilatreq.ini.sig; }
# The signature made again by latseal.exe with the author's openssl key.
latseal_signed() {
    rm pcilatreq.ini.sig
    win . latseal.exe sign -k "$scratch/author.key" pcilatreq.ini
}

# With the key in the store: the check's status (--exit-status: 0 PASS, 3
# refused) and the judge's reason.
cp author.pub prog/trusted/lab.pub
while read -r name setup expected reason; do
    station "$name" "$setup"
    win "station/$name/work" latcheck.exe --exit-status /r 1
    expect "latcheck.exe: $name exits $expected" [ "$status" -eq "$expected" ]
    win "station/$name/work" latseal.exe judge /r 1
    expect "judge: $name exits $expected" [ "$status" -eq "$expected" ]
    if [ "$expected" -eq 0 ]; then
        expect "judge: $name passes" has out.txt "verdict: PASS"
        expect "judge: $name names the key" has err.txt "signature: good (key $id)"
    else
        expect "judge: $name says why" has err.txt "$reason"
    fi
done <<'EOF_CASES'
signed no_change 0 -
signed-by-latseal latseal_signed 0 -
changed-kit changed_kit 3 is not signed by a trusted key
changed-signature changed_sig 3 is no signature of it by any of the keys tried
untrusted-key untrusted 3 is no signature of it by any of the keys tried
missing-signature missing_sig 3 pcilatreq.ini.sig is missing
signature-a-folder sig_dir 3 pcilatreq.ini.sig is not a regular file
EOF_CASES

# latseal.exe verify and check -p agree with openssl.
win . latseal.exe verify -p "$scratch/author.pub" "$scratch/station/signed/pcilatreq.ini"
expect "verify -p of the signed kit: good" [ "$status" -eq 0 ]
win . latseal.exe verify -p "$scratch/author.pub" "$scratch/station/changed-kit/pcilatreq.ini"
expect "verify -p of the changed kit: bad (1)" [ "$status" -eq 1 ]
win . latseal.exe check -p "$scratch/author.pub" "$scratch/station/signed/pcilatreq.ini"
expect "check -p names openssl's id" [ "$(tail -n 1 out.txt)" = "signature: good (key $id)" ]
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.key 2>/dev/null
openssl pkey -in p384.key -pubout -out p384.pub 2>/dev/null
win . latseal.exe verify -p "$scratch/p384.pub" "$scratch/station/signed/pcilatreq.ini"
expect "verify -p of a P-384 key: no key to check with (2)" [ "$status" -eq 2 ]

# An empty store: nothing changes, an unsigned kit is judged.
rm prog/trusted/lab.pub
station unsigned missing_sig
win station/unsigned/work latcheck.exe --exit-status /r 1
expect "without keys in the store an unsigned kit passes" [ "$status" -eq 0 ]

finish "the Windows check's trust store"
