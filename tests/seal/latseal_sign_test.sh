#!/usr/bin/env bash
# latseal keygen, sign, verify and seal --sign, against the openssl tool:
# keys of either serve the other, and latseal verify gives the answer of
# `openssl dgst -sha256 -verify` on a table of good and damaged cases.
#
#   LATSEAL        command that runs latseal (may carry Wine's launcher)
#
# Under Wine the same table runs against the Windows build's CNG. Permission
# bits, symlinks, other users and full file systems are POSIX matters there:
# Wine keeps no DACL apart from a file's Unix mode, and a link is a file.
set -u

: "${LATSEAL:?set LATSEAL to the command that runs latseal}"

# shellcheck source=../lib/test_lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test_lib.sh"
# shellcheck source=../../scripts/lib/packages.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/packages.sh"
need_packages latseal_sign_test.sh "openssl openssl"
make_scratch latseal-sign-test
cd "$scratch" || exit 1
# shellcheck disable=SC2086 # LATSEAL is a command line, a launcher may lead: split into its words
wine_prefix=$(printf '%s\n' $LATSEAL | sed -n '/^wine-run$/{n;p;q}')
posix=1
[ -n "$wine_prefix" ] && posix=0

# run ARGS...: runs latseal, keeping stdout, stderr (without the CR of a
# Windows line end) and the exit status.
run() {
    $LATSEAL "$@" >out.raw 2>err.raw </dev/null
    status=$?
    tr -d '\r' <out.raw >out.txt
    tr -d '\r' <err.raw >err.txt
}
has() { grep -qF -- "$2" "$1"; }
mode_of() { stat -c %a "$1"; }
# openssl_verify PUB FILE: openssl's exit status for FILE.sig.
openssl_verify() {
    openssl dgst -sha256 -verify "$1" -signature "$2.sig" "$2" >/dev/null 2>&1
    echo $?
}
# flip_last FILE: the last byte of FILE changed.
flip_last() {
    local size last
    size=$(wc -c < "$1")
    last=$(tail -c 1 "$1" | od -An -tu1 | tr -d ' ')
    { head -c $((size - 1)) "$1"; printf '%b' "\\0$(printf '%03o' $(((last + 1) % 256)))"; } > "$1.new"
    mv "$1.new" "$1"
}

# --- keygen: the standard forms, owner-only private key, never over a file
run keygen author
expect "keygen exits 0" [ "$status" -eq 0 ]
expect "the private key is PEM PKCS#8" [ "$(head -n 1 author.key)" = "-----BEGIN PRIVATE KEY-----" ]
expect "the public key is PEM SubjectPublicKeyInfo" \
    [ "$(head -n 1 author.pub)" = "-----BEGIN PUBLIC KEY-----" ]
if [ "$posix" = 1 ]; then
    expect "the private key is readable by its owner only" [ "$(mode_of author.key)" = 600 ]
fi
expect "openssl reads the private key as P-256" \
    sh -c 'openssl pkey -in author.key -noout -text 2>/dev/null | grep -q "NIST CURVE: P-256"'
expect "openssl finds the public key the private key's own" \
    [ "$(openssl pkey -in author.key -pubout 2>/dev/null)" = "$(cat author.pub)" ]
id=$(openssl pkey -pubin -in author.pub -outform DER 2>/dev/null | sha256sum | cut -c1-16)
expect "keygen names the key by the start of its SHA-256" [ "$(cat out.txt)" = "author.pub: key $id" ]
cp author.key author.key.orig
cp author.pub author.pub.orig
run keygen author
expect "keygen over existing files exits 1" [ "$status" -eq 1 ]
expect "keygen says the key is there" has err.txt "author.key: already exists; nothing written"
expect "the existing keys are as they were" cmp -s author.key author.key.orig
rm author.key
run keygen author
expect "keygen over an existing public key exits 1" [ "$status" -eq 1 ]
expect "and writes no private key" [ ! -e author.key ]
cp author.key.orig author.key
if [ "$posix" = 1 ]; then
    ln -s nowhere dangling.pub
    run keygen dangling
    expect "keygen over a dangling link exits 1" [ "$status" -eq 1 ]
    expect "and writes nothing through it" [ ! -e nowhere ] && [ ! -e dangling.key ]
fi

# --- the kit and the other keys
printf 'Return#= 1\nTestName= A, NumDevices= 2\n' > req.txt
run seal -o kit.ini req.txt
expect "the kit is sealed" [ "$status" -eq 0 ]
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other.key 2>/dev/null
openssl pkey -in other.key -pubout -out other.pub 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null
openssl pkey -in rsa.key -pubout -out rsa.pub 2>/dev/null

