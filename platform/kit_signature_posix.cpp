// The kit signatures through OpenSSL's libcrypto.
//
// A check of a signed kit runs once per process, so what libcrypto sets up
// on first use is most of its cost. The generic paths (the PEM and DER
// decoders, EVP_DigestVerify, the one-shot SHA256) fetch their
// implementations from a provider, which builds the provider's tables of
// names on first use: about 2 ms of a check, far more than the signature.
// The check's path, a public key, SHA-256 and ECDSA verification, therefore
// goes through the lower-level EC_KEY, ECDSA and SHA256_* calls, which need
// no fetch; libcrypto 3 marks them deprecated but keeps them. Making keys
// and signing, which only latseal does, keep the generic paths.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <memory>

#include "platform/kit_signature.h"

namespace {

using KeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioHandle = std::unique_ptr<BIO, decltype(&BIO_free)>;
using DigestHandle = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Sets libcrypto up without reading the system's OpenSSL configuration
// files, before its first use: the forms and the algorithm here are fixed,
// nothing in those files changes how they are read or checked, and reading
// them (several files, parsed on every run) cost a check of a signed kit
// more than the signature itself. Nor is a clean-up at exit registered:
// the process's end frees what libcrypto holds. Once is enough; a later
// call does nothing.
void SetUpCrypto() {
    static bool setUp = false;
    if (!setUp) {
        setUp =
            OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    }
}

// `what` followed by libcrypto's reason for the last failure, if it gave
// one; the error queue is emptied, so that no failure is blamed on a later
// call.
std::string Failure(const char* what) {
    std::string reason = what;
    const unsigned long error = ERR_peek_last_error();
    if (error != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        reason += " (";
        reason += text;
        reason += ")";
    }
    ERR_clear_error();
    return reason;
}

// A memory stream over `text`, for the PEM readers.
BioHandle ReadingBio(std::string_view text) {
    return BioHandle(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

// What a memory stream holds.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Refuses a passphrase: a key that needs one cannot be used here, and no
// prompt may wait for a terminal.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

// Whether `key` is an EC key on P-256.
bool IsP256Key(EVP_PKEY* key) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        return false;
    }
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) {
        return false;
    }
    return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

// Whether the public point `key` holds is its private value times the
// generator: the decoder takes the two as they are written, and a key whose
// halves do not belong together would sign what its own public key never
// verifies.
bool IsKeyPair(EVP_PKEY* key) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    return context != nullptr && EVP_PKEY_pairwise_check(context.get()) == 1;
}

KeyHandle ReadPrivateKey(std::string_view pem, std::string& reason) {
    BioHandle bio = ReadingBio(pem);
    KeyHandle key(bio != nullptr
                      ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr)
                      : nullptr,
                  EVP_PKEY_free);
    if (key == nullptr) {
        reason = Failure("not a PEM private key that can be used without a passphrase");
    } else if (!IsP256Key(key.get())) {
        reason = "not a P-256 (prime256v1) EC key";
        key.reset();
    } else if (!IsKeyPair(key.get())) {
        reason = "its public point is not that of its private value";
        key.reset();
    }
    ERR_clear_error();
    return key;
}

using EcKeyHandle = std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)>;

constexpr char kPublicKeyBegin[] = "-----BEGIN PUBLIC KEY-----";
constexpr char kPublicKeyEnd[] = "-----END PUBLIC KEY-----";

// The DER of a PEM public key: the base64 between its BEGIN and END lines,
// white space left out. Empty when there is no such block or its base64 is
// broken.
std::string PublicKeyDer(std::string_view pem) {
    const std::size_t begin = pem.find(kPublicKeyBegin);
    const std::size_t end = pem.find(kPublicKeyEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
        return {};
    }
    std::string base64;
    for (const char c : pem.substr(begin + sizeof kPublicKeyBegin - 1,
                                   end - begin - (sizeof kPublicKeyBegin - 1))) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            base64 += c;
        }
    }
    if (base64.empty() || base64.size() % 4 != 0 || base64.size() > (1u << 20)) {
        return {};
    }
    std::string der(base64.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                        reinterpret_cast<const unsigned char*>(base64.data()),
                                        static_cast<int>(base64.size()));
    if (decoded < 0) {
        return {};
    }
    // EVP_DecodeBlock counts the bytes the padding stands for.
    const std::size_t padding = base64.ends_with("==") ? 2 : base64.ends_with("=") ? 1 : 0;
    der.resize(static_cast<std::size_t>(decoded) - padding);
    return der;
}

// The DER SubjectPublicKeyInfo of a key on the named curve P-256, up to its
// point: SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 },
// BIT STRING }, for a point of 65 bytes (uncompressed or hybrid) and of 33
// (compressed). DER has one encoding of each, so a key of another curve or
// algorithm, one with explicit parameters, or anything more or less, does
// not start with one of these and have exactly its point after it.
constexpr std::array<unsigned char, 26> kP256Info65 = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::array<unsigned char, 26> kP256Info33 = {
    0x30, 0x39, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x22, 0x00};

// The point of the P-256 SubjectPublicKeyInfo `der`, or empty when it is
// none.
std::string_view P256Point(std::string_view der) {
    for (const auto* info : {&kP256Info65, &kP256Info33}) {
        const std::string_view head(reinterpret_cast<const char*>(info->data()), info->size());
        const std::size_t pointSize = (*info)[24] - 1u;
        if (der.size() == head.size() + pointSize && der.starts_with(head)) {
            return der.substr(head.size());
        }
    }
    return {};
}

