// The stored forms of the kit keys and signatures, read and written without
// the platform's crypto: the PEM armour, the DER of a P-256 private key
// (PKCS#8 PrivateKeyInfo holding an ECPrivateKey, or that ECPrivateKey alone
// in the older form), of a P-256 SubjectPublicKeyInfo, and of an
// ECDSA-Sig-Value. A crypto library that signs only with a raw key pair and
// raw r || s (Windows' CNG; no PKCS#8 decoder is there to rely on) takes and
// gives its values through these; the values are those that
// `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256` and
// `openssl dgst -sha256 -sign` write and read.
//
// The readers are strict: definite DER lengths in their shortest form, the
// named curve P-256 and nothing else, nothing after a structure. Anything
// else is refused (kStatusRefused) with a reason that says what it is.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/status.h"

// The size of one coordinate, of the private value and of r or s: 32 bytes.
inline constexpr std::size_t kP256FieldBytes = 32;

// A P-256 key pair as the forms hold it: the private value `d` and the
// public point's coordinates `x` and `y`, each big-endian, padded on the
// left to 32 bytes. Whether the point is d times the generator is the
// crypto's question, not the forms'.
struct P256KeyPair {
    std::array<unsigned char, kP256FieldBytes> d{};
    std::array<unsigned char, kP256FieldBytes> x{};
    std::array<unsigned char, kP256FieldBytes> y{};
};

// Reads the PEM private key `pem`: the first "PRIVATE KEY" block (PKCS#8),
// else the first "EC PRIVATE KEY" block (the older form, which must name its
// curve). Takes only a key of the named curve P-256 whose private value lies
// in [1, n-1] and that holds its public point uncompressed. Refuses
// anything else: an encrypted key (never asked a passphrase for), another
// algorithm or curve, explicit curve parameters, PKCS#8 attributes or a
// later version, a key without its public point or with a compressed one,
// or DER that is not in its one form.
Status ReadP256PrivateKeyPem(std::string_view pem, P256KeyPair& key);

// The PEM PKCS#8 text of `key`, unencrypted, byte for byte what
// `openssl genpkey` writes for it (64 characters a line, LF line ends).
std::string P256PrivateKeyPem(const P256KeyPair& key);

// Reads the first "PUBLIC KEY" block of `pem`, a SubjectPublicKeyInfo of the
// named curve P-256, into its DER `der` and its point's coordinates `x` and
// `y`. The point may be in any of its three encodings (uncompressed,
// compressed, hybrid) and must lie on the curve. Refuses anything else:
// another algorithm or curve, explicit curve parameters, a point that is not
// on the curve, or anything more or less than the key.
Status ReadP256PublicKeyPem(std::string_view pem, std::string& der,
                            std::array<unsigned char, kP256FieldBytes>& x,
                            std::array<unsigned char, kP256FieldBytes>& y);

// The DER SubjectPublicKeyInfo of the uncompressed point (x, y) on the
// named curve P-256.
std::string P256PublicKeyDer(const std::array<unsigned char, kP256FieldBytes>& x,
                             const std::array<unsigned char, kP256FieldBytes>& y);

// The PEM public key ("PUBLIC KEY") of P256PublicKeyDer, as
// `openssl pkey -pubout` writes it.
std::string P256PublicKeyPem(const std::array<unsigned char, kP256FieldBytes>& x,
                             const std::array<unsigned char, kP256FieldBytes>& y);

// An ECDSA signature as CNG makes and takes it: r then s, 32 bytes each.
using RawP256Signature = std::array<unsigned char, 2 * kP256FieldBytes>;

// The DER ECDSA-Sig-Value (SEQUENCE { INTEGER r, INTEGER s }) `der` as
// r || s; false when it is no such value in DER's one form with each
// integer positive and at most 32 bytes, or when anything follows it.
bool ReadSignatureDer(std::string_view der, RawP256Signature& raw);

// The DER ECDSA-Sig-Value of r || s `raw`, each integer in its shortest
// form, as `openssl dgst -sign` writes one.
std::string SignatureDer(const RawP256Signature& raw);

// The bytes between the first "-----BEGIN `label`-----" line and its END
// line of `pem`, base64-decoded into `der` (white space between the
// characters skipped). Refuses a text with no such block or whose block is
// not base64 alone (PEM headers such as those of an encrypted key are
// refused, not skipped).
Status ReadPemBlock(std::string_view pem, std::string_view label, std::string& der);

// `der` in PEM armour under `label`, 64 base64 characters a line.
std::string PemBlock(std::string_view label, std::string_view der);