# --- sign: FILE.sig that openssl checks, as readable as the kit
chmod 640 kit.ini
run sign -k author.key kit.ini
expect "sign exits 0" [ "$status" -eq 0 ]
expect "openssl verifies latseal's signature" [ "$(openssl_verify author.pub kit.ini)" = 0 ]
if [ "$posix" = 1 ]; then
    expect "the signature is as readable as the kit" [ "$(mode_of kit.ini.sig)" = 640 ]
    # A signature is a file of its own: a link at FILE.sig, the user's own
    # too, is neither followed nor replaced.
    mkdir sig-link && cp kit.ini sig-link/kit.ini && printf 'keep\n' > sig-link/target
    ln -s target sig-link/kit.ini.sig
    run sign -k author.key sig-link/kit.ini
    expect "sign through a link at FILE.sig exits 1" [ "$status" -eq 1 ]
    expect "and names the link" has err.txt "is a symlink, not a file of its own"
    expect "the link stays a link" [ -L sig-link/kit.ini.sig ]
    expect "and its target keeps its bytes" [ "$(cat sig-link/target)" = keep ]
fi
expect "sign leaves no work file" [ "$(find . -name '.*.tmp' | wc -l)" = 0 ]
run sign -k other.key kit.ini
expect "a key made by openssl signs" [ "$status" -eq 0 ]
expect "and the new signature replaced the old" [ "$(openssl_verify other.pub kit.ini)" = 0 ]
cp kit.ini.sig kit.ini.sig.orig
for key in rsa.key author.pub missing.key; do
    run sign -k "$key" kit.ini
    expect "sign with $key exits 2" [ "$status" -eq 2 ]
    expect "sign with $key leaves the signature as it was" cmp -s kit.ini.sig kit.ini.sig.orig
done
# A key whose public point is another key's: the private value of author.key
# with other.key's point (the last 65 bytes of the older EC form openssl
# writes as DER), which would sign what its own public key never verifies.
openssl pkey -in author.key -outform DER -out author.der 2>/dev/null
openssl pkey -in other.key -outform DER -out other.der 2>/dev/null
{
    echo "-----BEGIN EC PRIVATE KEY-----"
    { head -c -65 author.der; tail -c 65 other.der; } | base64 -w 64
    echo "-----END EC PRIVATE KEY-----"
} >mixed.key
run sign -k mixed.key kit.ini
expect "sign with a key of two halves that do not belong together exits 2" [ "$status" -eq 2 ]
expect "and says so" has err.txt "its public point is not that of its private value"
expect "and leaves the signature as it was" cmp -s kit.ini.sig kit.ini.sig.orig
openssl pkey -in other.key -aes256 -passout pass:secret -out locked.key 2>/dev/null
run sign -k locked.key kit.ini
expect "a key that needs a passphrase is refused without asking for one" [ "$status" -eq 2 ]

# --- verify: the table, each case against openssl's answer
# case NAME EXPECTED SETUP...: makes case/NAME with kit.ini and the signature
# SETUP leaves, then expects latseal verify -p author.pub and openssl to give
# EXPECTED (0 good, 1 bad or missing).
case_of() {
    local name=$1 expected=$2
    shift 2
    mkdir -p "case/$name"
    cp kit.ini "case/$name/kit.ini"
    (cd "case/$name" && "$@")
    run verify -p author.pub "case/$name/kit.ini"
    expect "verify: $name exits $expected" [ "$status" -eq "$expected" ]
    local openssl_status
    openssl_status=$(openssl_verify author.pub "case/$name/kit.ini")
    expect "verify: $name agrees with openssl ($openssl_status)" \
        [ "$((openssl_status == 0 ? 0 : 1))" -eq "$status" ]
}
sign_with() { $LATSEAL sign -k "../../$1" kit.ini >/dev/null 2>&1; }
openssl_sign() { openssl dgst -sha256 -sign ../../author.key -out kit.ini.sig kit.ini; }
changed_kit() { sign_with author.key && flip_last kit.ini; }
changed_sig() { sign_with author.key && flip_last kit.ini.sig; }
cut_sig() { sign_with author.key && head -c 20 kit.ini.sig > cut.sig && mv cut.sig kit.ini.sig; }
no_sig() { :; }
sig_dir() { mkdir kit.ini.sig; }
link_to_other() {
    cp ../../req.txt other.ini && $LATSEAL sign -k ../../author.key other.ini >/dev/null 2>&1 &&
        ln -s other.ini.sig kit.ini.sig
}
case_of "signed by latseal sign" 0 sign_with author.key
case_of "signed by openssl dgst" 0 openssl_sign
case_of "a changed byte in the kit" 1 changed_kit
case_of "a changed byte in the signature" 1 changed_sig
case_of "a signature cut short" 1 cut_sig
case_of "signed by an untrusted key" 1 sign_with other.key
case_of "no signature" 1 no_sig
case_of "the signature a directory" 1 sig_dir
case_of "the signature a link to another kit's" 1 link_to_other
run verify -p author.pub "case/no signature/kit.ini"
expect "verify says the signature is missing" [ "$(cat out.txt)" = "case/no signature/kit.ini: missing" ]
if [ "$posix" = 1 ]; then
    run verify -p author.pub "case/the signature a link to another kit's/kit.ini"
    expect "verify names the link" has err.txt "is a symlink, not a file of its own"