// The P-256 public key of the PEM SubjectPublicKeyInfo `pem`, its DER in
// `der`; null, `reason` set, when it is no such key or its point is not on
// the curve.
EcKeyHandle ReadPublicKey(std::string_view pem, std::string& der, std::string& reason) {
    EcKeyHandle key(nullptr, EC_KEY_free);
    der = PublicKeyDer(pem);
    if (der.empty()) {
        reason = "not a PEM public key (SubjectPublicKeyInfo)";
        return key;
    }
    const std::string_view point = P256Point(der);
    if (point.empty()) {
        reason = "not a P-256 (prime256v1) EC public key";
        return key;
    }
    // The group made apart and set: EC_KEY_new_by_curve_name would also set
    // up the default library context's tables of names, for nothing here.
    const std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
        EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), EC_GROUP_free);
    key.reset(EC_KEY_new());
    const auto* next = reinterpret_cast<const unsigned char*>(point.data());
    EC_KEY* into = key.get();
    if (group == nullptr || into == nullptr || EC_KEY_set_group(into, group.get()) != 1 ||
        o2i_ECPublicKey(&into, &next, static_cast<long>(point.size())) == nullptr) {
        reason = Failure("not a point of the curve P-256");
        key.reset();
    }
    return key;
}

// The SHA-256 of `bytes`.
std::array<unsigned char, SHA256_DIGEST_LENGTH> Sha256(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, bytes.data(), bytes.size());
    SHA256_Final(digest.data(), &context);
    return digest;
}

Status PublicPemOf(EVP_PKEY* key, std::string& publicPem) {
    BioHandle bio(BIO_new(BIO_s_mem()), BIO_free);
    if (bio == nullptr || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
        return StatusOf(kStatusFailed, Failure("cannot write the public key"));
    }
    publicPem = BioText(bio.get());
    return OkStatus();
}

}  // namespace

Status MakeSigningKey(std::string& privatePem, std::string& publicPem) {
    SetUpCrypto();
    KeyHandle key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (key == nullptr) {
        return StatusOf(kStatusFailed, Failure("cannot make a P-256 key"));
    }
    BioHandle bio(BIO_new(BIO_s_mem()), BIO_free);
    if (bio == nullptr || PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0,
                                                        nullptr, nullptr) != 1) {
        return StatusOf(kStatusFailed, Failure("cannot write the private key"));
    }
    privatePem = BioText(bio.get());
    return PublicPemOf(key.get(), publicPem);
}

Status ReadSigningKey(std::string_view privatePem, std::string& publicPem) {
    SetUpCrypto();
    std::string reason;
    KeyHandle key = ReadPrivateKey(privatePem, reason);
    return key != nullptr ? PublicPemOf(key.get(), publicPem) : StatusOf(kStatusFailed, reason);
}

Status SignKitBytes(std::string_view privatePem, std::string_view bytes, std::string& signature) {
    SetUpCrypto();
    std::string reason;
    KeyHandle key = ReadPrivateKey(privatePem, reason);
    if (key == nullptr) {
        return StatusOf(kStatusFailed, reason);
    }
    DigestHandle context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t length = 0;
    if (context == nullptr ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data, bytes.size()) != 1) {
        return StatusOf(kStatusFailed, Failure("cannot sign"));
    }
    std::string made(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(made.data()), &length, data,
                       bytes.size()) != 1) {
        return StatusOf(kStatusFailed, Failure("cannot sign"));
    }
    made.resize(length);
    signature = std::move(made);
    return OkStatus();
}

SignatureCheck VerifyKitBytes(std::string_view publicPem, std::string_view bytes,
                              std::string_view signature, std::string& reason) {
    SetUpCrypto();
    std::string der;
    EcKeyHandle key = ReadPublicKey(publicPem, der, reason);
    if (key == nullptr) {
        return kSignatureTrouble;
    }
    const std::array<unsigned char, SHA256_DIGEST_LENGTH> digest = Sha256(bytes);
    // ECDSA_verify takes the DER signature as EVP_DigestVerify does: a
    // signature that is no DER signature at all, or not in DER's one form,
    // fails like a wrong one.
    const int verified = ECDSA_verify(0, digest.data(), static_cast<int>(digest.size()),
                                      reinterpret_cast<const unsigned char*>(signature.data()),
                                      static_cast<int>(signature.size()), key.get());
    if (verified != 1) {
        // Only here: the error queue is set up on its first use, and a good
        // signature leaves nothing in it.
        ERR_clear_error();
        reason = "the signature does not match the file and the key";
        return kSignatureBad;
    }
    return kSignatureGood;
}

Status PublicKeyId(std::string_view publicPem, std::string& id) {
    SetUpCrypto();
    std::string der;
    std::string reason;
    if (ReadPublicKey(publicPem, der, reason) == nullptr) {
        return StatusOf(kStatusFailed, reason);
    }
    // DER has one encoding of a key, so this is the digest of what
    // `openssl pkey -pubin -outform DER` writes.
    const std::array<unsigned char, SHA256_DIGEST_LENGTH> digest = Sha256(der);
    id = KeyIdOfDigest(digest.data());
    return OkStatus();
}

std::string ProgramTrustStoreDirectory() {
    return {};
}
