# shellcheck shell=bash
# Sourced by scripts/package.sh and the package check: Authenticode
# signatures of the Windows programs and the MSI, made with osslsigncode.
#
#   sign_windows_files FILE...
#
# When LATCHECK_SIGN_KEY and LATCHECK_SIGN_CERT name a private key and its
# certificate chain (PEM files; LATCHECK_SIGN_PASSWORD_FILE, when set, a
# file holding the key's password), signs each FILE in place with a SHA-256
# digest, the signature dated SOURCE_DATE_EPOCH when that is set, and
# LATCHECK_SIGN_TIMESTAMP, when set, naming an RFC 3161 time-stamp server
# to countersign it. A FILE is replaced only by its whole signed form.
# When neither is set, leaves the files unsigned and says so. Returns 1,
# having said why, when only one of them is set or a signature fails.

sign_windows_files() {
    local key=${LATCHECK_SIGN_KEY:-} cert=${LATCHECK_SIGN_CERT:-} file
    if [ -z "$key" ] && [ -z "$cert" ]; then
        echo "sign: no LATCHECK_SIGN_KEY and LATCHECK_SIGN_CERT; left unsigned: $*"
        return 0
    fi
    if [ -z "$key" ] || [ -z "$cert" ]; then
        echo "sign: LATCHECK_SIGN_KEY and LATCHECK_SIGN_CERT go together; nothing signed" >&2
        return 1
    fi
    local -a options=(-certs "$cert" -key "$key" -h sha256 -n "PCI Latency Check")
    if [ -n "${LATCHECK_SIGN_PASSWORD_FILE:-}" ]; then
        options+=(-readpass "$LATCHECK_SIGN_PASSWORD_FILE")
    fi
    if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
        options+=(-time "$SOURCE_DATE_EPOCH")
    fi
    if [ -n "${LATCHECK_SIGN_TIMESTAMP:-}" ]; then
        options+=(-ts "$LATCHECK_SIGN_TIMESTAMP")
    fi
    for file in "$@"; do
        rm -f "$file.signed"
        if ! osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >"$file.sign.log" 2>&1; then
            echo "sign: osslsigncode could not sign $file:" >&2
            cat "$file.sign.log" >&2
            rm -f "$file.signed" "$file.sign.log"
            return 1
        fi
        rm -f "$file.sign.log"
        mv "$file.signed" "$file"
        echo "sign: signed $file"
    done
}

# make_test_signer DIR: a throw-away key and self-signed code-signing
# certificate in DIR (key.pem, cert.pem), for the package check alone;
# exports LATCHECK_SIGN_KEY and LATCHECK_SIGN_CERT naming them.
make_test_signer() {
    local dir=$1
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:3072 -nodes -days 2 -keyout "$dir/key.pem" -out "$dir/cert.pem" \
        -subj "/CN=latcheck throw-away test signer" \
        -addext "keyUsage=critical,digitalSignature,keyCertSign" \
        -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1 || return 1
    export LATCHECK_SIGN_KEY=$dir/key.pem LATCHECK_SIGN_CERT=$dir/cert.pem
}