fi

# Several files: the worst answer; trouble with the key before any file.
run verify -p author.pub "case/signed by latseal sign/kit.ini" "case/no signature/kit.ini"
expect "one missing of two exits 1" [ "$status" -eq 1 ]
expect "both are named" [ "$(wc -l < out.txt)" -eq 2 ]
for pub in rsa.pub author.key missing.pub; do
    run verify -p "$pub" "case/signed by latseal sign/kit.ini"
    expect "verify with $pub exits 2" [ "$status" -eq 2 ]
done
run verify -p author.pub "case/missing/kit.ini"
expect "verify of a kit that is not there exits 2" [ "$status" -eq 2 ]

# --- the forms of a public key: every encoding of a named-curve P-256 key
# that openssl writes serves and gets openssl's id; explicit curve
# parameters (which RFC 5480 rules out), another curve and a cut key are
# refused as no key to check with (2).
good_kit="case/signed by latseal sign/kit.ini"
openssl ec -pubin -in author.pub -pubout -conv_form compressed -out compressed.pub 2>/dev/null
openssl ec -pubin -in author.pub -pubout -conv_form hybrid -out hybrid.pub 2>/dev/null
openssl ec -pubin -in author.pub -pubout -param_enc explicit -out explicit.pub 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.key 2>/dev/null
openssl pkey -in p384.key -pubout -out p384.pub 2>/dev/null
sed 's/$/\r/' author.pub > crlf.pub
{ echo "the author's key"; cat author.pub; } > leading.pub
head -c 60 author.pub > cut.pub
# A point changed in its last bytes: still 65 bytes, no longer on the curve.
awk 'NR == 3 { $0 = (substr($0, 1, 1) == "A" ? "B" : "A") substr($0, 2) } { print }' \
    author.pub > offcurve.pub
while read -r pub expected; do
    run verify -p "$pub" "$good_kit"
    expect "verify -p $pub exits $expected" [ "$status" -eq "$expected" ]
    if [ "$expected" -eq 0 ]; then
        expect "openssl also takes $pub" [ "$(openssl_verify "$pub" "$good_kit")" = 0 ]
        pub_id=$(openssl pkey -pubin -in "$pub" -outform DER 2>/dev/null | sha256sum | cut -c1-16)
        run check -p "$pub" "$good_kit"
        expect "check -p $pub names openssl's id" \
            [ "$(tail -n 1 out.txt)" = "signature: good (key $pub_id)" ]
    fi
done <<'EOF_KEYS'
compressed.pub 0
hybrid.pub 0
crlf.pub 0
leading.pub 0
explicit.pub 2
p384.pub 2
cut.pub 2
offcurve.pub 2
EOF_KEYS

