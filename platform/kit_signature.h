// Keys and detached signatures of kits, through the platform's crypto:
// ECDSA over the curve P-256 with SHA-256, in the standard forms, so that
// the system's own tools make and check the same files (on POSIX:
// `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256`,
// `openssl dgst -sha256 -sign KEY` and `-verify PUB -signature SIG`).
// A private key is a PEM PKCS#8 text, a public key a PEM
// SubjectPublicKeyInfo text, a signature the DER ECDSA-Sig-Value over the
// SHA-256 of the bytes signed. Nothing here touches a file; the callers read
// and write them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

// Every build makes keys, signs and checks signatures: POSIX through
// libcrypto, Windows through CNG (the forms around CNG's raw values read and
// written by kit_key_forms.h). A key or signature one build makes, the other
// takes.

// Makes a new P-256 key pair: `privatePem` the private key (PKCS#8, not
// encrypted), `publicPem` its public key. Fails (kStatusFailed), with the
// reason, when no key could be made.
Status MakeSigningKey(std::string& privatePem, std::string& publicPem);

// Checks that `privatePem` is a P-256 private key in PEM (PKCS#8, or the
// older EC form the same tools read) and sets `publicPem` to its public key.
// An encrypted key is refused, never asked a passphrase for. Fails
// (kStatusFailed), with the reason, otherwise.
Status ReadSigningKey(std::string_view privatePem, std::string& publicPem);

// Signs `bytes` with the private key `privatePem` (as ReadSigningKey takes
// it) and sets `signature` to the DER signature. Fails (kStatusFailed), with
// the reason, when the key is unusable or the signing failed.
Status SignKitBytes(std::string_view privatePem, std::string_view bytes, std::string& signature);

// How checking a signature ended.
enum SignatureCheck : int {
    kSignatureGood = 0,     // `signature` is a signature of `bytes` by the key
    kSignatureBad = 1,      // it is not (or is no signature at all)
    kSignatureTrouble = 2,  // the key is unusable or the check could not be made
};

// Checks that `signature` is a signature of `bytes` by the public key
// `publicPem` (a PEM SubjectPublicKeyInfo of a P-256 key). `reason` is set
// unless the result is kSignatureGood.
SignatureCheck VerifyKitBytes(std::string_view publicPem, std::string_view bytes,
                              std::string_view signature, std::string& reason);

// The id of the public key `publicPem` for messages: the first 8 bytes of
// the SHA-256 of its DER SubjectPublicKeyInfo, in lower-case hex (what
// `openssl pkey -pubin -outform DER | sha256sum` starts with). Fails
// (kStatusFailed), with the reason, when it is no P-256 public key.
Status PublicKeyId(std::string_view publicPem, std::string& id);

// A key id as PublicKeyId gives it, from `digest`, the SHA-256 of the key's
// DER (32 bytes): its first 8 bytes in lowercase hexadecimal, the same on
// every platform.
std::string KeyIdOfDigest(const unsigned char* digest);

// One key of a trust store: the name of the file it came from and its text.
struct TrustedKey {
    std::string file;
    std::string pem;
};

// The keys of the trust store `directory`: every file in it whose name ends
// in ".pub", in the order of their names (whether each is a usable key is
// the verifier's question). A directory that is not there, or an empty
// name, is a store without keys: ok, `keys` empty. Fails (kStatusFailed),
// with the reason, when the directory is there but cannot be listed, or one
// of its key files cannot be read or is no regular file: a store that cannot
// be read is not taken for an empty one.
Status ReadTrustStore(const std::string& directory, std::vector<TrustedKey>& keys);

// The trust store's folder where the build fixes none: on Windows the
// folder "trusted" beside the running program, empty on POSIX (and empty
// where the program's own path cannot be had).
std::string ProgramTrustStoreDirectory();