# --- check, lint and judge -p: the signature's state after their answer;
# one that is not good refuses what was otherwise fine, and a judge does
# not judge the kit. Against cases of the verify table.
# state_case NAME LINE STATUS: check -p author.pub of case/NAME/kit.ini
# ends with LINE and exits STATUS; lint ends with "FILE: LINE"; judge
# judges (as without -p) only a good one.
state_case() {
    local name=$1 line=$2 expected=$3 kit="case/$1/kit.ini"
    run check -p author.pub "$kit"
    expect "check -p: $name exits $expected" [ "$status" -eq "$expected" ]
    expect "check -p: $name says '$line'" [ "$(tail -n 1 out.txt)" = "$line" ]
    local stream_state
    stream_state=$($LATSEAL check "$kit" 2>/dev/null | tr -d '\r')
    expect "check -p: $name says the code stream's state first" \
        [ "$(head -n 1 out.txt)" = "$stream_state" ]
    run lint -p author.pub "$kit"
    expect "lint -p: $name exits $expected" [ "$status" -eq "$expected" ]
    expect "lint -p: $name says it" [ "$(tail -n 1 out.txt)" = "$kit: $line" ]
    (cd "case/$name" && $LATSEAL judge -i kit.ini -r 1 >../../plain-judge.txt 2>/dev/null)
    local plain_status=$?
    (cd "case/$name" && $LATSEAL judge -p ../../author.pub -i kit.ini -r 1 >../../judge.txt \
        2>../../err.txt </dev/null)
    status=$?
    expect "judge -p: $name says the state" has err.txt "kit.ini: $line"
    if [ "$expected" -eq 0 ]; then
        expect "judge -p: $name judges as without -p" [ "$status" -eq "$plain_status" ]
        expect "judge -p: $name reports as without -p" cmp -s judge.txt plain-judge.txt
    else
        expect "judge -p: $name is not judged (3)" [ "$status" -eq 3 ]
        expect "judge -p: $name writes no report" [ ! -s judge.txt ]
    fi
}
other_id=$(openssl pkey -pubin -in other.pub -outform DER 2>/dev/null | sha256sum | cut -c1-16)
state_case "signed by latseal sign" "signature: good (key $id)" 0
state_case "signed by openssl dgst" "signature: good (key $id)" 0
state_case "a changed byte in the signature" "signature: bad (keys tried: $id)" 1
state_case "signed by an untrusted key" "signature: bad (keys tried: $id)" 1
state_case "no signature" "signature: missing" 1
state_case "the signature a directory" "signature: bad" 1
# Under Wine a link is a file, its signature tried like any other.
if [ "$posix" = 1 ]; then
    state_case "the signature a link to another kit's" "signature: bad" 1
fi
expect "the untrusted key is not the one named" [ "$other_id" != "$id" ]
# A kit damaged and signed again: both said, the status 1 either way.
run check -p author.pub "case/a changed byte in the kit/kit.ini"
expect "check -p of a changed kit says damaged and bad" \
    [ "$(tr '\n' ' ' < out.txt)" = "damaged signature: bad (keys tried: $id) " ]
# Without -p (and no trust store), the answers are as they were.
run check "case/signed by latseal sign/kit.ini"
expect "check without -p says only 'sealed'" [ "$(cat out.txt)" = sealed ] && [ "$status" -eq 0 ]
run lint "case/no signature/kit.ini"
expect "lint without -p says nothing of a signature" [ ! -s out.txt ] && [ "$status" -eq 0 ]
# Standard input has no signature beside it; a key that cannot check is
# trouble before the file is looked at.
$LATSEAL check -p author.pub - <"case/signed by latseal sign/kit.ini" >out.raw 2>err.txt
status=$?
tr -d '\r' <out.raw >out.txt
expect "check -p of standard input: missing" [ "$(tail -n 1 out.txt)" = "signature: missing" ]
expect "check -p of standard input exits 1" [ "$status" -eq 1 ]
for pub in rsa.pub author.key missing.pub; do
    for command in check lint; do
        run "$command" -p "$pub" "case/signed by latseal sign/kit.ini"
        expect "$command -p $pub exits 2" [ "$status" -eq 2 ]
        expect "$command -p $pub says nothing on standard output" [ ! -s out.txt ]
    done
    (cd "case/signed by latseal sign" && $LATSEAL judge -p "../../$pub" -i kit.ini -r 1 \
        >/dev/null 2>&1 </dev/null)
    expect "judge -p $pub exits 3" [ "$?" -eq 3 ]
done
run judge -p
expect "judge -p without a key is a usage error" [ "$status" -eq 2 ]
# A judge whose dry run runs out of memory (a kit of 400 long test names,
# each run once): the signature's state was said before the judgement
# began, and stays said. Under a range of address-space limits, native
# programs only (the limits would hit the emulator too) that start under
# them (not the sanitizers', which reserve terabytes).
# shellcheck disable=SC2086 # LATSEAL is a command line: split into its words
if [ "$posix" = 1 ] && (ulimit -v 24000 && exec $LATSEAL --version) >/dev/null 2>&1; then
    mkdir -p memory
    long=$(printf 'N%.0s' {1..4000})
    {
        echo "Return#= 5"
        for t in $(seq 400); do echo "TestName= $long$t, NumDevices= 1"; done
    } > memory/names.txt
    for t in $(seq 400); do
        printf '[PCI Latency Begin]\n%s PCI Latency log: bus 0\n  latency 1\n[PCI Latency End]\n' "$long$t"
    done > memory/alpcilat.log
    run seal --sign author.key -o memory/kit.ini memory/names.txt
    died=0
    for limit in $(seq 10000 1000 24000); do
        (cd memory && ulimit -v "$limit" && exec $LATSEAL judge -p ../author.pub -i kit.ini -r 5) \
            >out.txt 2>err.txt </dev/null
        grep -q "^latcheck: FAIL: not enough memory to go on with the check" err.txt || continue
        died=$((died + 1))
        expect "judge -p out of memory under -v $limit still says the signature's state" \
            has err.txt "latseal: kit.ini: signature: good (key $id)"
    done
    expect "some limit makes the judgement of long names run out of memory ($died did)" [ "$died" -gt 0 ]
    rm -rf memory
fi

# --- seal --sign: sealed and signed in one run, or nothing done
cp req.txt inplace.ini
run seal --sign author.key inplace.ini
expect "seal --sign exits 0" [ "$status" -eq 0 ]
expect "the file is sealed" [ "$(head -c 12 inplace.ini)" = Crypt-951116 ]
expect "and its signature checks" [ "$(openssl_verify author.pub inplace.ini)" = 0 ]
run seal --sign author.key -o out.ini req.txt
expect "seal --sign -o exits 0" [ "$status" -eq 0 ]
expect "the output's signature checks" [ "$(openssl_verify author.pub out.ini)" = 0 ]
cp req.txt plain.ini
run seal --sign rsa.key plain.ini
expect "seal --sign with an unusable key exits 2" [ "$status" -eq 2 ]
expect "and seals nothing" cmp -s plain.ini req.txt
run seal --sign author.key -o - req.txt
expect "seal --sign to standard output is a usage error" [ "$status" -eq 2 ]

# --- command lines
for words in "sign kit.ini" "verify kit.ini" "keygen" "show -k author.key kit.ini" \
    "verify -k author.key kit.ini" "sign -p author.pub kit.ini" "keygen a b" \
    "show -p author.pub kit.ini" "check -p author.pub" "check -p author.pub -p author.pub kit.ini"; do
    # shellcheck disable=SC2086 # the words are meant to be split
    run $words
    expect "'latseal $words' is a usage error" [ "$status" -eq 2 ]
done

# --- from outside: an unprivileged user cannot have keys written where it
# may not write, and nothing is left behind
if [ "$posix" = 1 ] && [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1; then
    mkdir locked && chmod 755 locked
    # shellcheck disable=SC2086 # the command may carry a launcher's words
    setpriv --reuid=65534 --regid=65534 --clear-groups $LATSEAL keygen locked/k \
        >out.txt 2>err.txt </dev/null
    expect "keygen where the user may not write exits 1" [ "$?" -eq 1 ]
    expect "and leaves nothing" [ -z "$(ls -A locked)" ]
    # Another user's directory link in a directory open to all, to a
    # directory of root's: the keys are not written through it.
    chmod 755 . && mkdir shared victim && chmod 1777 shared
    setpriv --reuid=65534 --regid=65534 --clear-groups ln -s ../victim shared/keys
    run keygen shared/keys/author
    expect "keygen through another user's link exits 1" [ "$status" -eq 1 ]
    expect "and says whose link it is" has err.txt "symlink owned by another user"
    expect "and writes nothing where it leads" [ -z "$(ls -A victim)" ]
fi

# A full file system: nothing half written, no work file left; under Wine
# too, whose C library may answer a close whose flush failed with success.
if [ "$(id -u)" = 0 ] && mkdir full && mount -t tmpfs -o size=64k tmpfs full 2>/dev/null; then
    # shellcheck disable=SC2016 # a text run at exit, which expands it then
    at_exit 'umount "$scratch/full" 2>/dev/null'
    cp kit.ini full/kit.ini
    dd if=/dev/zero of=full/filler bs=1k count=1024 2>/dev/null
    run sign -k author.key full/kit.ini
    expect "sign on a full file system exits 1" [ "$status" -eq 1 ]
    expect "and says it could not write the signature" has err.txt "could not write the signature"
    run keygen full/k
    expect "keygen on a full file system exits 1" [ "$status" -eq 1 ]
    expect "nothing is left on the full file system" \
        [ "$(find full -mindepth 1 | sort | tr '\n' ' ')" = "full/filler full/kit.ini " ]
    umount full
fi

finish "latseal keygen, sign and verify"
